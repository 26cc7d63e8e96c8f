// Lines per second of bid processing, grouping only and grouping with rating through the
// bundled engine, on generated bids; awk summing one column of the same file is the yardstick.
// Each measurement runs in its own child process so its peak memory can be compared.
//   bench_bid_processing [lines...]     (default 100000 1000000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/JobStages.h"
#include "core/BidSystem.h"
#include "bench/support/BenchSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using benchsupport::QuietShell;
using benchsupport::Run;
using benchsupport::BinDir;

double processOnce(const std::string& home, const std::string& bid, const std::string& jobName) {
    QuietShell shell;
    fs::current_path(home);
    TBidSystem system(shell, home);
    system.FormCreate();
    system.InputDir = home + "/input/";
    fs::copy_file(bid, system.InputDir + jobName, fs::copy_options::overwrite_existing);
    auto t0 = Clock::now();
    bool ok = core::ProcessJob(system, jobName);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    system.FormDestroy();
    return ok ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<long> sizes = benchsupport::Sizes(argc, argv, {100000, 1000000});
    const auto [work, home] = benchsupport::MakeScratchInstallation("bench-bid");
    fs::create_directories(home + "/input");

    std::printf("%10s  %-22s %12s %10s %12s\n", "lines", "stage", "lines/s", "x awk", "peak RSS MB");
    for (long n : sizes) {
        const std::string bid = work + "/bid" + std::to_string(n) + ".txt";
        if (Run(BinDir() + "/tsbids-mkbid --lines " + std::to_string(n) + " --seed 7 --out " + bid) != 0)
            return 1;
        auto t0 = Clock::now();
        Run("awk -F, 'NR>1{s+=$3} END{if(s<0)print s}' " + bid);
        double awk = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%10ld  %-22s %12.0f %10s %12s\n", n, "awk -F, (yardstick)", n / awk, "1.00", "-");

        const std::pair<const char*, const char*> stages[] = {{"grouping only", "BENCH_DH_.TXT"},
                                                              {"grouping + rating", "BENCH_DHR.TXT"}};
        for (auto& [label, job] : stages) {
            auto r = benchsupport::InChild<double>([&] { return processOnce(home, bid, job); });
            if (!r.ok || r.value <= 0) {
                std::printf("%10ld  %-22s failed\n", n, label);
                continue;
            }
            double rate = n / r.value;
            std::printf("%10ld  %-22s %12.0f %10.2f %12.1f\n", n, label, rate, rate / (n / awk),
                        r.maxRssKb / 1024.0);
        }
    }
    fs::remove_all(work);
    return 0;
}
