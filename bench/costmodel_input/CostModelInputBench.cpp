// Format 11 records per second of the cost model stage's writing phase, with the generated
// installation's postal tables, on bids made by tsbids-mkbid; awk -F, over the same bid is
// the yardstick. The run phase is not part of it. Each measurement runs in a child process of
// its own so that its peak memory can be compared across bid sizes.
//   bench_costmodel_input [lines...]     (default 100000 1000000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/BidSystem.h"
#include "costmodel/Format11Writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class QuietShell : public IShell {
public:
    void setStatus(const std::string&) override {}
    void pumpEvents() override {}
    bool timerEnabled() const override { return timer_; }
    void setTimerEnabled(bool on) override { timer_ = on; }
    void setTrayImage(int) override {}
    void setTrayHint(const std::string&) override {}
    void messageBox(const std::string&, const std::string& text, BoxIcon) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void showError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void closeMain() override {}

private:
    bool timer_ = false;
};

std::string binDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

int run(const std::string& command) { return std::system(command.c_str()); }

double cpuSeconds() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double wall = -1, cpu = -1;
    long long records = 0;
};

struct Result {
    Figures figures;
    long maxRssKb = 0;
};

template <class Fn>
Result inChild(Fn fn) {
    int p[2];
    if (pipe(p) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        Figures f = fn();
        (void)!write(p[1], &f, sizeof f);
        _exit(0);
    }
    close(p[1]);
    Result r;
    if (read(p[0], &r.figures, sizeof r.figures) != sizeof r.figures) r.figures = Figures{};
    close(p[0]);
    int status;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    r.maxRssKb = ru.ru_maxrss;
    return r;
}

Figures writeOnce(const std::string& home, const std::string& bid) {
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
    Figures f;
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    costmodel::Format11Writer writer(system, job);
    if (writer.Run()) {
        f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
        f.cpu = cpuSeconds() - cpu0;
        f.records = writer.Records();
    }
    system.FormDestroy();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};

    char tmpl[] = "/tmp/bench-costmodel-XXXXXX";
    const std::string work = mkdtemp(tmpl);
    const std::string home = work + "/home";
    if (run(binDir() + "/tsbids-mkdata " + home + " >/dev/null") != 0) {
        std::fprintf(stderr, "tsbids-mkdata failed\n");
        return 1;
    }

    std::printf("%10s  %-24s %14s %14s %8s %12s\n", "lines", "what", "records/s wall", "records/s CPU",
                "x awk", "peak RSS MB");
    for (long n : sizes) {
        const std::string bid = work + "/bid" + std::to_string(n) + ".txt";
        if (run(binDir() + "/tsbids-mkbid --lines " + std::to_string(n) + " --seed 7 --out " + bid) != 0) return 1;
        const auto t0 = Clock::now();
        run("awk -F, 'NR>1{s+=$3} END{if(s<0)print s}' " + bid);
        const double awk = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%10ld  %-24s %14.0f %14s %8s %12s\n", n, "awk -F, (yardstick)", n / awk, "-", "1.00", "-");

        Result r = inChild([&] { return writeOnce(home, bid); });
        if (r.figures.records != n) {
            std::printf("%10ld  %-24s failed (%lld records)\n", n, "Format 11 writing", r.figures.records);
            continue;
        }
        const double wallRate = n / r.figures.wall, cpuRate = n / r.figures.cpu;
        std::printf("%10ld  %-24s %14.0f %14.0f %8.2f %12.1f\n", n, "Format 11 writing", wallRate, cpuRate,
                    wallRate / (n / awk), r.maxRssKb / 1024.0);
    }
    fs::remove_all(work);
    return 0;
}
