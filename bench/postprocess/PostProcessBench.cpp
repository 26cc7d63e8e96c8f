// Cost records per second of post-processing alone: a generated bid taken as the rated bid,
// its cost tables made by the installation's cost-model stage and the real cost-model program
// (three models, parts of 80,000 lines); python3-dbfread reading the same tables is the
// yardstick. Each run is a child process so its peak memory can be compared; rates are per
// CPU second, and per wall second without the time the office ran for the workbooks.
//   bench_postprocess [lines...]     (default 100000 1000000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "costmodel/VantorTheBid.h"
#include "core/JobStages.h"
#include "core/BidSystem.h"
#include "costmodel/CostParts.h"
#include "tables/Table.h"
#include "bench/support/BenchSupport.h"

namespace fs = std::filesystem;

namespace {

using benchsupport::QuietShell;
using benchsupport::Run;
using benchsupport::BinDir;
using benchsupport::CpuSeconds;

// The cost tables of the rated bid as the job cycle leaves them: the cost-model stage of the
// installation writes the Format 11 parts and runs the real cost-model program on each, all
// three models. Returns the number of cost tables, -1 when none was made.
int makeCostTables(const std::string& home, const std::string& bidFileName, const std::string& base) {
    auto r = benchsupport::InChild<int>([&] {
        QuietShell shell;
        fs::current_path(home);
        TBidSystem system(shell, home);
        system.FormCreate();
        costmodel::VantorTheBid(system.StageContextOf(system.CurrentSettings()), system.Tables, bidFileName, "N", {}, {}, "A");
        system.FormDestroy();
        int parts = 0;
        while (fs::exists(home + "/TS/VTOut/" + base + std::to_string(parts + 1) + "COST.dbf")) ++parts;
        return parts > 0 ? parts : -1;
    });
    return r.ok ? r.value : -1;
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Seconds {
    double cpu = 0;     // this process, every thread; the office is a process of its own
    double wall = 0;    // without the time an office ran for the workbooks
    double office = 0;
};

// parts: the cost tables the cost model stage made, parts 1 to parts.
Seconds postProcessOnce(const std::string& home, const std::string& job, int parts) {
    costmodel::CostParts made;
    made.written = true;
    for (int part = 1; part <= parts; ++part) made.made.push_back(part), made.ran.push_back(part);
    QuietShell shell;
    fs::current_path(home);
    TBidSystem system(shell, home);
    system.FormCreate();
    system.OutputDir = home + "/output/";
    // The only child post-processing starts is the office for a workbook: while this
    // process has a child, polled every 5 ms without reaping it, the office runs.
    std::atomic<bool> done{false};
    double office = 0;
    std::thread watcher([&] {
        double last = wallNow();
        while (!done) {
            siginfo_t info{};
            const bool child = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
            const double now = wallNow();
            if (child) office += now - last;
            last = now;
            ::usleep(5000);
        }
    });
    const double c0 = CpuSeconds(RUSAGE_SELF), w0 = wallNow();
    core::PostProcessJob(system, job, made);
    Seconds s;
    s.cpu = std::max(1e-6, CpuSeconds(RUSAGE_SELF) - c0);
    const double wall = wallNow() - w0;
    done = true;
    watcher.join();
    s.office = office;
    s.wall = std::max(1e-6, wall - office);
    system.FormDestroy();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<long> sizes = benchsupport::Sizes(argc, argv, {100000, 1000000});
    const auto [work, home] = benchsupport::MakeScratchInstallation("bench-postprocess");
    fs::create_directories(home + "/output");
    fs::create_directories(home + "/TS/Rated");
    fs::create_directories(home + "/TS/VTOut");
    fs::create_directories(home + "/TS/BidResults");

    std::printf("%10s %10s  %-34s %12s %8s %12s\n", "lines", "records", "what", "records/s", "x py", "peak RSS MB");
    for (long n : sizes) {
        const std::string base = "BENCH" + std::to_string(n);
        const std::string rated = home + "/TS/Rated/" + base + ".TXT";
        if (Run(BinDir() + "/tsbids-mkbid --lines " + std::to_string(n) + " --seed 7 --data " + home +
                " --out " + rated) != 0)
            return 1;
        const int parts = makeCostTables(home, base + ".TXT", base);
        if (parts < 0) {
            std::fprintf(stderr, "the cost-model stage made no cost tables\n");
            return 1;
        }
        long records = 0;
        for (int part = 1; part <= parts; ++part) {
            auto t = tables::Table::open(home + "/TS/VTOut/" + base + std::to_string(part) + "COST.dbf");
            if (t) records += t->recCount();
        }

        // Yardstick: python3-dbfread reading every field of the first cost table.
        long pyRecords = 0;
        if (auto first = tables::Table::open(home + "/TS/VTOut/" + base + "1COST.dbf")) pyRecords = first->recCount();
        const double p0 = CpuSeconds(RUSAGE_CHILDREN);
        Run("/usr/bin/python3 -c \"import dbfread,sys\nn=0\nfor r in dbfread.DBF(sys.argv[1]): n+=1\" " + home +
            "/TS/VTOut/" + base + "1COST.dbf");
        const double pyRate = pyRecords / std::max(1e-6, CpuSeconds(RUSAGE_CHILDREN) - p0);
        std::printf("%10ld %10ld  %-34s %12.0f %8.2f %12s\n", n, pyRecords, "python3-dbfread (first table)", pyRate,
                    1.0, "-");

        // The cost tables just made go to disk first, so that their writing back does not
        // run beside post-processing and count against it.
        ::sync();
        auto r = benchsupport::InChild<Seconds>([&] { return postProcessOnce(home, base + "_1226_DA_.TXT", parts); });
        if (!r.ok || r.value.cpu <= 0) {
            std::printf("%10ld %10ld  post-processing failed\n", n, records);
            continue;
        }
        const double rate = records / r.value.cpu;
        std::printf("%10ld %10ld  %-34s %12.0f %8.1f %12.1f\n", n, records, "post-processing", rate, rate / pyRate,
                    r.maxRssKb / 1024.0);
        std::printf("%10ld %10ld  %-34s %12.0f\n", n, records, "  per wall second, workbooks excluded",
                    records / r.value.wall);
        std::printf("%10s %10s  (%d cost tables, %.2f s CPU, %.2f s wall without the %.2f s the office ran)\n", "",
                    "", parts, r.value.cpu, r.value.wall, r.value.office);
        fs::remove_all(home + "/output");
        fs::create_directories(home + "/output");
        for (auto& e : fs::directory_iterator(home + "/TS/VTOut")) fs::remove(e.path());
        fs::remove(rated);
    }
    fs::remove_all(work);
    return 0;
}
