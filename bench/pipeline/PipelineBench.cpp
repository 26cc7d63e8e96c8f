// Bid lines per second of the whole pipeline as the job cycle runs it: one generated bid of
// N lines uploaded as BENCH_1226_DHR.TXT (grouped, historical model, rated) into a fresh
// installation, one `tsbids --once`. Stage times come from the log's time stamps; the
// post-process stage includes the one results workbook (LibreOffice start to save).
//   bench_pipeline [lines...]     (default 1000000)
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    double wall = -1;
    if (ok) {
        fs::rename(home + "/bench.staged", home + "/input/BENCH_1226_DHR.TXT");
        const double t0 = wallNow();
        ok = run("cd " + home + " && " + bin + "/tsbids --once --home " + home) == 0;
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
        {"post-processing (+1 workbook)", span(post, complete)},
    };
    std::printf("\n%ld bid lines, job BENCH_1226_DHR.TXT\n", lines);
    std::printf("  %-40s %10s %14s\n", "stage", "seconds", "lines/s");
    const Stage* slowest = nullptr;
    for (const Stage& s : stages) {
        std::printf("  %-40s %10.3f %14.0f\n", s.name, s.seconds, s.seconds > 0 ? lines / s.seconds : 0.0);
        if (!slowest || s.seconds > slowest->seconds) slowest = &s;
    }
    const double whole = span(start, complete);
    std::printf("  %-40s %10.3f %14.0f   (goal >= %.0f)\n", "whole job (Start process: .. Complete)", whole,
                whole > 0 ? lines / whole : 0.0, kGoalLinesPerSecond);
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
