// Bid lines per second of the whole pipeline as the job cycle runs it: one generated bid of
// N lines uploaded as BENCH_1226_DHR.TXT (grouped, historical model, rated) into a fresh
// installation, one `tsbids --once`. Stage times come from the log's time stamps. The results
// workbook is excluded: the bench watches for the office process that tsbids starts for it
// and takes the office's lifetime out of the post-process stage and the whole job (the
// reading of the group table for the workbook stays in).
//   bench_pipeline [lines...]     (default 1000000)
#include <dirent.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kGoalLinesPerSecond = 150000;

std::string binDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }
int run(const std::string& command) { return std::system(command.c_str()); }

double wallNow() {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

struct Stamped {
    double seconds;   // since midnight
    std::string text;
};

// "hh:mm:ss.mmm dd.mm.yy - text" lines of every log file of the run.
std::vector<Stamped> readLog(const std::string& home) {
    std::vector<Stamped> lines;
    for (int day = 1; day <= 7; ++day) {
        std::ifstream in(home + "/log/TSBids" + std::to_string(day) + ".log");
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto dash = line.find(" - ");
            if (line.size() < 12 || dash == std::string::npos) continue;
            const double s = std::atoi(line.substr(0, 2).c_str()) * 3600.0 + std::atoi(line.substr(3, 2).c_str()) * 60.0 +
                             std::atoi(line.substr(6, 2).c_str()) + std::atoi(line.substr(9, 3).c_str()) / 1000.0;
            lines.push_back({s, line.substr(dash + 3)});
        }
    }
    return lines;
}

// Time of the first (or last) line that begins with the text; -1 when there is none.
double at(const std::vector<Stamped>& log, const std::string& text, bool last = false) {
    double found = -1;
    for (const Stamped& l : log)
        if (l.text.compare(0, text.size(), text) == 0) {
            found = l.seconds;
            if (!last) break;
        }
    return found;
}

double span(double from, double to) {
    if (from < 0 || to < 0) return -1;
    return to >= from ? to - from : to + 86400 - from;   // over midnight
}

struct Stage {
    const char* name;
    double seconds;
};

// The parent process id of pid, 0 when it is gone.
long parentOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');   // the command name may hold blanks and brackets
    if (close == std::string::npos) return 0;
    char state = 0;
    long ppid = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 ? ppid : 0;
}

// Whether an office process started for a workbook runs below root.
bool officeRunsBelow(long root) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* e = ::readdir(proc)) {
        const long pid = std::atol(e->d_name);
        if (pid <= 0) continue;
        // A process that ends while it is read fails the read (ESRCH), which the stream throws.
        std::string cmdline;
        try {
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;
        }
        if (cmdline.find("pipe,name=tsbids_office_") == std::string::npos) continue;
        for (long p = parentOf(pid), depth = 0; p > 1 && depth < 16; p = parentOf(p), ++depth)
            if (p == root) {
                found = true;
                break;
            }
        if (found) break;
    }
    ::closedir(proc);
    return found;
}

// Runs `tsbids --once` in home; officeSeconds gets the time an office process ran below it,
// polled every 5 ms. false when the run failed.
bool runOnce(const std::string& bin, const std::string& home, double& officeSeconds) {
    officeSeconds = 0;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::chdir(home.c_str()) != 0) ::_exit(127);
        const std::string exe = bin + "/tsbids";
        ::execl(exe.c_str(), exe.c_str(), "--once", "--home", home.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    double last = wallNow();
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        const bool office = done == 0 && officeRunsBelow(child);
        const double now = wallNow();
        if (office) officeSeconds += now - last;
        last = now;
        if (done == child) break;
        if (done < 0) return false;
        ::usleep(5000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool benchOne(long lines) {
    char tmpl[] = "/tmp/tsbids-bench-pipeline-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string home = dir + "/installation";
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);   // the password key stays here
    const std::string bin = binDir();
    bool ok = run(bin + "/tsbids-mkdata " + home + " >/dev/null") == 0;
    if (ok) {
        fs::create_directories(home + "/input");
        fs::create_directories(home + "/output");
        std::ofstream(home + "/TSBids.Ini", std::ios::app)
            << "[Settings]\r\nInputDir=" << home << "/input\r\nOutputDir=" << home << "/output\r\n";
        ok = run(bin + "/tsbids-mkbid --lines " + std::to_string(lines) + " --seed 1 --out " + home +
                 "/bench.staged >/dev/null") == 0;
    }
    double wall = -1, office = 0;
    if (ok) {
        fs::rename(home + "/bench.staged", home + "/input/BENCH_1226_DHR.TXT");
        const double t0 = wallNow();
        ok = runOnce(bin, home, office);
        wall = wallNow() - t0;
    }
    if (!ok) {
        std::fprintf(stderr, "bench_pipeline: the run of %ld lines failed; kept in %s\n", lines, dir.c_str());
        return false;
    }
    const auto log = readLog(home);
    const double start = at(log, "Start process:");
    const double vantor = at(log, "Starting VantorTheBid");
    const double firstRun = at(log, "VANTOR Start");
    const double lastDone = at(log, "VANTOR Done", true);
    const double post = at(log, "Bid Processed.  Starting the Post Process...");
    const double complete = at(log, "Post Process Complete");
    const std::vector<Stage> stages{
        {"bid processing (rating)", span(start, vantor)},
        {"cost model input (Format 11)", span(vantor, firstRun)},
        {"cost model runs (vt2bidui)", span(firstRun, lastDone)},
        {"post-processing (workbook excluded)", span(post, complete) - office},
    };
    std::printf("\n%ld bid lines, job BENCH_1226_DHR.TXT\n", lines);
    std::printf("  %-40s %10s %14s\n", "stage", "seconds", "lines/s");
    const Stage* slowest = nullptr;
    for (const Stage& s : stages) {
        std::printf("  %-40s %10.3f %14.0f\n", s.name, s.seconds, s.seconds > 0 ? lines / s.seconds : 0.0);
        if (!slowest || s.seconds > slowest->seconds) slowest = &s;
    }
    const double whole = span(start, complete) - office;
    std::printf("  %-40s %10.3f %14.0f   (goal >= %.0f)\n", "whole job, workbook excluded", whole,
                whole > 0 ? lines / whole : 0.0, kGoalLinesPerSecond);
    std::printf("  %-40s %10.3f\n", "results workbook (office running)", office);
    std::printf("  %-40s %10.3f %14.0f\n", "tsbids --once, start to exit", wall, lines / wall);
    std::printf("  slowest stage: %s\n", slowest->name);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes.push_back(1000000);
    bool ok = true;
    for (long n : sizes) ok = benchOne(n) && ok;
    return ok ? 0 : 1;
}
