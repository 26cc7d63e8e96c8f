// Seconds per results workbook, office start included, for a group table holding every group
// of the installation's catalogue, and for the three workbooks of one bid (models H, M, F),
// with the break-down start / load / fill / save / quit. Yardsticks: the goals (one workbook
// under 5 s, three under 10 s) and a bare office start and quit, which no workbook can beat.
// Then the same three in one office (ResultWorkbookWriter: goal under 2 s together).
// Wall seconds on a shared machine vary with its load; the office's CPU seconds are shown too.
//   bench_workbook [rounds]      (default 3)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "data/mkdata/ResultLayout.h"
#include "data/mkdata/WorkbookTemplate.h"
#include "tables/CodeBase.h"
#include "tables/Table.h"
#include "tables/Util.h"
#include "workbook/Excel.h"
#include "workbook/ResultWorkbook.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double ChildCpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A group table with a row for every group of the template, every field filled.
void MakeGroupTable(const std::string& path, const std::vector<mkdata::TemplateGroup>& groups, unsigned seed) {
    std::vector<tables::FieldDef> defs;
    for (const mkdata::FieldSpec& s : mkdata::GroupTemplateFields()) defs.push_back({s.name, s.type, s.len, s.dec});
    if (!tables::Table::create(path, defs)) std::exit(1);
    DataHandle data = OpenData();
    TableHandle t = d4open(data, path);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> money(0.5, 80);
    for (const mkdata::TemplateGroup& g : groups) {
        d4appendBlank(t);
        replace(t, "mth", "1226");
        replace(t, "shipper", "ACME WIDGETS");
        replace(t, "service", g.service);
        replace(t, "products", g.products);
        replace(t, "zone", g.zone);
        for (const mkdata::FieldSpec& s : mkdata::GroupTemplateFields())
            if (s.type == 'N') dreplace(t, s.name, s.dec == 0 ? double(rng() % 5000 + 1) : money(rng));
    }
    d4close(t);
    const TagInfo tags[] = {{"group", "products+zone", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    CreateIndex(data, path.substr(0, path.size() - 4), tags);
    CloseData(data);
}

void Print(const char* what, const workbook::WorkbookTimes& t, double total) {
    std::printf("  %-22s total %6.2f s  start %5.2f  load %5.2f  fill %5.2f  save %5.2f  quit %5.2f  (%d rows, %d filled)\n",
                what, total, t.start, t.load, t.fill, t.save, t.quit, t.rows, t.filled);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    char tmpl[] = "/tmp/tsbids-bench-workbook-XXXXXX";
    const std::string dir = std::string(mkdtemp(tmpl)) + "/";
    const std::vector<mkdata::TemplateGroup> groups = mkdata::TemplateGroups(dir);
    const std::string templatePath = dir + "ResultTemplate.xls";
    auto t0 = Clock::now();
    mkdata::WriteResultTemplate(templatePath, groups);
    std::printf("template: %zu groups, made in %.2f s\n", groups.size(), Since(t0));
    for (const char* x : {"H", "M", "F"}) MakeGroupTable(dir + "BENCHRes" + x + "R1.dbf", groups, x[0]);

    DataHandle data = OpenData();
    std::vector<double> threeApart, threeShared, beyondStart;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        const double cpu0 = ChildCpu();
        t0 = Clock::now();
        { TExcel bare; }
        std::printf("  %-22s total %6.2f s  (office CPU %.2f s)\n", "bare start and quit", Since(t0), ChildCpu() - cpu0);

        workbook::WorkbookTimes one;
        double cpu1 = ChildCpu();
        t0 = Clock::now();
        workbook::WriteResultWorkbookFile(data, dir + "BENCHResHR1.dbf", templatePath, &one);
        const double oneTotal = Since(t0);
        Print("one workbook", one, oneTotal);
        std::printf("  %-22s office CPU %.2f s; goal < 5 s: %s\n", "", ChildCpu() - cpu1, oneTotal < 5 ? "met" : "missed");

        workbook::WorkbookTimes sum;
        cpu1 = ChildCpu();
        t0 = Clock::now();
        for (const char* x : {"H", "M", "F"}) {
            workbook::WorkbookTimes t;
            workbook::WriteResultWorkbookFile(data, dir + "BENCHRes" + x + "R1.dbf", templatePath, &t);
            sum.start += t.start, sum.load += t.load, sum.fill += t.fill, sum.save += t.save, sum.quit += t.quit;
            sum.rows += t.rows, sum.filled += t.filled;
        }
        const double threeTotal = Since(t0);
        Print("three workbooks (H,M,F)", sum, threeTotal);
        std::printf("  %-22s office CPU %.2f s; goal < 10 s: %s\n", "", ChildCpu() - cpu1, threeTotal < 10 ? "met" : "missed");
        threeApart.push_back(threeTotal);

        // The same three in one office (ResultWorkbookWriter), as post-processing makes them.
        workbook::WorkbookTimes shared;
        cpu1 = ChildCpu();
        t0 = Clock::now();
        {
            workbook::ResultWorkbookWriter writer;
            for (const char* x : {"H", "M", "F"}) {
                workbook::WorkbookTimes t;
                writer.Write(data, dir + "BENCHRes" + x + "R1.dbf", templatePath, &t);
                shared.start += t.start, shared.load += t.load, shared.fill += t.fill, shared.save += t.save;
                shared.rows += t.rows, shared.filled += t.filled;
            }
            const auto q = Clock::now();
            writer.End();
            shared.quit = Since(q);
        }
        const double sharedTotal = Since(t0);
        Print("three in one office", shared, sharedTotal);
        std::printf("  %-22s office CPU %.2f s; goal < 2 s: %s\n", "", ChildCpu() - cpu1, sharedTotal < 2 ? "met" : "missed");
        threeShared.push_back(sharedTotal);
        beyondStart.push_back(sharedTotal - shared.start);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::printf("medians of %d rounds: three workbooks, an office each %.2f s; in one office %.2f s "
                "(%.2f s of it beyond the office's start)\n",
                rounds, median(threeApart), median(threeShared), median(beyondStart));
    CloseData(data);
    fs::remove_all(dir);
    return 0;
}
