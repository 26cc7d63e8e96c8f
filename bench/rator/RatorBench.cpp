// Ratings per second through the rating engine library's full call sequence of one shipment
// (source, lookups, shipment, details, packages, calculate, charges, zone, EasyZone, clear), on
// one core, over a mix of domestic, transborder, worldwide, letter and single-rate lanes.
// Usage: rator_bench [ratings]   (default 5,000,000)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engines/rator/RatorTables.h"
#include "tests/rator/RatorLibrary.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const long ratings = argc > 1 ? std::atol(argv[1]) : 5000000;
    const std::string dir = (fs::temp_directory_path() / ("rator-bench-" + std::to_string(getpid()))).string() + "/";
    std::string error;
    if (!WriteRatorTables(SOURCES_DIR, dir, error)) {
        std::fprintf(stderr, "cannot write the tables: %s\n", error.c_str());
        return 1;
    }
    ratortest::RatorLibrary lib(QELTRATOR_PATH);
    if (!lib.ok()) {
        std::fprintf(stderr, "cannot load %s: %s\n", QELTRATOR_PATH, lib.error().c_str());
        return 1;
    }
    const RatorEntryPoints& e = lib.e;
    const int32_t h = e.StartQeltRating();
    e.SetQeltRateDir(dir.c_str());
    e.CheckIndexes();

    // A mix of lanes like a bid's: mostly domestic packages.
    qr::TariffRows rows;
    qr::BuildTariff(SOURCES_DIR, rows, error);
    std::mt19937 rng(42);
    auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
    std::vector<ratortest::Shipment> lanes(4096);
    for (auto& s : lanes) {
        s.origin = pick(rows.fsas).key + "1A1";
        const unsigned kind = rng() % 10;
        if (kind < 6) {
            s.country = "CA"; s.countryName = "Canada"; s.dest = pick(rows.fsas).key + "2B2";
            s.level = 1 + rng() % 6; s.svcCode = 100 + 10 * (s.level - 1);
        } else if (kind < 9) {
            s.country = "US"; s.countryName = "United States"; s.dest = pick(rows.zips).key;
            s.level = 1 + rng() % 5; s.svcCode = 200 + 10 * (s.level - 1);
        } else {
            s.country = pick(rows.countries).code; s.dest = "75001";
            s.level = 1; s.svcCode = 300;
        }
        s.letter = rng() % 8 == 0;
        s.singleRate = s.level == 5 && rng() % 2;
        s.pieces = 1 + (rng() % 4 == 0 ? rng() % 3 : 0);
        s.weight = 0.5 + (rng() % 700) / 10.0;
    }

    double checksum = 0;
    long zoned = 0;
    auto run = [&](long n) {
        for (long i = 0; i < n; ++i) {
            ratortest::Outcome o = ratortest::Rate(e, h, lanes[i & 4095], false);
            checksum += o.charge;
            zoned += o.zone > 0;
        }
    };
    run(100000);   // warm up
    // Several rounds timed by the thread's CPU clock, so other programs on the machine do not
    // count; the median round is the figure, the best shows what an idle core gives.
    auto cpuSeconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    };
    constexpr int kRounds = 5;
    std::vector<double> rates;
    double wall = 0;
    for (int round = 0; round < kRounds; ++round) {
        checksum = 0;
        zoned = 0;
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = cpuSeconds();
        run(ratings / kRounds);
        rates.push_back((ratings / kRounds) / (cpuSeconds() - c0));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    std::sort(rates.begin(), rates.end());
    const double median = rates[kRounds / 2];
    std::printf("ratings: %ld in %d rounds, %.3f s wall clock\n", ratings, kRounds, wall);
    std::printf("ratings per second on one core (CPU time): median %.0f, best %.0f, worst %.0f\n", median,
                rates.back(), rates.front());
    std::printf("goal 1000000 per second: %s\n", median >= 1e6 ? "met" : "NOT met");
    std::printf("rated with a zone: %.1f %%, charges checksum of the last round %.2f\n",
                100.0 * zoned / (ratings / kRounds), checksum);
    e.CloseQeltRating(h);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
