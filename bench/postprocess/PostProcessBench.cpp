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
#include "bench/support/BenchSupport.h"

namespace fs = std::filesystem;

namespace {

using benchsupport::QuietShell;
using benchsupport::Run;
using benchsupport::BinDir;
using benchsupport::CpuSeconds;

constexpr long kLinesPerPart = 80000;
const int kModels[] = {15341, 15347, 15345};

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
    const double c0 = CpuSeconds(RUSAGE_SELF);
    system.PostProcessTheBid(job);
    const double s = std::max(1e-6, CpuSeconds(RUSAGE_SELF) - c0);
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
    if (Run(BinDir() + "/tsbids-mkdata " + home + " >/dev/null") != 0) {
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
        if (Run(BinDir() + "/tsbids-mkbid --lines " + std::to_string(n) + " --seed 7 --data " + home +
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
        const double p0 = CpuSeconds(RUSAGE_CHILDREN);
        Run("/usr/bin/python3 -c \"import dbfread,sys\nn=0\nfor r in dbfread.DBF(sys.argv[1]): n+=1\" " + home +
            "/TS/VTOut/" + base + "1COST.dbf");
        const double pyRate = pyRecords / std::max(1e-6, CpuSeconds(RUSAGE_CHILDREN) - p0);
        std::printf("%10ld %10ld  %-34s %12.0f %8.2f %12s\n", n, pyRecords, "python3-dbfread (first table)", pyRate,
                    1.0, "-");

        auto r = benchsupport::InChild<double>([&] { return postProcessOnce(home, base + "_1226_DA_.TXT"); });
        if (!r.ok || r.value <= 0) {
            std::printf("%10ld %10ld  post-processing failed\n", n, records);
            continue;
        }
        const double rate = records / r.value;
        std::printf("%10ld %10ld  %-34s %12.0f %8.1f %12.1f\n", n, records, "post-processing", rate, rate / pyRate,
                    r.maxRssKb / 1024.0);
        std::printf("%10s %10s  (%d cost tables, %.2f s CPU)\n", "", "", parts, r.value);
        fs::remove_all(home + "/output");
        fs::create_directories(home + "/output");
        for (auto& e : fs::directory_iterator(home + "/TS/VTOut")) fs::remove(e.path());
        fs::remove(rated);
    }
    fs::remove_all(work);
    return 0;
}
