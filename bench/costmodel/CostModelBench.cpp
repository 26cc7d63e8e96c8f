// Cost records written per second by the real vt2bidui on generated Format 11 files (all
// three models), and its peak memory at each size; beside it the time cat and awk take over
// the same bytes. CPU seconds of the child, so figures hold on a shared machine.
//   bench_costmodel [records...]        default: 10000 100000 1000000
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/costmodel/CostTables.h"
#include "tables/Table.h"
#include "tests/costmodel/CostModelRun.h"
#include "tests/costmodel/Format11Sample.h"

namespace fs = std::filesystem;

namespace {

struct Usage {
    int status = -1;
    double cpu = 0, wall = 0;
    long maxRssKb = 0;
};

Usage Spawn(const std::vector<std::string>& argv, const std::string& odbcIni, const char* input = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (input) {
            int in = open(input, O_RDONLY);
            dup2(in, 0);
        }
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv("ODBCINI", odbcIni.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    Usage u;
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    u.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    u.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    u.maxRssKb = ru.ru_maxrss;
    return u;
}

void WriteFormat11(const std::string& path, long records) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string buf = "FORMAT 11\r\n";
    for (long i = 1; i <= records; ++i) {
        buf += f11sample::Line(f11sample::Sample(i, 7));
        buf += "\r\n";
        if (buf.size() > (1 << 20)) {
            std::fwrite(buf.data(), 1, buf.size(), f);
            buf.clear();
        }
    }
    std::fwrite(buf.data(), 1, buf.size(), f);
    std::fclose(f);
}

double CpuNow() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// The yardstick: the same number of records of the cost table's layout appended through the
// table layer with every field set (what writing alone costs, with nothing read or computed).
double TableLayerAlone(const std::string& path, long records) {
    double t0 = CpuNow();
    tables::Table::create(path, vt::CostTableFields());
    auto t = tables::Table::open(path);
    std::vector<tables::Field*> f;
    for (int i = 0; i < t->fieldCount(); ++i) f.push_back(t->field(i));
    for (long r = 0; r < records; ++r) {
        t->appendStart();
        for (tables::Field* x : f) {
            if (x->type() == 'C') x->assign("[30310]");
            else x->assignDouble(static_cast<double>(r % 1000) * 0.0137);
        }
        t->append();
    }
    t->flush();
    t.reset();
    double cpu = CpuNow() - t0;
    fs::remove(path);
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};

    char tmpl[] = "/tmp/bench-costmodel-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string db = dir + "/vt_local.db";
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    std::string script = costtest::ReadAll(COST_SQL);
    if (sqlite3_exec(h, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot load %s\n", COST_SQL);
        return 1;
    }
    sqlite3_close(h);
    const std::string ini = dir + "/odbc.ini";
    costtest::WriteFile(ini, "[vt_local]\nDriver=SQLite3\nDatabase=" + db + "\nNoCreat=1\n");
    costtest::WriteFile(dir + "/pw.txt", "benchpwd\n");
    if (Spawn({VT2BIDUI, "--set-password", "sysop", "vt_local"}, ini, (dir + "/pw.txt").c_str()).status != 0) {
        std::fprintf(stderr, "cannot set the password\n");
        return 1;
    }

    auto runOn = [&](long records) {
        std::string f11 = dir + "/B1.txt";
        WriteFormat11(f11, records);
        costtest::WriteFile(dir + "/ts_dde.txt",
                            costtest::ParamLine(dir, "B1.txt", "15341,15347,15345", "B1COST", "B1IMP"));
        Usage u = Spawn({VT2BIDUI, "sysop", "benchpwd", "vt_local", dir + "/ts_dde.txt"}, ini);
        return u;
    };

    // Start-up, logon (argon2id, about a third of a second by design) and table set-up.
    Usage fixed = runOn(1);
    if (fixed.status != 0) {
        std::fprintf(stderr, "vt2bidui failed (%d)\n", fixed.status);
        return 1;
    }
    std::printf("vt2bidui on one record (start-up, logon, tables): %.3f s CPU, %.3f s wall, peak %ld KiB\n\n",
                fixed.cpu, fixed.wall, fixed.maxRssKb);
    std::printf("%10s %12s %10s %10s %16s %16s %12s %12s %12s\n", "records", "cost recs", "CPU s", "wall s",
                "cost recs/s CPU", "net of logon", "peak KiB", "cat s", "awk s");
    std::printf("%10s %12s %10s %10s %16s %16s %12s %12s %12s %14s\n", "", "", "", "", "", "", "", "", "",
                "layer alone/s");
    for (long n : sizes) {
        Usage u = runOn(n);
        if (u.status != 0) {
            std::fprintf(stderr, "vt2bidui failed (%d) on %ld records\n", u.status, n);
            return 1;
        }
        long costRecords = 3 * n;
        double net = u.cpu - fixed.cpu;
        Usage cat = Spawn({"cat", dir + "/B1.txt"}, ini);
        Usage awk = Spawn({"gawk", "-F,", "{n += NF} END {print n}", dir + "/B1.txt"}, ini);
        double layer = TableLayerAlone(dir + "/layer.dbf", costRecords);
        std::printf("%10ld %12ld %10.3f %10.3f %16.0f %16.0f %12ld %12.3f %12.3f %14.0f\n", n, costRecords, u.cpu,
                    u.wall, costRecords / u.cpu, net > 0 ? costRecords / net : 0.0, u.maxRssKb, cat.cpu, awk.cpu,
                    costRecords / layer);
        std::fflush(stdout);
    }
    std::printf("\nGoal: at least 1,000,000 cost records per second; peak memory flat as the file grows.\n");
    fs::remove_all(dir);
    return 0;
}
