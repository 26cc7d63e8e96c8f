// Jobs per minute of `tsbids --headless` workers sharing one input and one output folder:
// N generated bids of L lines through one worker, then through three on this machine, each
// worker with its own installation. Job times come from the workers' logs ("Start process"
// to "Post Process Complete"); the run's time from the first job's start to the last job's
// end, so the cycle timer's first wait is not counted. The workers run as many jobs at once
// as the cores they may use ([Workers] JobsPerMachine unset) unless a cap is given.
//   bench_workers [bids] [lines] [jobs at once]   (default 30 bids of 100000 lines)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "claims/MachineSlots.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGoalRatio = 1.5;       // three workers against one, jobs per minute
constexpr double kGoalSlowest = 2.0;     // no job slower than twice its time alone

std::string binDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }
int run(const std::string& command) { return std::system(command.c_str()); }

struct Job {
    std::string name;
    double start = 0, end = 0;   // seconds since midnight, from the log
};

double stampOf(const std::string& line) {
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
    return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

std::vector<Job> jobsOf(const std::string& home) {
    std::vector<Job> jobs;
    Job current;
    for (int day = 1; day <= 7; ++day) {
        std::ifstream in(home + "/log/TSBids" + std::to_string(day) + ".log");
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t start = line.find(" - Start process: ");
            if (start != std::string::npos) {
                current = Job{line.substr(start + 18), stampOf(line), 0};
            } else if (line.find(" - Post Process Complete") != std::string::npos && !current.name.empty()) {
                current.end = stampOf(line);
                jobs.push_back(current);
                current = Job{};
            }
        }
    }
    return jobs;
}

pid_t startWorker(const std::string& home) {
    std::fflush(stdout);   // the child must not write our buffered lines again
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(home.c_str()) != 0) _exit(126);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        const std::string exe = binDir() + "/tsbids";
        execl(exe.c_str(), exe.c_str(), "--headless", "--home", home.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

struct Round {
    double wall = 0;                   // first start to last end
    std::vector<double> jobSeconds;
    std::map<std::string, double> secondsOf;   // by job name
};

// Drops every bid into the input folder, runs that many workers until all are done.
Round runRound(const std::vector<std::string>& homes, int workers, const std::string& bids,
               const std::string& input, int count) {
    for (int w = 0; w < workers; ++w) fs::remove_all(homes[w] + "/log");
    for (const auto& e : fs::directory_iterator(bids)) {
        fs::copy_file(e.path(), input + "/." + e.path().filename().string());
        fs::rename(input + "/." + e.path().filename().string(), input + "/" + e.path().filename().string());
    }
    std::vector<pid_t> pids;
    for (int w = 0; w < workers; ++w) pids.push_back(startWorker(homes[w]));
    std::vector<Job> all;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        all.clear();
        for (int w = 0; w < workers; ++w) {
            auto jobs = jobsOf(homes[w]);
            all.insert(all.end(), jobs.begin(), jobs.end());
        }
        if (static_cast<int>(all.size()) >= count) break;
    }
    for (pid_t pid : pids) kill(pid, SIGTERM);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    Round r;
    double first = 1e30, last = 0;
    for (const Job& j : all) {
        first = std::min(first, j.start);
        last = std::max(last, j.end);
        r.jobSeconds.push_back(j.end - j.start);
        r.secondsOf[j.name] = j.end - j.start;
    }
    r.wall = last - first;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 30;
    const long lines = argc > 2 ? std::atol(argv[2]) : 100000;
    const int jobsAtOnce = argc > 3 ? std::atoi(argv[3]) : 0;
    const std::string bin = binDir();
    char tmpl[] = "/tmp/tsbids-bench-workers-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    const std::string input = root + "/shared/input", output = root + "/shared/output", bids = root + "/bids";
    fs::create_directories(input);
    fs::create_directories(output);
    fs::create_directories(bids);
    std::vector<std::string> homes;
    for (int w = 0; w < 3; ++w) {
        homes.push_back(root + "/worker" + std::to_string(w));
        if (run(bin + "/tsbids-mkdata " + homes.back() + " >/dev/null") != 0) return 1;
        std::ofstream(homes.back() + "/TSBids.Ini", std::ios::app)
            << "[Settings]\r\nInputDir=" << input << "\r\nOutputDir=" << output
            << "\r\n[Workers]\r\nSharedInput=1\r\n";
        if (jobsAtOnce > 0) std::ofstream(homes.back() + "/TSBids.Ini", std::ios::app) << "JobsPerMachine=" << jobsAtOnce << "\r\n";
    }
    for (int i = 0; i < count; ++i) {
        const std::string out = bids + "/W" + std::to_string(i) + "_1226_DHR.TXT";
        if (run(bin + "/tsbids-mkbid --lines " + std::to_string(lines) + " --seed " + std::to_string(i + 1) +
                " --out " + out + " >/dev/null") != 0)
            return 1;
    }
    std::printf("bench_workers: %d bids of %ld lines, %d cores to run on, jobs at once %d%s\n", count, lines,
                claim::MachineSlots::Cores(), jobsAtOnce > 0 ? jobsAtOnce : claim::MachineSlots::Cores(),
                jobsAtOnce > 0 ? " (JobsPerMachine)" : " (the cores)");
    const Round one = runRound(homes, 1, bids, input, count);
    for (const auto& e : fs::directory_iterator(output)) fs::remove(e.path());
    const Round three = runRound(homes, 3, bids, input, count);

    const double perMinOne = count / one.wall * 60, perMinThree = count / three.wall * 60;
    const double alone = median(one.jobSeconds);
    const double slowest = *std::max_element(three.jobSeconds.begin(), three.jobSeconds.end());
    std::printf("  %-28s %10s %12s %14s %14s\n", "", "run s", "jobs/min", "median job s", "slowest job s");
    std::printf("  %-28s %10.1f %12.2f %14.1f %14.1f\n", "one worker", one.wall, perMinOne, alone,
                *std::max_element(one.jobSeconds.begin(), one.jobSeconds.end()));
    std::printf("  %-28s %10.1f %12.2f %14.1f %14.1f\n", "three workers", three.wall, perMinThree,
                median(three.jobSeconds), slowest);
    std::printf("  ratio three/one: %.2f (goal at least %.1f)\n", perMinThree / perMinOne, kGoalRatio);
    std::printf("  slowest job with three / median job alone: %.2f (goal at most %.1f)\n", slowest / alone,
                kGoalSlowest);
    // The same bid through one worker and through three: each job against its own time alone.
    double worst = 0;
    std::string worstName;
    for (const auto& [name, seconds] : three.secondsOf) {
        const auto alone1 = one.secondsOf.find(name);
        if (alone1 == one.secondsOf.end() || alone1->second <= 0) continue;
        if (seconds / alone1->second > worst) worst = seconds / alone1->second, worstName = name;
    }
    std::printf("  worst job with three / the same job alone: %.2f, %s (goal at most %.1f)\n", worst,
                worstName.c_str(), kGoalSlowest);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
