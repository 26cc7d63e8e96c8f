// The listing of delivered jobs against the tables the programs delivered, summed again by
// python3-dbfread; hand-spoilt copies for the jobs that cannot be shown whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "results/ResultsChart.h"
#include "results/ResultsListing.h"
#include "results/WorkbookTarget.h"
#include "tables/Table.h"
#include "tests/results/DeliveredJobs.h"
#include "tests/support/TestHome.h"

using namespace resultstest;
using results::DeliveredJob;
namespace fs = std::filesystem;

namespace {

struct Sums {
    long volume = 0;
    double revenue = 0, expense = 0;
    std::string month;
};

// Volume and the revenue and expense totals of a summary table, as Python reads them.
Sums PythonSums(const std::string& path) {
    const Ran r = RunCommand(
        "/usr/bin/python3 -c \"import dbfread,sys\n"
        "v=r=e=0; m=''\n"
        "for row in dbfread.DBF(sys.argv[1], lowernames=True):\n"
        "    v+=row['vol']; r+=row['revenue']*row['vol']; e+=row['expense']*row['vol']; m=m or row['mth']\n"
        "print(v, repr(r), repr(e), m)\" " + Quoted(path));
    std::istringstream in(r.out);
    Sums s;
    in >> s.volume >> s.revenue >> s.expense >> s.month;
    return s;
}

const DeliveredJob* Find(const std::vector<DeliveredJob>& jobs, const std::string& name) {
    for (const DeliveredJob& j : jobs)
        if (j.name == name) return &j;
    return nullptr;
}

}  // namespace

TEST(DeliveredJobs, FiguresEqualTheSummaryTablesNewestFirst) {
    const auto jobs = results::ListDeliveredJobs(Delivered().output);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].name, "BETA");
    EXPECT_EQ(jobs[1].name, "ACME");
    EXPECT_EQ(jobs[0].month, "0127");
    EXPECT_EQ(jobs[1].month, "1226");
    const std::map<std::string, std::string> models = {{"ACME", "HMF"}, {"BETA", "H"}};
    for (const DeliveredJob& job : jobs) {
        SCOPED_TRACE(job.name);
        EXPECT_EQ(job.note, "");
        EXPECT_TRUE(job.rawExport);
        std::string letters;
        for (const auto& m : job.models) {
            letters += m.model;
            SCOPED_TRACE(m.model);
            const Sums py = PythonSums(m.summaryPath);
            ASSERT_GT(py.volume, 0);
            EXPECT_TRUE(m.readable);
            EXPECT_EQ(m.volume, py.volume);
            EXPECT_NEAR(m.revenue, py.revenue, 1e-6 * py.revenue);
            EXPECT_NEAR(m.expense, py.expense, 1e-6 * py.expense);
            EXPECT_NEAR(m.profit, py.revenue - py.expense, 1e-6 * py.revenue);
            EXPECT_NEAR(m.opRatio, py.expense / py.revenue, 1e-9);
            EXPECT_EQ(m.workbookPath, Delivered().output + job.name + m.model + "R1.xls");
        }
        EXPECT_EQ(letters, models.at(job.name));
    }
}

TEST(DeliveredJobs, JobsThatCannotBeShownWholeAreListedWithANote) {
    OutputCopy copy;
    fs::remove(copy.output + "BETAHR1.xls");
    testsupport::WriteFile(copy.output + "ACMEM.dbf", "this is no table");
    testsupport::WriteFile(copy.output + "GAMMARaw.csv", "a raw export, no result tables\r\n");
    ASSERT_TRUE(tables::Table::create(copy.output + "DELTAF", {{"products", 'C', 6, 0}, {"zone", 'C', 3, 0}}));
    // A workbook or detail table alone is not a delivered job.
    fs::copy_file(copy.output + "ACMEHR1.xls", copy.output + "LONEHR1.xls");
    // A summary table cut short: fewer records than its header counts.
    const std::string whole = testsupport::ReadFile(copy.output + "ACMEF.dbf");
    testsupport::WriteFile(copy.output + "ACMEF.dbf", whole.substr(0, whole.size() * 2 / 3));
    const long wholeVolume = PythonSums(Delivered().output + "ACMEF.dbf").volume;

    const auto jobs = results::ListDeliveredJobs(copy.output);
    ASSERT_EQ(jobs.size(), 4u);
    const DeliveredJob* beta = Find(jobs, "BETA");
    ASSERT_TRUE(beta);
    ASSERT_EQ(beta->models.size(), 1u);
    EXPECT_TRUE(beta->models[0].readable);   // its figures still shown
    EXPECT_EQ(beta->models[0].workbookPath, "");
    EXPECT_EQ(beta->models[0].note, "no workbook");
    EXPECT_EQ(beta->note, "H: no workbook");

    const DeliveredJob* acme = Find(jobs, "ACME");
    ASSERT_TRUE(acme);
    ASSERT_EQ(acme->models.size(), 3u);
    EXPECT_TRUE(acme->models[0].readable);
    EXPECT_FALSE(acme->models[1].readable);
    EXPECT_EQ(acme->models[1].volume, 0);
    EXPECT_EQ(acme->models[1].note.rfind("summary table cannot be read", 0), 0u) << acme->models[1].note;
    // The records it holds are shown, and said to be part of the table.
    const results::ModelFigures& cut = acme->models[2];
    EXPECT_TRUE(cut.readable);
    EXPECT_GT(cut.volume, 0);
    EXPECT_LT(cut.volume, wholeVolume);
    EXPECT_EQ(cut.note.rfind("summary table read in part: ", 0), 0u) << cut.note;
    EXPECT_NE(cut.note.find("the header counts "), std::string::npos) << cut.note;
    EXPECT_EQ(acme->note.rfind("M: summary table cannot be read", 0), 0u) << acme->note;
    EXPECT_NE(acme->note.find("; F: summary table read in part: "), std::string::npos) << acme->note;

    const DeliveredJob* gamma = Find(jobs, "GAMMA");
    ASSERT_TRUE(gamma);
    EXPECT_TRUE(gamma->models.empty());
    EXPECT_EQ(gamma->note, "no result tables; no job record (delivered before records were kept)");

    const DeliveredJob* delta = Find(jobs, "DELTA");
    ASSERT_TRUE(delta);
    ASSERT_EQ(delta->models.size(), 1u);
    EXPECT_FALSE(delta->models[0].readable);
    EXPECT_EQ(delta->models[0].note, "summary table has no field vol; no workbook");
    EXPECT_FALSE(delta->rawExport);
}

// A folder that cannot be listed is an error, not a folder without jobs. (Tests run as root
// here, whom no permission stops.)
TEST(DeliveredJobs, AnOutputFolderThatCannotBeListedIsAnError) {
    OutputCopy copy;
    fs::create_symlink(copy.home + "/nowhere", copy.home + "/dangling");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {copy.home + "/TSBids.Ini/", "Not a directory"},   // a file on the way
        {copy.home + "/dangling/", "No such file or directory"},
    };
    for (const auto& [folder, reason] : cases) {
        SCOPED_TRACE(folder);
        std::string error = "left from before";
        EXPECT_TRUE(results::ListDeliveredJobs(folder, &error).empty());
        EXPECT_EQ(error, "the output folder " + folder + " cannot be read: " + reason);
    }
    std::string error = "left from before";
    EXPECT_EQ(results::ListDeliveredJobs(copy.output, &error).size(), 2u);
    EXPECT_EQ(error, "");
}

TEST(DeliveredJobs, GroupsAddUpToTheirModelPackagesFirstZonesByNumber) {
    const auto jobs = results::ListDeliveredJobs(Delivered().output);
    const DeliveredJob* acme = Find(jobs, "ACME");
    ASSERT_TRUE(acme);
    for (const auto& m : acme->models) {
        std::string error;
        const auto groups = results::ReadGroups(m.summaryPath, &error);
        ASSERT_TRUE(groups) << error;
        ASSERT_GT(groups->size(), 1u);
        long volume = 0;
        double revenue = 0, expense = 0;
        for (size_t i = 0; i < groups->size(); ++i) {
            const auto& g = (*groups)[i];
            volume += g.volume;
            revenue += g.revenue;
            expense += g.expense;
            EXPECT_NEAR(g.opRatio, results::OperatingRatio(g.revenue, g.expense), 1e-12);
            EXPECT_FALSE(g.service.empty()) << g.products << g.zone;
            if (i == 0) continue;
            const auto& p = (*groups)[i - 1];
            EXPECT_TRUE(p.products == "PKG" || g.products == "LTR") << p.products << " before " << g.products;
            if (p.products == g.products) {
                EXPECT_LT(std::stol(p.zone), std::stol(g.zone));
            }
        }
        EXPECT_EQ(volume, m.volume);
        EXPECT_NEAR(revenue, m.revenue, 1e-9 * m.revenue);
        EXPECT_NEAR(expense, m.expense, 1e-9 * m.expense);
    }
    std::string error;
    EXPECT_FALSE(results::ReadGroups(Delivered().output + "NOSUCHH.dbf", &error));
    EXPECT_NE(error, "");
}

TEST(WorkbookTarget, IsTheSummarySheetsTargetAsPythonReadsIt) {
    const std::string workbook = Delivered().output + "ACMEHR1.xls";
    const Ran py = RunCommand("/usr/bin/python3 -c \"import xlrd,sys\n"
                              "s=xlrd.open_workbook(sys.argv[1]).sheet_by_name('Summary')\n"
                              "print(s.cell_value(2,0)); print(repr(s.cell_value(2,1)))\" " + Quoted(workbook));
    ASSERT_EQ(py.out.rfind("Target operating ratio\n", 0), 0u) << py.out << py.err;
    const double expected = std::stod(py.out.substr(py.out.find('\n') + 1));
    const auto target = results::WorkbookTargetRatio(workbook);
    ASSERT_TRUE(target);
    EXPECT_DOUBLE_EQ(*target, expected);
    EXPECT_EQ(results::WorkbookTargetRatio(Delivered().home + "/ResultTemplate.xls"), target);

    // What is no workbook gives no target, whole or cut short.
    OutputCopy copy;
    const std::string bytes = testsupport::ReadFile(workbook);
    const std::vector<std::pair<std::string, std::string>> spoilt = {
        {"table.xls", testsupport::ReadFile(Delivered().output + "ACMEH.dbf")},
        {"empty.xls", ""},
        {"header.xls", bytes.substr(0, 512)},
        {"half.xls", bytes.substr(0, bytes.size() / 2)},
    };
    for (const auto& [name, content] : spoilt) {
        testsupport::WriteFile(copy.home + "/" + name, content);
        EXPECT_FALSE(results::WorkbookTargetRatio(copy.home + "/" + name)) << name;
    }
    // Bytes overwritten anywhere are read without a fault (a target may still be found).
    for (size_t at = 0; at < bytes.size(); at += 997) {
        std::string broken = bytes;
        for (size_t i = at; i < std::min(bytes.size(), at + 64); ++i) broken[i] = static_cast<char>(0xFF - i % 7);
        testsupport::WriteFile(copy.home + "/broken.xls", broken);
        (void)results::WorkbookTargetRatio(copy.home + "/broken.xls");
    }
}

namespace {

void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A compound file of 512-byte sectors, all zero after its header: fatCount FAT sectors, all
// said to be sector 0, the DIFAT chain from difat; next[k] is the DIFAT link kept in sector k.
std::string CompoundFile(size_t sectors, uint32_t fatCount, uint32_t difat,
                         const std::map<uint32_t, uint32_t>& next) {
    std::string b(512 * (1 + sectors), '\0');
    b.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    b[0x1E] = 9;   // 512-byte sectors
    b[0x20] = 6;   // 64-byte mini sectors
    Put32(b, 0x2C, fatCount);
    Put32(b, 0x38, 4096);
    Put32(b, 0x3C, 0xFFFFFFFE);
    Put32(b, 0x44, difat);
    for (const auto& [sector, link] : next) Put32(b, 512 * (1 + sector) + 508, link);
    return b;
}

// What the reader of the target holds is bounded by the file, not by what its header says:
// each crafted file is read in a child whose address space has 256 MB to spare.
bool NoTargetInBoundedMemory(const std::string& path, std::string& why) {
    const pid_t child = ::fork();
    if (child == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_AS, &r);
        int status = 0;
        try {
            if (results::WorkbookTargetRatio(path)) status = 1;
        } catch (...) {
            status = 2;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = !WIFEXITED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
          : WEXITSTATUS(status) == 1 ? "a target was read" : "an exception (out of memory)";
    return false;
}

}  // namespace

TEST(WorkbookTarget, CraftedHeadersReadAsNoTargetInBoundedMemory) {
    OutputCopy scratch;
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t size = 0;   // above the bytes: the file is made that long (sparse)
    };
    const std::vector<Case> cases = {
        // 4 G FAT sectors said, the DIFAT sector its own successor: one sector's FAT pushed
        // again and again.
        {"fat-count-beyond-the-file.xls", CompoundFile(1, 0xFFFFFFFF, 0, {{0, 0}})},
        {"difat-loop.xls", CompoundFile(300, 300, 1, {{1, 2}, {2, 1}})},
        {"difat-beyond-the-file.xls", CompoundFile(300, 300, 1, {{1, 5000}})},
        {"larger-than-a-workbook.xls", CompoundFile(1, 1, 0xFFFFFFFE, {}), uint64_t(300) << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.home + "/" + c.name;
        testsupport::WriteFile(path, c.bytes);
        if (c.size) fs::resize_file(path, c.size);
        std::string why;
        EXPECT_TRUE(NoTargetInBoundedMemory(path, why)) << why;
    }
}

namespace {

std::vector<TServiceRec> ServicesOf(const std::string& dataDir) {
    std::vector<TServiceRec> services;
    auto t = tables::Table::open(dataDir + "TSServices");
    if (!t) return services;
    for (int rc = t->top(); rc == 0; rc = t->skip(1)) {
        TServiceRec s;
        s.szone = static_cast<int32_t>(t->field("szone")->integer());
        s.ezone = static_cast<int32_t>(t->field("ezone")->integer());
        s.letter = t->field("letter")->logical();
        s.market = t->field("market")->text();
        services.push_back(s);
    }
    return services;
}

}  // namespace

// The chart's ratio of a lane and product is the expense over the revenue of the summary rows
// whose zone the services table gives that destination class, as Python works it out.
TEST(ResultsChart, RatiosByLaneAndProductAsPythonSumsThem) {
    const std::string data = Delivered().home + "/Data/";
    const auto services = ServicesOf(data);
    ASSERT_FALSE(services.empty());
    const auto jobs = results::ListDeliveredJobs(Delivered().output);
    const DeliveredJob* acme = Find(jobs, "ACME");
    ASSERT_TRUE(acme);
    const results::JobChart chart = results::ChartOfJob(*acme, services, Delivered().home + "/ResultTemplate.xls");
    EXPECT_EQ(chart.note, "");
    ASSERT_TRUE(chart.target);
    EXPECT_DOUBLE_EQ(*chart.target, 0.92);
    ASSERT_EQ(chart.series.size(), 3u);

    const char* script =
        "import dbfread,sys\n"
        "svc=list(dbfread.DBF(sys.argv[1], lowernames=True))\n"
        "names={'D':'CA','S':'US','I':'Intl'}\n"
        "order={'CA':0,'US':1,'Intl':2,'Other':3}\n"
        "for path in sys.argv[2:]:\n"
        "    sums={}\n"
        "    for r in dbfread.DBF(path, lowernames=True):\n"
        "        if r['vol']<=0: continue\n"
        "        letter=r['products'].strip()=='LTR'\n"
        "        lane='Other'\n"
        "        z=int(r['zone'])\n"
        "        for s in svc:\n"
        "            if bool(s['letter'])==letter and s['szone']<=z<=s['ezone']:\n"
        "                lane=names.get(s['market'],'Other'); break\n"
        "        k=(order[lane], letter, lane+' '+r['products'].strip())\n"
        "        a=sums.setdefault(k,[0.0,0.0]); a[0]+=r['revenue']*r['vol']; a[1]+=r['expense']*r['vol']\n"
        "    print(' '.join('%s=%.9f' % (k[2].replace(' ','_'), (e/v if v else 0)) for k,(v,e) in sorted(sums.items())))\n";
    std::string args;
    for (const auto& m : acme->models) args += " " + Quoted(m.summaryPath);
    OutputCopy scratch;
    testsupport::WriteFile(scratch.home + "/lanes.py", script);
    const Ran py = RunCommand("/usr/bin/python3 " + Quoted(scratch.home + "/lanes.py") + " " + Quoted(data + "TSServices.dbf") + args);
    std::istringstream lines(py.out);
    for (const results::ChartSeries& s : chart.series) {
        SCOPED_TRACE(s.model);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << py.err;
        std::ostringstream ours;
        ours.setf(std::ios::fixed);
        ours.precision(9);
        for (size_t i = 0; i < chart.categories.size(); ++i) {
            std::string label = chart.categories[i];
            std::replace(label.begin(), label.end(), ' ', '_');
            ours << (i ? " " : "") << label << "=" << s.ratios[i];
        }
        EXPECT_EQ(ours.str(), line);
    }
    EXPECT_GE(chart.categories.size(), 4u);   // the generated bid ships to several lanes
}
