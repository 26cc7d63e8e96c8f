// The whole pipeline through the programs a user runs: a generated bid uploaded into the input
// folder of an installation, `tsbids --once`, the cost-model program vt2bidui and LibreOffice
// for the workbooks; the deliverables are read back with Python's csv module and dbfread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/CostPassword.h"
#include "util/Ini.h"
#include "tests/pipeline/SmallInstallation.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

// The installation: laid out by ctest's fixture (PIPELINE_INSTALLATION), else once here.
std::string& Installation() {
    static std::string dir;
    return dir;
}

using pipelinetest::Figures;
using pipelinetest::FiguresOf;
using pipelinetest::Output;

int Run(const std::string& command) { return std::system(command.c_str()); }

std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Every log file's text, in day order (the log lies below the folder tsbids runs in).
std::string LogText(const std::string& home) {
    std::string text;
    for (int day = 1; day <= 7; ++day) text += ReadFile(home + "/log/TSBids" + std::to_string(day) + ".log");
    return text;
}

class PipelineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* dir = std::getenv("PIPELINE_INSTALLATION")) {
            Installation() = dir;   // its password key lies in its own folder
            ::setenv("XDG_CONFIG_HOME", (Installation() + "/config").c_str(), 1);
            return;
        }
        char tmpl[] = "/tmp/tsbids-pipeline-XXXXXX";
        own_ = ::mkdtemp(tmpl);
        Installation() = own_ + "/installation";
        ::setenv("XDG_CONFIG_HOME", (Installation() + "/config").c_str(), 1);
        ASSERT_EQ(Run("sh " INSTALL_SH " " MKDATA " " + Installation()), 0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!own_.empty()) fs::remove_all(own_, ec);
    }

private:
    std::string own_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PipelineEnvironment);

// One job of 300 generated lines for a cost-model letter; what it left behind.
struct JobRun {
    std::string base;          // the bid's base name
    std::set<std::string> delivered;   // files new in the output folder
    std::string log;           // the log lines the run wrote
    int status = -1;
};

JobRun RunJob(const std::string& base, char letter, int seed, long lines, char consolidation = 'D') {
    const std::string home = Installation();
    JobRun job;
    job.base = base;
    const std::string job_file = home + "/input/" + base + "_1226_" + consolidation + letter + "R.TXT";
    const std::string staged = home + "/" + base + ".staged";
    EXPECT_EQ(Run(std::string(MKBID) + " --lines " + std::to_string(lines) + " --seed " + std::to_string(seed) +
                  " --out '" + staged + "' >/dev/null"),
              0);
    fs::rename(staged, job_file);   // arrives whole, as an upload does
    const auto before = FilesIn(home + "/output");
    const std::string logBefore = LogText(home);
    job.status = Run("cd '" + home + "' && " + std::string(TSBIDS) + " --once --home '" + home + "' >/dev/null 2>&1");
    for (const std::string& name : FilesIn(home + "/output"))
        if (!before.count(name)) job.delivered.insert(name);
    const std::string logAfter = LogText(home);
    job.log = logAfter.size() >= logBefore.size() ? logAfter.substr(logBefore.size()) : logAfter;
    return job;
}

std::vector<std::string> LinesWith(const std::string& text, const std::vector<std::string>& words) {
    std::vector<std::string> hits;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (const std::string& w : words)
            if (line.find(w) != std::string::npos) {
                hits.push_back(line);
                break;
            }
    return hits;
}

struct LetterCase {
    char letter;
    const char* models;   // model letters that get deliverables
};

void PrintTo(const LetterCase& c, std::ostream* os) { *os << c.letter; }

class PipelineByLetter : public ::testing::TestWithParam<LetterCase> {};

TEST_P(PipelineByLetter, DeliversTheModelsOfTheLetterWithFiguresThatAgree) {
    const LetterCase c = GetParam();
    const long lines = 300;
    const std::string base = std::string("E2E") + c.letter;
    const JobRun job = RunJob(base, c.letter, 40 + c.letter, lines);
    ASSERT_EQ(job.status, 0) << job.log;

    // The job record and the compact pricing figures go out with the tables and workbooks.
    std::set<std::string> expected{base + "Raw.csv", base + ".job.json"};
    for (const char* m = c.models; *m; ++m) {
        expected.insert(base + *m + ".dbf");
        expected.insert(base + *m + "I.dbf");
        expected.insert(base + *m + "R1.xls");
    }
    EXPECT_EQ(job.delivered, expected);
    EXPECT_EQ(LinesWith(job.log, {"ERROR", "EXCEPTION", "Exception"}), std::vector<std::string>{}) << job.log;
    EXPECT_EQ(LinesWith(job.log, {"Post Process Complete"}).size(), 1u) << job.log;
    EXPECT_FALSE(fs::exists(Installation() + "/input/" + base + "_1226_D" + c.letter + "R.TXT"));

    const std::string out = Installation() + "/output/";
    const Figures raw = FiguresOf(out + base + "Raw.csv");
    EXPECT_EQ(raw.rows, lines);
    for (const char* m = c.models; *m; ++m) {
        SCOPED_TRACE(std::string("model ") + *m);
        const Figures detail = FiguresOf(out + base + *m + "I.dbf");
        const Figures summary = FiguresOf(out + base + *m + ".dbf");
        // One detail row per shipment line and model, its pieces those of the raw export.
        EXPECT_EQ(detail.rows, lines);
        EXPECT_DOUBLE_EQ(detail.vol, raw.vol);
        EXPECT_GT(summary.rows, 0);
        EXPECT_DOUBLE_EQ(summary.vol, detail.vol);
        // A single model's raw rows carry that model's revenue (two decimals in the export).
        if (std::string(c.models).size() == 1) {
            EXPECT_NEAR(detail.revenue, raw.revenue, 0.005 * lines);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Letters, PipelineByLetter,
                         ::testing::Values(LetterCase{'H', "H"}, LetterCase{'M', "M"}, LetterCase{'F', "F"},
                                           LetterCase{'A', "HMF"}),
                         [](const auto& p) { return std::string(1, p.param.letter); });

// The economics the installation's tariff, unit costs and account discount are set for, on
// the demo's bid (scripts/demo.sh: 2,000 lines, seed 1), from its detail table.
TEST(PipelineEconomics, TheDemoBidFallsInsideTheCalibrationGoals) {
    const JobRun job = RunJob("ECON", 'H', 1, 2000);
    ASSERT_EQ(job.status, 0) << job.log;
    struct Ratio { double tariff = -1, net = -1, gross = 0, revenue = 0; };
    std::map<std::string, Ratio> ratios;
    std::istringstream in(Output("/usr/bin/python3 " FIGURES_PY " --ratios '" + Installation() +
                                 "/output/ECONHI.dbf'"));
    std::string name;
    double expense;
    for (Ratio r; in >> name >> r.tariff >> r.net >> r.gross >> r.revenue >> expense;) ratios[name] = r;
    ASSERT_EQ(ratios.size(), 6u);

    // At the tariff: the whole bid and its packages well in profit, no lane or product at a loss.
    for (const char* n : {"ALL", "PKG"}) {
        EXPECT_GE(ratios[n].tariff, 0.55) << n;
        EXPECT_LE(ratios[n].tariff, 0.80) << n;
    }
    for (const char* n : {"LTR", "PKG", "DOM", "TB", "WW"}) EXPECT_LT(ratios[n].tariff, 1.0) << n;
    // The account pays less than the tariff, and the price change to reach an operating ratio
    // of 0.92 is a few percent either way.
    EXPECT_LT(ratios["ALL"].revenue, 0.9 * ratios["ALL"].gross);
    EXPECT_GE(ratios["ALL"].net, 0.85);
    EXPECT_LE(ratios["ALL"].net, 1.0);
}

TEST(PipelineSecrets, CostModelPasswordIsInNoLogNorInTheSettingsInClear) {
    const std::string home = Installation();
    const JobRun job = RunJob("E2EPW", 'M', 7, 20);
    ASSERT_EQ(job.status, 0) << job.log;
    const std::string password = costpw::Load(home + "/TSBids.Ini");
    ASSERT_EQ(password.size(), 8u);
    const std::string costLog = ReadFile(home + "/TS/VTOut/vt2bidui.log");
    EXPECT_FALSE(costLog.empty());
    for (const auto& [what, text] : std::vector<std::pair<std::string, std::string>>{
             {"log", LogText(home)}, {"TSBids.Ini", ReadFile(home + "/TSBids.Ini")}, {"vt2bidui.log", costLog}})
        EXPECT_EQ(text.find(password), std::string::npos) << what;
}

// Every record of a table, as dbfread gives them, one per line.
std::string Records(const std::string& path) {
    return Output("/usr/bin/python3 -c 'import sys; from dbfread import DBF\n"
                  "for r in DBF(sys.argv[1], encoding=\"cp1252\", ignore_missing_memofile=True): print(dict(r))' '" +
                  path + "'");
}

// Reads every process's command line, over and over, until told to stop.
class CommandLinePoller {
public:
    explicit CommandLinePoller(std::string secret) : secret_(std::move(secret)), thread_([this] { poll(); }) {}
    ~CommandLinePoller() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long sightings() const { return sightings_; }   // command lines of the cost-model program seen
    long leaks() const { return leaks_; }           // of them, holding the password
    long rounds() const { return rounds_; }

private:
    void poll() {
        std::vector<char> buf(1 << 16);
        while (!stop_) {
            for (const auto& e : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
                const std::string name = e.path().filename().string();
                if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
                const int fd = ::open((e.path().string() + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                ::close(fd);
                if (n <= 0) continue;
                const std::string cmdline(buf.data(), static_cast<size_t>(n));
                if (cmdline.find("vt2bidui") == std::string::npos || cmdline.find("vt_local") == std::string::npos)
                    continue;
                ++sightings_;
                if (cmdline.find(secret_) != std::string::npos) ++leaks_;
            }
            ++rounds_;
        }
    }
    std::string secret_;
    std::atomic<bool> stop_{false};
    std::atomic<long> sightings_{0}, leaks_{0}, rounds_{0};
    std::thread thread_;
};

// The settings file changed for one test, and put back as it was.
class SettingsChange {
public:
    explicit SettingsChange(std::string path) : path_(std::move(path)), saved_(ReadFile(path_)) {}
    ~SettingsChange() { std::ofstream(path_, std::ios::binary | std::ios::trunc) << saved_; }
    void set(const std::string& section, const std::string& key, const std::string& value) {
        IniFile ini;
        std::string why;
        ASSERT_NE(ini.Load(path_, why), IniFile::LoadResult::Unreadable) << why;
        ASSERT_TRUE(ini.WriteString(section, key, value));
        ASSERT_TRUE(ini.Save(path_, why)) << why;
    }

private:
    std::string path_, saved_;
};

// A job named in Latin-1 bytes, as shares written from other systems have them: every
// deliverable, the workbook included, reaches the output folder under its own bytes.
TEST(PipelineNames, JobNamedInLatin1IsDeliveredWhole) {
    const std::string base = "CAF\xC9";
    const JobRun job = RunJob(base, 'H', 5, 40, 'N');
    ASSERT_EQ(job.status, 0) << job.log;
    EXPECT_EQ(job.delivered, (std::set<std::string>{base + "Raw.csv", base + "H.dbf", base + "HI.dbf", base + "HR1.xls",
                                                  base + ".job.json"}));
    EXPECT_EQ(LinesWith(job.log, {"ERROR", "EXCEPTION", "Exception"}), std::vector<std::string>{}) << job.log;
    for (const std::string& name : FilesIn(Installation() + "/TS/BidResults"))
        EXPECT_EQ(name.find(base), std::string::npos) << name << " stayed behind";
}

// A bid already rated elsewhere (not rated here, its charges given) with lines in zones outside
// the catalogue: the workbook's "All" revenue is the summary table's.
TEST(PipelineTotals, WorkbookAllIsTheSummaryTablesWithZonesOutsideTheCatalogue) {
    const std::string home = Installation();
    const std::string staged = home + "/OUTZ.staged", bid = home + "/OUTZ.bid";
    ASSERT_EQ(::Run(std::string(MKBID) + " --lines 60 --seed 3 --out '" + bid + "' >/dev/null"), 0);
    // Every line a charge; every third one zone 45, which no service has.
    ASSERT_EQ(::Run("/usr/bin/python3 -c 'import csv, sys\n"
                  "rows = list(csv.reader(open(sys.argv[1], newline=\"\")))\n"
                  "for i, r in enumerate(rows[1:]):\n"
                  "    r[6] = \"%.2f\" % (10 + i)\n"
                  "    r[5] = \"45\" if i % 3 == 0 else r[5]\n"
                  "csv.writer(open(sys.argv[2], \"w\", newline=\"\"), lineterminator=\"\\r\\n\").writerows(rows)' '" +
                  bid + "' '" + staged + "'"),
              0);
    fs::remove(bid);
    fs::rename(staged, home + "/input/OUTZ_1226_DHN.TXT");
    ASSERT_EQ(::Run("cd '" + home + "' && " + std::string(TSBIDS) + " --once --home '" + home + "' >/dev/null 2>&1"), 0);
    const std::string out = home + "/output/";
    const std::string figures = Output(
        "/usr/bin/python3 -c 'import sys, xlrd\nfrom dbfread import DBF\n"
        "rows = list(DBF(sys.argv[1], encoding=\"cp1252\"))\n"
        "print(\"%.4f\" % sum(r[\"REVENUE\"] * r[\"VOL\"] for r in rows), any(r[\"ZONE\"] == \"45\" for r in rows))\n"
        "print(\"%.4f\" % xlrd.open_workbook(sys.argv[2]).sheet_by_index(0).cell_value(5, 2))' '" +
        out + "OUTZH.dbf' '" + out + "OUTZHR1.xls'");
    std::istringstream in(figures);
    std::string table, outside, all;
    in >> table >> outside >> all;
    EXPECT_EQ(outside, "True") << figures;
    EXPECT_NE(table, "0.0000") << figures;
    EXPECT_EQ(all, table) << figures;
}

// A job of many parts, watched by a process-listing poller: with the installation's
// PasswordVia=stdin no command line ever holds the password, and the figures are those of a
// run that hands it over as an argument.
TEST(PipelineSecrets, NoCommandLineShowsThePasswordAndTheFiguresStay) {
    const std::string home = Installation();
    ASSERT_NE(ReadFile(home + "/TSBids.Ini").find("PasswordVia=stdin"), std::string::npos);
    const std::string password = costpw::Load(home + "/TSBids.Ini");
    ASSERT_FALSE(password.empty());
    SettingsChange settings(home + "/TSBids.Ini");
    settings.set("Settings", "Vantor MaxInput", "25");   // 300 lines: a dozen parts

    CommandLinePoller poller(password);
    const JobRun viaStdin = RunJob("E2EST", 'M', 11, 300);
    poller.stop();
    ASSERT_EQ(viaStdin.status, 0) << viaStdin.log;
    EXPECT_GE(LinesWith(viaStdin.log, {"VANTOR Done"}).size(), 10u) << viaStdin.log;
    EXPECT_GT(poller.sightings(), 0) << "the poller never saw the program (" << poller.rounds() << " rounds)";
    EXPECT_EQ(poller.leaks(), 0) << "of " << poller.sightings() << " command lines seen";

    settings.set("CostModel", "PasswordVia", "argument");
    const JobRun viaArgument = RunJob("E2EAR", 'M', 11, 300);
    ASSERT_EQ(viaArgument.status, 0) << viaArgument.log;
    EXPECT_EQ(LinesWith(viaArgument.log, {"ERROR"}), std::vector<std::string>{}) << viaArgument.log;
    const std::string out = home + "/output/";
    for (const char* table : {"M.dbf", "MI.dbf"}) {
        SCOPED_TRACE(table);
        const std::string a = Records(out + "E2EST" + table), b = Records(out + "E2EAR" + table);
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b);
    }
}

}  // namespace
