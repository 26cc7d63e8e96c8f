// Format 11 records per second of the cost model stage's writing phase, with the generated
// installation's postal tables, on bids made by tsbids-mkbid; awk -F, over the same bid is
// the yardstick. The run phase is not part of it. Each measurement runs in a child process of
// its own so that its peak memory can be compared across bid sizes.
//   bench_costmodel_input [lines...]     (default 100000 1000000)
// For checking that the files written do not change: BENCH_SEED sets the bid's seed (7),
// BENCH_KEEP_DIR names a folder that receives the part files, as <lines>_<part file name>.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/BidSystem.h"
#include "costmodel/Format11Writer.h"
#include "bench/support/BenchSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using benchsupport::QuietShell;
using benchsupport::Run;
using benchsupport::BinDir;
using benchsupport::CpuSeconds;

struct Figures {
    double wall = -1, cpu = -1;
    long long records = 0;
};

Figures writeOnce(const std::string& home, const std::string& bid, long lines) {
    QuietShell shell;
    fs::current_path(home);
    TBidSystem system(shell, home);
    system.FormCreate();
    fs::copy_file(bid, system.RatedDir + "BENCH.TXT", fs::copy_options::overwrite_existing);
    const std::vector<std::string> keys;
    const std::vector<long long> sums;
    costmodel::VantorJob job;
    job.bidFileName = "BENCH.TXT";
    job.baseName = "BENCH";
    job.consolidation = "L";
    job.groupKeys = &keys;
    job.groupSums = &sums;
    job.costModel = "A";
    const JobSettings settings = system.CurrentSettings();
    job.settings = &settings;
    const StageContext context = system.StageContextOf(settings);
    Figures f;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    costmodel::Format11Writer writer(context, system.Tables, job);
    if (writer.Run()) {
        f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
        f.cpu = CpuSeconds() - cpu0;
        f.records = writer.Records();
    }
    if (const char* keep = std::getenv("BENCH_KEEP_DIR")) {
        for (int part = 1; part <= writer.Parts(); ++part) {
            const std::string name = costmodel::Format11FileName(job.baseName, part);
            fs::copy_file(system.RatedDir + name, std::string(keep) + "/" + std::to_string(lines) + "_" + name,
                          fs::copy_options::overwrite_existing);
        }
    }
    system.FormDestroy();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<long> sizes = benchsupport::Sizes(argc, argv, {100000, 1000000});
    const auto [work, home] = benchsupport::MakeScratchInstallation("bench-costmodel");

    std::printf("%10s  %-24s %14s %14s %8s %12s\n", "lines", "what", "records/s wall", "records/s CPU",
                "x awk", "peak RSS MB");
    for (long n : sizes) {
        const std::string bid = work + "/bid" + std::to_string(n) + ".txt";
        const char* seed = std::getenv("BENCH_SEED");
        if (Run(BinDir() + "/tsbids-mkbid --lines " + std::to_string(n) + " --seed " + (seed ? seed : "7") +
                " --out " + bid) != 0)
            return 1;
        const auto t0 = Clock::now();
        Run("awk -F, 'NR>1{s+=$3} END{if(s<0)print s}' " + bid);
        const double awk = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%10ld  %-24s %14.0f %14s %8s %12s\n", n, "awk -F, (yardstick)", n / awk, "-", "1.00", "-");

        auto r = benchsupport::InChild<Figures>([&] { return writeOnce(home, bid, n); });
        if (r.value.records != n) {
            std::printf("%10ld  %-24s failed (%lld records)\n", n, "Format 11 writing", r.value.records);
            continue;
        }
        const double wallRate = n / r.value.wall, cpuRate = n / r.value.cpu;
        std::printf("%10ld  %-24s %14.0f %14.0f %8.2f %12.1f\n", n, "Format 11 writing", wallRate, cpuRate,
                    wallRate / (n / awk), r.maxRssKb / 1024.0);
    }
    fs::remove_all(work);
    return 0;
}
