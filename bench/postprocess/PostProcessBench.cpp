// Cost records per second of post-processing alone: a generated bid taken as the rated bid,
// and for each line one cost record per model (historical, marginal, future) in cost tables
// of 80,000 lines each, as the cost model leaves them; python3-dbfread reading the same
// tables is the yardstick. Each run is a child process so its peak memory can be compared;
// rates are per CPU second.
//   bench_postprocess [lines...]     (default 100000 1000000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/BidSystem.h"
#include "tables/Table.h"

namespace fs = std::filesystem;

namespace {

constexpr long kLinesPerPart = 80000;
const int kModels[] = {15341, 15347, 15345};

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

// CPU seconds (user + system), so that figures hold on a machine shared with other work.
double cpuOf(int who) {
    struct rusage ru {};
    ::getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double seconds = 0;   // CPU seconds of the measured call
    long maxRssKb = 0;
};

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

// The cost tables of a bid of `lines` lines: part N holds lines (N-1)*80000+1 .. N*80000,
// each line's records of the three models, model by model as the cost model writes them.
int writeCostTables(const std::string& vtOut, const std::string& base, long lines) {
    std::vector<tables::FieldDef> defs = {
        {"model_id", 'N', 10, 0}, {"misc1", 'C', 10, 0}, {"pieces", 'N', 10, 0},
        {"shipments", 'N', 10, 0}, {"ocenter", 'C', 12, 0}, {"dcenter", 'C', 12, 0},
        {"opostal", 'C', 10, 0}, {"dpostal", 'C', 10, 0}, {"pu_vol", 'N', 10, 0},
        {"net_rev", 'N', 12, 2}, {"gross_rev", 'N', 12, 2}, {"weight", 'N', 10, 1},
        {"cube", 'N', 10, 2}};
    const char* components[] = {"brd", "bro", "pd", "dl", "noo", "nod", "nox", "o_other", "d_other", "dis",
                                "adv", "igs", "cgs", "iis", "pu", "ls", "cso", "cst", "csd", "gfo", "gft",
                                "gfd", "aro", "art", "ard", "afo", "aft", "afd"};
    for (const char* c : components) defs.push_back({c, 'N', 12, 4});
    int parts = 0;
    for (long first = 1; first <= lines; first += kLinesPerPart) {
        const long last = std::min(lines, first + kLinesPerPart - 1);
        const std::string path = vtOut + base + std::to_string(++parts) + "COST.dbf";
        if (!tables::Table::create(path, defs)) return -1;
        auto t = tables::Table::open(path);
        if (!t) return -1;
        std::vector<tables::Field*> f;
        for (auto& d : defs) f.push_back(t->field(d.name));
        uint64_t seed = 7;
        for (int model : kModels) {
            for (long line = first; line <= last; ++line) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                const double r = static_cast<double>(seed >> 40) / 16777216.0;
                t->appendBlank();
                f[0]->assignLong(model);
                f[1]->assign(std::to_string(line));
                f[2]->assignLong(1 + static_cast<long>(r * 5));
                f[3]->assignLong(1);
                f[4]->assign("[YOW]");
                f[5]->assign("[YYZ]");
                f[6]->assign("K1A0B1");
                f[7]->assign("M5V3L9");
                f[8]->assignLong(3);
                f[9]->assignDouble(10 + r * 90);
                f[10]->assignDouble(12 + r * 95);
                f[11]->assignDouble(0.5 + r * 30);
                f[12]->assignDouble(r * 2);
                for (size_t i = 13; i < f.size(); ++i) f[i]->assignDouble(r * static_cast<double>(i % 7));
            }
        }
        if (t->flush() != 0) return -1;
    }
    return parts;
}

double postProcessOnce(const std::string& home, const std::string& job) {
    QuietShell shell;
    fs::current_path(home);
    TBidSystem system(shell, home);
    system.FormCreate();
    system.OutputDir = home + "/output/";
    const double c0 = cpuOf(RUSAGE_SELF);
    system.PostProcessTheBid(job);
    const double s = std::max(1e-6, cpuOf(RUSAGE_SELF) - c0);
    system.FormDestroy();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};

    char tmpl[] = "/tmp/bench-postprocess-XXXXXX";
    const std::string work = mkdtemp(tmpl);
    const std::string home = work + "/home";
    if (run(binDir() + "/tsbids-mkdata " + home + " >/dev/null") != 0) {
        std::fprintf(stderr, "tsbids-mkdata failed\n");
        return 1;
    }
    fs::create_directories(home + "/output");
    fs::create_directories(home + "/TS/Rated");
    fs::create_directories(home + "/TS/VTOut");
    fs::create_directories(home + "/TS/BidResults");

    std::printf("%10s %10s  %-34s %12s %8s %12s\n", "lines", "records", "what", "records/s", "x py", "peak RSS MB");
    for (long n : sizes) {
        const std::string base = "BENCH" + std::to_string(n);
        const std::string rated = home + "/TS/Rated/" + base + ".TXT";
        if (run(binDir() + "/tsbids-mkbid --lines " + std::to_string(n) + " --seed 7 --data " + home +
                " --out " + rated) != 0)
            return 1;
        const int parts = writeCostTables(home + "/TS/VTOut/", base, n);
        if (parts < 0) {
            std::fprintf(stderr, "cannot write the cost tables\n");
            return 1;
        }
        const long records = 3 * n;

        // Yardstick: python3-dbfread reading every field of the first cost table.
        const long pyRecords = 3 * std::min(n, kLinesPerPart);
        const double p0 = cpuOf(RUSAGE_CHILDREN);
        run("/usr/bin/python3 -c \"import dbfread,sys\nn=0\nfor r in dbfread.DBF(sys.argv[1]): n+=1\" " + home +
            "/TS/VTOut/" + base + "1COST.dbf");
        const double pyRate = pyRecords / std::max(1e-6, cpuOf(RUSAGE_CHILDREN) - p0);
        std::printf("%10ld %10ld  %-34s %12.0f %8.2f %12s\n", n, pyRecords, "python3-dbfread (first table)", pyRate,
                    1.0, "-");

        Result r = inChild([&] { return postProcessOnce(home, base + "_1226_DA_.TXT"); });
        if (r.seconds <= 0) {
            std::printf("%10ld %10ld  post-processing failed\n", n, records);
            continue;
        }
        const double rate = records / r.seconds;
        std::printf("%10ld %10ld  %-34s %12.0f %8.1f %12.1f\n", n, records, "post-processing", rate, rate / pyRate,
                    r.maxRssKb / 1024.0);
        std::printf("%10s %10s  (%d cost tables, %.2f s CPU)\n", "", "", parts, r.seconds);
        fs::remove_all(home + "/output");
        fs::create_directories(home + "/output");
        for (auto& e : fs::directory_iterator(home + "/TS/VTOut")) fs::remove(e.path());
        fs::remove(rated);
    }
    fs::remove_all(work);
    return 0;
}
