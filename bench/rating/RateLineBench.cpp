// Lines per second of RateLine alone on the lines of a generated bid: with an engine that
// answers at once (the cost of the binding, the lookups and the line handling) and with the
// bundled engine of a demo installation. Copying the fields of each line is the yardstick.
//   bench_rate_line [lines [repeats]]     (default 1000000 lines, best of 3 passes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bid/RateLine.h"
#include "core/BidSystem.h"
#include "util/CommaText.h"
#include "rating/RatingEngine.h"
#include "tests/support/RecordingShell.h"
#include "support/TestHome.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An engine that does nothing and rates everything in zone 3 at 10.
namespace quick {
int32_t ok1(int32_t) { return 1; }
int32_t source(int32_t, const char*) { return 0; }
int32_t shipment(int32_t, const char*, const char*, const char*, const char*, const char*) { return 0; }
int32_t pkg(int32_t, int32_t, int32_t, const char*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t env(int32_t, int32_t, const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t add(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double, int32_t, int32_t,
            int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t charges(int32_t, double* c, double*, double*, double*, double*, double* a, int32_t* e) {
    *c = 10;
    *a = 0;
    *e = 0;
    return 0;
}
int32_t zone(int32_t, int32_t* z, int32_t) { *z = 3; return 0; }
int32_t lookup(const char*, char* buf) { buf[0] = 'X'; buf[1] = 0; return 0; }
int32_t easy(int32_t code, int32_t z, const char*) { return code + z; }
}  // namespace quick

RatorEntryPoints quickEngine() {
    RatorEntryPoints r;
    r.NewSource = quick::source;
    r.SetSingleRateOn = quick::ok1;
    r.NewShipment = quick::shipment;
    r.SetShipPkgDetails = quick::pkg;
    r.SetShipENVDetails = quick::env;
    r.AddPackage = quick::add;
    r.ClearPackages = quick::ok1;
    r.Calculate = quick::ok1;
    r.GetShipmentCharges = quick::charges;
    r.GetShipmentZone = quick::zone;
    r.GetCdnProv = r.GetUSState = r.GetCdnCity = r.GetUSCity = quick::lookup;
    r.EasyZone = quick::easy;
    return r;
}

std::string binDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

int repeats = 3;

template <class Fn>
double timed(Fn fn) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        auto t0 = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    char tmpl[] = "/tmp/bench-rate-XXXXXX";
    const std::string work = mkdtemp(tmpl);
    const std::string home = work + "/home";
    const std::string bid = work + "/bid.txt";
    if (std::system((binDir() + "/tsbids-mkdata " + home + " >/dev/null").c_str()) != 0 ||
        std::system((binDir() + "/tsbids-mkbid --lines " + std::to_string(n) + " --seed 7 --out " +
                     bid).c_str()) != 0) {
        std::fprintf(stderr, "tsbids-mkdata or tsbids-mkbid failed\n");
        return 1;
    }
    std::vector<std::vector<std::string>> lines;
    {
        std::ifstream in(bid);
        std::string text;
        std::getline(in, text);   // header
        while (std::getline(in, text)) {
            if (!text.empty() && text.back() == '\r') text.pop_back();
            lines.push_back(SplitCommaText(text));
        }
    }
    fs::current_path(home);
    testsupport::RecordingShell shell;
    TBidSystem system(shell, home);
    system.FormCreate();

    long rated = 0;
    std::vector<std::string> fields;
    auto pass = [&](bool rate) {
        rated = 0;
        for (const auto& line : lines) {
            fields = line;
            if (rate && (!fields.empty()) && (fields.size() > 5) &&
                (!fields[4].empty() || !fields[5].empty())) {
                try {
                    RateLine(system.Tables, system.RatingHandle, fields);
                    ++rated;
                } catch (const std::exception&) {
                }
            }
        }
    };
    const double copy = timed([&] { pass(false); });
    const RatorEntryPoints real = Rator();
    Rator() = quickEngine();
    const double quickS = timed([&] { pass(true); });
    Rator() = real;
    const double realS = timed([&] { pass(true); });
    const long total = static_cast<long>(lines.size());

    std::printf("%10s  %-34s %12s %10s\n", "lines", "what", "lines/s", "rated");
    std::printf("%10ld  %-34s %12.0f %10s\n", total, "copy the fields (yardstick)", total / copy, "-");
    std::printf("%10ld  %-34s %12.0f %10ld\n", total, "RateLine, engine answering at once", total / quickS, rated);
    std::printf("%10ld  %-34s %12.0f %10ld\n", total, "RateLine, bundled engine", total / realS, rated);
    std::printf("RateLine's own time per line: %.0f ns; with the bundled engine: %.0f ns\n",
                (quickS - copy) / total * 1e9, (realS - copy) / total * 1e9);

    system.FormDestroy();
    fs::current_path("/");
    fs::remove_all(work);
    return 0;
}
