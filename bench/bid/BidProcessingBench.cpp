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

#include "app/BidSystem.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A shell that keeps nothing, as the console shell does.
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

struct Result {
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs fn in a child; the child reports seconds through a pipe, the parent reads its rusage.
template <class Fn>
Result inChild(Fn fn) {
    int p[2];
    if (pipe(p) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        double s = fn();
        (void)!write(p[1], &s, sizeof s);
        _exit(0);
    }
    close(p[1]);
    Result r;
    if (read(p[0], &r.seconds, sizeof r.seconds) != sizeof r.seconds) r.seconds = -1;
    close(p[0]);
    int status;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    r.maxRssKb = ru.ru_maxrss;
    return r;
}

double processOnce(const std::string& home, const std::string& bid, const std::string& jobName) {
    QuietShell shell;
    fs::current_path(home);
    TBidSystem system(shell, home);
    system.FormCreate();
    system.InputDir = home + "/input/";
    fs::copy_file(bid, system.InputDir + jobName, fs::copy_options::overwrite_existing);
    auto t0 = Clock::now();
    bool ok = system.ProcessTheBid(jobName);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    system.FormDestroy();
    return ok ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};

    char tmpl[] = "/tmp/bench-bid-XXXXXX";
    const std::string work = mkdtemp(tmpl);
    const std::string home = work + "/home";
    if (run(binDir() + "/tsbids-mkdata " + home + " >/dev/null") != 0) {
        std::fprintf(stderr, "tsbids-mkdata failed\n");
        return 1;
    }
    fs::create_directories(home + "/input");

    std::printf("%10s  %-22s %12s %10s %12s\n", "lines", "stage", "lines/s", "x awk", "peak RSS MB");
    for (long n : sizes) {
        const std::string bid = work + "/bid" + std::to_string(n) + ".txt";
        if (run(binDir() + "/tsbids-mkbid --lines " + std::to_string(n) + " --seed 7 --out " + bid) != 0)
            return 1;
        auto t0 = Clock::now();
        run("awk -F, 'NR>1{s+=$3} END{if(s<0)print s}' " + bid);
        double awk = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%10ld  %-22s %12.0f %10s %12s\n", n, "awk -F, (yardstick)", n / awk, "1.00", "-");

        const std::pair<const char*, const char*> stages[] = {{"grouping only", "BENCH_DH_.TXT"},
                                                              {"grouping + rating", "BENCH_DHR.TXT"}};
        for (auto& [label, job] : stages) {
            Result r = inChild([&] { return processOnce(home, bid, job); });
            if (r.seconds <= 0) {
                std::printf("%10ld  %-22s failed\n", n, label);
                continue;
            }
            double rate = n / r.seconds;
            std::printf("%10ld  %-22s %12.0f %10.2f %12.1f\n", n, label, rate, rate / (n / awk),
                        r.maxRssKb / 1024.0);
        }
    }
    fs::remove_all(work);
    return 0;
}
