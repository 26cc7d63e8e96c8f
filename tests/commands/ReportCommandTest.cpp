// `tsbids report` and the command line, run as the program itself; CSV and JSON read back by
// Python's csv and json modules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "commands/ReportCommand.h"
#include "results/ResultsListing.h"
#include "tests/results/DeliveredJobs.h"
#include "tests/support/TestHome.h"

using namespace resultstest;

namespace {

// Runs the built program with --home set to the quoted home and appends args to the shell command
// unquoted, so args may hold pipes and redirections.
Ran Tsbids(const std::string& home, const std::string& args) {
    return RunCommand(std::string(TSBIDS) + " --home " + Quoted(home) + " " + args);
}

// Splits on newlines. A trailing newline gives no empty last element, because getline stops at the
// end of the input.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The rows as "job model volume revenue expense profit op_ratio workbook" lines.
std::string Expected(const std::vector<results::DeliveredJob>& jobs) {
    std::ostringstream out;
    // Twelve significant digits instead of the default six, for any floating figure written below.
    out.precision(12);
    // Money figures become whole hundredths through llround(x*100) and the ratio becomes
    // ten-thousandths, as the Python checks do with round. Float formatting in the report then
    // cannot cause a mismatch: a revenue of 1234.5 is written as 123450.
    for (const auto& j : jobs)
        for (const auto& m : j.models)
            out << j.name << " " << j.month << " " << m.model << " " << m.volume << " "
                << std::llround(m.revenue * 100) << " " << std::llround(m.expense * 100) << " "
                << std::llround(m.profit * 100) << " " << std::llround(m.opRatio * 10000) << "\n";
    return out.str();
}

}  // namespace

TEST(ReportCommand, CsvAndJsonReadBackByPythonGiveTheListingsFigures) {
    const std::string home = Delivered().home;
    // The listing read directly from the delivered output is the reference. The program's CSV and
    // JSON, parsed by Python, must print exactly these lines.
    const std::string expected = Expected(results::ListDeliveredJobs(Delivered().output));
    // An empty listing would let both comparisons pass with nothing checked.
    ASSERT_NE(expected, "");

    // The whole pipeline runs in one shell. The \n inside the C++ string becomes a real newline
    // inside the double-quoted -c script, so its loop lies on separate lines.
    const Ran csv = Tsbids(home, "report --csv | /usr/bin/python3 -c \"import csv,sys\n"
                                 "for r in csv.DictReader(sys.stdin):\n"
                                 "    print(r['job'], r['month'], r['model'], r['volume'], round(float(r['revenue'])*100),"
                                 " round(float(r['expense'])*100), round(float(r['profit'])*100),"
                                 " round(float(r['op_ratio'])*10000))\"");
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, expected);

    const Ran json = Tsbids(home, "report --json | /usr/bin/python3 -c \"import json,sys\n"
                                  "for j in json.load(sys.stdin):\n"
                                  "    for m in j['models']:\n"
                                  "        print(j['job'], j['month'], m['model'], m['volume'], round(m['revenue']*100),"
                                  " round(m['expense']*100), round(m['profit']*100), round(m['op_ratio']*10000))\"");
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, expected);
}

TEST(ReportCommand, NotesAndOddNamesSurviveCsvAndJson) {
    OutputCopy copy;
    // With BETAHR1.xls removed, BETA's model H has no workbook, which gives the "no workbook"
    // notes expected below.
    std::filesystem::remove(copy.output + "BETAHR1.xls");
    // A name with a comma, a quote and a byte that is no UTF-8.
    testsupport::WriteFile(copy.output + "O\"NEIL, \xC9TUDERaw.csv", "");
    const char* check =
        "import csv,json,sys\n"
        "rows=list(csv.DictReader(open(sys.argv[1], newline='', encoding='latin-1')))\n"
        "jobs=json.load(open(sys.argv[2], encoding='utf-8'))\n"
        "print([(r['job'],r['model'],r['workbook'],r['note']) for r in rows if r['job']!='ACME'])\n"
        "print([(j['job'],j['note'],[(m['model'],m['workbook'],m['note']) for m in j['models']]) for j in jobs if j['job']!='ACME'])\n";
    // The script opens the CSV as Latin-1 and the JSON as UTF-8, then prints every job except
    // ACME: the CSV rows on the first line and the JSON jobs on the second.
    testsupport::WriteFile(copy.home + "/check.py", check);
    ASSERT_EQ(Tsbids(copy.home, "report --csv >" + Quoted(copy.home + "/r.csv")).status, 0);
    ASSERT_EQ(Tsbids(copy.home, "report --json >" + Quoted(copy.home + "/r.json")).status, 0);
    const Ran py = RunCommand("/usr/bin/python3 " + Quoted(copy.home + "/check.py") + " " + Quoted(copy.home + "/r.csv") +
                              " " + Quoted(copy.home + "/r.json"));
    const std::vector<std::string> lines = Lines(py.out);
    ASSERT_EQ(lines.size(), 2u) << py.out << py.err;
    // The hand-made job is the newest.
    EXPECT_EQ(lines[0], "[('O\"NEIL, \xC3\x89TUDE', '', '', 'no result tables; no job record (delivered before records were kept)'), ('BETA', 'H', '', 'no workbook')]");
    EXPECT_EQ(lines[1], "[('O\"NEIL, \xC3\x89TUDE', 'no result tables; no job record (delivered before records were kept)', []), "
                        "('BETA', 'H: no workbook', [('H', '', 'no workbook')])]");
}

// Names that are UTF-8 as strict decoders take it pass as they are, others as Latin-1: the
// JSON is read from its bytes by Python, whose decoder is strict.
TEST(ReportCommand, JsonIsUtf8ForAnyBytesOfANameAsPythonReadsIt) {
    const std::vector<std::string> names = {
        "\xC3\x89TUDE", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xC9TUDE",
        "\xC0\x80",          // overlong
        "\xE0\x80\x80",      // overlong
        "\xED\xA0\x80",      // a surrogate
        "\xF0\x8F\xBF\xBF",  // overlong
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80", "\xF7\xBF\xBF\xBF", "\xC3",
    };
    std::vector<results::DeliveredJob> jobs;
    std::string hex;
    // Each name is wrapped as A…Z and its bytes are written as hex, so Python can rebuild the
    // exact bytes. A strict UTF-8 decode with a Latin-1 fallback then decides what the JSON must
    // hold.
    for (const std::string& n : names) {
        results::DeliveredJob j;
        j.name = "A" + n + "Z";
        j.note = n;
        jobs.push_back(j);
        for (unsigned char c : j.name) {
            // Two hex digits plus the terminating NUL fill the 3-byte buffer. The space after each
            // name lets split() yield one entry per job, in the same order as the JSON array, for
            // zip.
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        hex += " ";
    }
    OutputCopy scratch;
    // FormatReport is called in-process here instead of through the command line, so the names
    // need no file in an output folder.
    testsupport::WriteFile(scratch.home + "/r.json", FormatReport(jobs, ReportFormat::Json));
    testsupport::WriteFile(scratch.home + "/names", hex);
    const char* check =
        "import json,sys\n"
        "jobs=json.loads(open(sys.argv[1],'rb').read())\n"
        "for j,h in zip(jobs, open(sys.argv[2]).read().split()):\n"
        "    b=bytes.fromhex(h)\n"
        "    try: want=b.decode('utf-8')\n"
        "    except UnicodeDecodeError: want=b.decode('latin-1')\n"
        "    print('ok' if j['job']==want and j['note']==want[1:-1] else 'wrong: %r for %r' % (j['job'], b))\n";
    testsupport::WriteFile(scratch.home + "/check.py", check);
    const Ran py = RunCommand("/usr/bin/python3 " + Quoted(scratch.home + "/check.py") + " " +
                              Quoted(scratch.home + "/r.json") + " " + Quoted(scratch.home + "/names"));
    const std::vector<std::string> lines = Lines(py.out);
    // One "ok" is expected per name.
    EXPECT_EQ(lines, std::vector<std::string>(names.size(), "ok")) << py.out << py.err;
}

TEST(ReportCommand, TableColumnsLineUp) {
    const Ran r = Tsbids(Delivered().home, "report");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // The Delivered fixture holds ACME with three models and BETA with one, and BETA's row comes
    // first because it is the newer job.
    ASSERT_EQ(lines.size(), 5u) << r.out;   // the head, ACME's three models, BETA's one
    EXPECT_EQ(lines[1].rfind("BETA  0127   H", 0), 0u) << r.out;
    // Figures are right-aligned under their heads, the job's other columns left-aligned.
    for (const char* head : {"Volume", "Revenue", "Expense", "Profit", "Op ratio"}) {
        // end is the column just past the head's last character. A right-aligned figure ends at
        // end-1, so each row needs a non-space there and a space at end. If "Volume" starts at
        // column 20, end is 26: a digit at 25, a space at 26.
        const size_t end = lines[0].find(head) + std::string(head).size();
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_NE(lines[i][end - 1], ' ') << head << ": " << lines[i];
            EXPECT_EQ(lines[i][end], ' ') << head << ": " << lines[i];
        }
    }
    // Each row's Delivered column must start with "20" directly under the head.
    const size_t delivered = lines[0].find("Delivered");
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(delivered, 2), "20") << lines[i];
}

TEST(ReportCommand, ExitStatusSaysWhatWentWrong) {
    OutputCopy copy;
    // An empty GAMMARaw.csv makes GAMMA a delivered job with no results and the newest of the
    // three.
    testsupport::WriteFile(copy.output + "GAMMARaw.csv", "");
    struct Case {
        std::string args;
        int status;
        std::vector<std::string> shown;   // jobs on standard output
    };
    const std::vector<Case> cases = {
        {"report", 0, {"GAMMA", "BETA", "ACME"}},   // newest first: GAMMA was made here
        {"report acme", 0, {"ACME"}},               // names without regard to case
        {"report BETA NOPE", 1, {"BETA"}},          // the others are still shown
        {"report GAMMA", 1, {"GAMMA"}},             // delivered, but without results
        {"report --xml", 2, {}},
        {"report --csv --json", 2, {}},
        {"report -- ACME", 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = Tsbids(copy.home, c.args);
        // The missing and unreadable output folders are tried only once, alongside the plain
        // report case.
        if (c.args == "report") {
            // The same where the settings name an output folder that is not there.
            std::filesystem::create_directories(copy.home + "/gone");
            testsupport::WriteFile(copy.home + "/gone/TSBids.Ini", "[Settings]\r\nOutputDir=" + copy.home + "/gone/output\\\r\n");
            const Ran none = Tsbids(copy.home + "/gone", c.args);
            EXPECT_EQ(none.status, 1) << none.out;
            EXPECT_NE(none.err.find("does not exist"), std::string::npos) << none.err;
            // And where it is there but cannot be listed: no permission, which root is given
            // by its capabilities, so they are dropped.
            std::filesystem::create_directories(copy.home + "/locked/output");
            // With no permissions the folder cannot be listed by a normal user. Root would pass
            // through its DAC capabilities, so when the effective uid is 0, setpriv removes
            // dac_override and dac_read_search from the bounding set.
            std::filesystem::permissions(copy.home + "/locked/output", std::filesystem::perms::none);
            testsupport::WriteFile(copy.home + "/locked/TSBids.Ini", "[Settings]\r\nOutputDir=" + copy.home + "/locked/output\r\n");
            const Ran locked = RunCommand(std::string(::geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "") +
                                          TSBIDS + " --home " + Quoted(copy.home + "/locked") + " " + c.args);
            EXPECT_EQ(locked.status, 1) << locked.out;
            EXPECT_EQ(locked.out, "");
            EXPECT_NE(locked.err.find("tsbids report: the output folder " + copy.home + "/locked/output/ cannot be read: Permission denied"),
                      std::string::npos) << locked.err;
            // Restoring the rights lets the temporary home be removed afterwards.
            std::filesystem::permissions(copy.home + "/locked/output", std::filesystem::perms::owner_all);
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> shown;
        const auto lines = Lines(r.out);
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string job = lines[i].substr(0, lines[i].find(' '));
            if (shown.empty() || shown.back() != job) shown.push_back(job);
        }
        EXPECT_EQ(shown, c.shown) << r.out;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("Usage: tsbids [--home DIR] report"), std::string::npos) << r.err;
        }
        if (c.status == 1) {
            EXPECT_NE(r.err.find("no"), std::string::npos) << r.err;
        }
    }
}

// A report that does not reach its file is a failure, whatever the format.
TEST(ReportCommand, AReportThatCannotBeWrittenIsStatusOne) {
    // /dev/full makes every write fail with "No space left on device". Each form, --help included,
    // must exit 1 with exactly that one message.
    for (const char* args : {"report", "report --csv", "report --json", "report --help"}) {
        SCOPED_TRACE(args);
        const Ran r = Tsbids(Delivered().home, std::string(args) + " >/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tsbids report: the report cannot be written: No space left on device\n");
    }
}

// Without a display the window used to end in Qt's abort (status 134).
TEST(CommandLine, UnknownArgumentsAreRefusedWithTheUsage) {
    for (const char* args : {"foo", "--bogus", "report2", "--home", "-platform", "--once foo"}) {
        SCOPED_TRACE(args);
        // The display variables are removed from the environment, so a window could not open. Each
        // argument list must still give status 2 and the usage on standard error only.
        const Ran r = RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + TSBIDS + " " + args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Usage: tsbids [--home DIR] [--headless | --once]"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(CommandLine, TheWindowWithoutADisplayIsOneLineAndStatusOne) {
#ifndef TSBIDS_WINDOW
    // When the window is not built in, GTEST_SKIP ends the test here.
    GTEST_SKIP() << "tsbids is built without the window";
#endif
    const std::string home = Quoted(Delivered().home);
    // The four environments are: no display at all, an X display with no server, xcb forced
    // without DISPLAY, and an unknown platform. Each must fail with one line and status 1.
    const std::vector<std::string> environments = {
        "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
        "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4071",   // no server there
        "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb",
        "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=nosuchplatform",
    };
    for (const std::string& e : environments) {
        SCOPED_TRACE(e);
        const Ran r = RunCommand("env " + e + " " + TSBIDS + " --home " + home);
        EXPECT_EQ(r.status, 1);
        const auto lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("tsbids: the window cannot be opened: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("--headless or --once run without one"), std::string::npos) << lines[0];
    }
}
