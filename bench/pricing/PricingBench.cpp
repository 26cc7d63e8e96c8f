// Pricing a delivered job: one job of N shipment lines (default 1,000,000) costed for all
// three models by `tsbids --once`, then, each in a child process of its own so that its peak
// memory is its own: loading the detail tables (and writing the compact file), loading the
// compact file, one scenario change re-evaluated, and the even solve over some 300 cells
// (14 weight bands). Yardsticks: the full costing run of the job, and reprice.py (dbfread)
// re-pricing one model's detail table once.
//   bench_pricing [lines]
// Goals: load < 1 s, a change < 50 ms, the even solve < 200 ms, memory < 200 MB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "pricing/CompactFile.h"
#include "pricing/Pricer.h"
#include "pricing/Solve.h"

namespace fs = std::filesystem;
using benchsupport::BinDir;
using benchsupport::Run;
using namespace pricing;

namespace {

double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double peakMb() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Runs f in a child process; false when it failed.
bool inChild(const std::function<int()>& f) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int rc = f();
        std::fflush(stdout);
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    benchsupport::Scratch s = benchsupport::MakeScratchInstallation("tsbids-bench-pricing");
    const std::string output = s.home + "/output/";
    fs::create_directories(output);
    fs::create_directories(s.home + "/input");
    Run("printf '[Settings]\\r\\nInputDir=%s/input\\r\\nOutputDir=%s/output\\r\\n' " + s.home + " " + s.home +
        " >> " + s.home + "/TSBids.Ini");
    if (Run(BinDir() + "/tsbids-mkbid --lines " + std::to_string(lines) + " --seed 11 --out " + s.home +
            "/bid.tmp >/dev/null") != 0) {
        std::fprintf(stderr, "tsbids-mkbid failed\n");
        return 1;
    }
    fs::rename(s.home + "/bid.tmp", s.home + "/input/BIG_1226_DAR.TXT");
    int rc = 0;
    const double costing = seconds([&] {
        rc = Run("cd " + s.home + " && " + BinDir() + "/tsbids --once --home " + s.home + " >/dev/null 2>&1");
    });
    if (rc != 0) {
        std::fprintf(stderr, "the job was not delivered\n");
        return 1;
    }
    const std::string services = s.home + "/Data/TSServices";
    std::printf("bench_pricing: a job of %ld shipment lines, 3 cost models; its costing run took %.1f s\n", lines,
                costing);

    inChild([&] {
        std::string error;
        std::optional<PricingJob> job;
        const double t = seconds([&] {
            auto zones = ReadServiceZones(services, &error);
            if (zones) job = LoadFromDetailTables(output, "BIG", *zones, &error);
        });
        if (!job) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const double w = seconds([&] { WriteCompactFile(*job, output, &error); });
        std::printf("  load from the detail tables        %8.3f s   (peak %.0f MB)\n", t, peakMb());
        std::printf("  write the compact file              %8.3f s   (%.0f MB)\n", w,
                    static_cast<double>(fs::file_size(CompactFilePath(output, "BIG"))) / 1e6);
        return 0;
    });

    inChild([&] {
        std::string note;
        std::optional<PricingJob> job;
        const double load = seconds([&] { job = ReadCompactFileIfCurrent(output, "BIG", &note); });
        if (!job) {
            std::fprintf(stderr, "no compact file: %s\n", note.c_str());
            return 1;
        }
        const std::vector<double> bands = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 30, 50};
        std::optional<Pricer> pricer;
        const double build = seconds([&] { pricer.emplace(*job, bands); });
        size_t cells = 0;
        for (const Figures& f : pricer->staticCells()[0]) cells += f.gross > 0;
        Scenario sc;
        sc.job = "BIG";
        sc.bandLimits = bands;
        sc.minimums = {{"", 6.5, 0}};
        std::vector<double> changes;
        double net = 0;
        for (int k = 0; k < 15; ++k) {
            sc.defaultPct = 20 + k;
            changes.push_back(seconds([&] { net += pricer->evaluate(pricer->resolve(sc)).models[0].total.net; }));
        }
        SolveRequest rq;
        rq.targets = {{'H', 0.95}, {'F', 0.97}};
        rq.limits.deepestPct = 60;
        rq.limits.monotoneBands = true;
        SolveOutcome even, uniform;
        const double te = seconds([&] { even = SolveDiscounts(*pricer, sc, rq, SolveMethod::Even); });
        const double tu = seconds([&] { uniform = SolveDiscounts(*pricer, sc, rq, SolveMethod::Uniform); });
        std::printf("  load the compact file               %8.3f s   goal < 1 s\n", load);
        std::printf("  cells of the job (14 weight bands)  %8zu     (set up in %.3f s)\n", cells, build);
        std::printf("  one scenario change re-evaluated    %8.1f ms  goal < 50 ms (3 models, median of 15)\n",
                    1000 * median(changes));
        std::printf("  even solve (CLP), 2 models' targets %8.1f ms  goal < 200 ms (%d rounds, %s)\n", 1000 * te,
                    even.rounds, even.met ? "met" : even.message.c_str());
        std::printf("  uniform solve                       %8.1f ms  (%d steps, %s)\n", 1000 * tu, uniform.rounds,
                    uniform.met ? "met" : uniform.message.c_str());
        std::printf("  peak memory of this child           %8.0f MB  goal < 200 MB\n", peakMb());
        return 0;
    });

    const double py = seconds([&] {
        Run("/usr/bin/python3 " REPRICE_PY " " + output + "BIGHI.dbf 25 6.5 >/dev/null");
    });
    std::printf("  reprice.py (dbfread), one model once %7.1f s\n", py);
    fs::remove_all(s.work);
    return 0;
}
