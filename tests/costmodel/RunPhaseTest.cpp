// Run phase of the cost model stage with a stand-in cost-model program (a shell script written
// here) that records its arguments, working folder, environment, descriptors and the
// parameter file it finds.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/CostPassword.h"
#include "costmodel/CostModelRun.h"
#include "util/CostModelSettings.h"
#include "costmodel/CostParts.h"
#include "costmodel/ProcessRun.h"
#include "CostModelFixture.h"

using namespace costtest;
using testsupport::TestHome;

namespace {

const std::string kHeader = "Origin,Dest,Pieces,Weight,Svc,Zone,Charge,X,Type,Shipper,OC,DC,Y,Date,Vol";
const std::vector<std::string> kNoKeys;
const std::vector<long long> kNoSums;

const char* kStandIn = R"SH(#!/bin/sh
dir=$(dirname "$0")
fds=$(for f in /proc/$$/fd/*; do echo "fd${f##*/}=$(readlink "$f")"; done)
{
  echo "call"
  for a in "$@"; do echo "arg=$a"; done
  echo "cwd=$(pwd)"
  echo "odbcini=${ODBCINI-unset}"
  echo "$fds"
  echo "vtout=$(ls "$(dirname "$4")" | tr '\n' ' ')"
  echo "parentcore=$(awk '/core file/ {print $5}' /proc/$PPID/limits)"
  cat > "$dir/stdin.tmp"
  printf 'stdin=%s\n' "$(head -n 1 "$dir/stdin.tmp" | od -An -c | tr -s ' \n' ' ')"
  sed 's/^/stdinline=/' "$dir/stdin.tmp"
} >> "$dir/calls.txt"
cat "$4" >> "$dir/params.txt"
case "$STANDIN_MODE" in
  fail) echo "first problem" >&2; echo "logon refused for $1/$2" >&2; echo "" >&2; exit 3;;
  signal) kill -9 $$;;
  sleep) exec sleep 30;;
  nap) sleep 1;;
  say) echo "$STANDIN_SAY" >&2; exit 3;;
esac
exit 0
)SH";

// One recorded call: its lines without the leading "call".
std::vector<std::vector<std::string>> calls(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (line == "call")
            out.emplace_back();
        else if (!out.empty())
            out.back().push_back(line);
    }
    return out;
}

std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

class RunPhase : public Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        unsetenv("STANDIN_MODE");
        home.write("vt2bidui", kStandIn);
        ::chmod(home.path("vt2bidui").c_str(), 0755);
    }
    void TearDown() override {
        unsetenv("STANDIN_MODE");
        unsetenv("STANDIN_SAY");
        Installation::TearDown();
    }
    void bid(int lines, int maxInput) {
        std::string body = kHeader + "\r\n";
        for (int i = 0; i < lines; ++i) body += "K1A0B1,M5V9Z9,1,1,,,,,,,CA,CA\r\n";
        home.write("TS/Rated/ACME.TXT", body);
        system->VantorMaxInput = maxInput;
    }
    void settings(const std::string& lines) { home.write("TSBids.Ini", "[CostModel]\r\n" + lines); }
    std::string line(int part, const std::string& models) const {
        const std::string dir = home.path("TS/VTOut");
        const std::string n = std::to_string(part);
        return ",," + dir + "/ACME" + n + ".txt,T,T,T,F,," + models + ",D,P,CAD,,T," + dir +
               ",T,F,F,F,T,ACME" + n + "COST,,,,ACME" + n + "IMP";
    }
    // Log lines from "Preparing to Call Vantor" on.
    std::vector<std::string> runLog() {
        auto texts = log();
        auto it = std::find(texts.begin(), texts.end(), "Preparing to Call Vantor");
        return std::vector<std::string>(it, texts.end());
    }
};

}  // namespace

TEST(ParameterLine, ExampleAndModelLetters) {
    const costmodel::ModelNumbers models{15341, 15347, 15345};
    EXPECT_EQ(costmodel::ParameterLine("C:\\BID\\TS\\VTOut\\", "ACME", 1, "H", models),
              ",,C:\\BID\\TS\\VTOut\\ACME1.txt,T,T,T,F,,15341,,,D,P,CAD,,T,C:\\BID\\TS\\VTOut,T,F,F,F,T,ACME1COST,,,,ACME1IMP");
    const std::pair<const char*, const char*> letters[] = {
        {"H", "15341,,"}, {"M", ",15347,"}, {"F", ",,15345"}, {"A", "15341,15347,15345"}, {"", "15341,15347,15345"}};
    for (auto& [letter, fields] : letters) EXPECT_EQ(costmodel::ModelFields(letter, models), fields) << letter;
}

TEST_F(RunPhase, PartsRunInOrderWithTheirParameterLines) {
    settings("");
    costpw::Store(home.path("TSBids.Ini"), "s3cret pw \"q\"");
    home.write("odbc.ini", "[vt_local]\n");
    // A descriptor of ours without close-on-exec must not reach the program.
    int sentinel = ::open(home.path("TSBids.Ini").c_str(), O_RDONLY);
    bid(5, 3);
    const costmodel::CostParts parts = vantor("ACME.TXT", "N", kNoKeys, kNoSums, "M");
    ::close(sentinel);
    EXPECT_TRUE(parts.written);
    EXPECT_EQ(parts.made, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(parts.CostTables(), (std::vector<int>{1, 2, 3}));

    auto recorded = calls(home.read("calls.txt"));
    ASSERT_EQ(recorded.size(), 3u);
    const std::string vtout = home.path("TS/VTOut");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        const auto& c = recorded[i];
        EXPECT_EQ(withPrefix(c, "arg="),
                  (std::vector<std::string>{"sysop", "s3cret pw \"q\"", "vt_local", vtout + "/ts_dde.txt"}));
        EXPECT_EQ(withPrefix(c, "cwd="), std::vector<std::string>{vtout});
        EXPECT_EQ(withPrefix(c, "odbcini="), std::vector<std::string>{home.path("odbc.ini")});
        EXPECT_EQ(withPrefix(c, "fd0="), std::vector<std::string>{"/dev/null"});
        EXPECT_EQ(withPrefix(c, "fd1="), std::vector<std::string>{"/dev/null"});
        for (auto& fd : withPrefix(c, "fd")) EXPECT_EQ(fd.find("TSBids.Ini"), std::string::npos) << fd;
        // The part file was moved in before the program started.
        ASSERT_EQ(withPrefix(c, "vtout=").size(), 1u);
        EXPECT_NE(withPrefix(c, "vtout=")[0].find("ACME" + std::to_string(i + 1) + ".txt"), std::string::npos);
    }
    const std::string models = ",15347,";
    EXPECT_EQ(home.read("params.txt"),
              line(1, models) + "\r\n" + line(2, models) + "\r\n" + line(3, models) + "\r\n");
    EXPECT_EQ(home.read("TS/VTOut/ts_dde.txt"), line(3, models) + "\r\n");
    for (int p = 1; p <= 3; ++p) {
        EXPECT_TRUE(home.exists("TS/VTOut/ACME" + std::to_string(p) + ".txt"));
        EXPECT_FALSE(home.exists("TS/Rated/ACME" + std::to_string(p) + ".txt"));
    }
    EXPECT_EQ(runLog(), (std::vector<std::string>{"Preparing to Call Vantor", "VANTOR Start", "VANTOR Done",
                                                   "VANTOR Start", "VANTOR Done", "VANTOR Start", "VANTOR Done"}));
    std::vector<std::string> vantor;
    for (auto& s : system->progress.statuses)
        if (s.rfind("Vantor", 0) == 0) vantor.push_back(s);
    EXPECT_EQ(vantor, (std::vector<std::string>{"Vantor - F:1", "Vantor - F:2", "Vantor - F:3"}));
    EXPECT_EQ(system->progress.statuses.back(), "");

    // The password is nowhere in clear: not in the settings file, not in the log.
    EXPECT_EQ(home.read("TSBids.Ini").find("s3cret"), std::string::npos);
    for (auto& t : log()) EXPECT_EQ(t.find("s3cret"), std::string::npos) << t;
}

// With PasswordVia=stdin the command line holds "-" and the password comes as one line on
// standard input, for every part.
TEST_F(RunPhase, PasswordOnStandardInputWhenSetSo) {
    settings("PasswordVia=stdin\r\n");
    costpw::Store(home.path("TSBids.Ini"), "s3cret pw");
    bid(2, 2);
    struct rlimit core {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    core.rlim_cur = core.rlim_max;   // a core would be written
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
    vantor("ACME.TXT", "N", kNoKeys, kNoSums, "M");
    struct rlimit after {};
    ::getrlimit(RLIMIT_CORE, &after);
    EXPECT_EQ(after.rlim_cur, core.rlim_cur);   // as it was once the password is gone
    auto recorded = calls(home.read("calls.txt"));
    ASSERT_EQ(recorded.size(), 2u);
    // After the password line, the job's logon keys: each run a fresh one to leave, and the
    // run after one that succeeded the key it left.
    std::vector<std::string> left;
    for (size_t i = 0; i < recorded.size(); ++i) {
        const auto lines = withPrefix(recorded[i], "stdinline=");
        ASSERT_EQ(lines.size(), i == 0 ? 2u : 3u);
        EXPECT_EQ(lines[0], "s3cret pw");
        if (i > 0) {
            EXPECT_EQ(lines[1], "logon-key " + left.back());
        }
        ASSERT_EQ(lines.back().rfind("next-logon-key ", 0), 0u);
        left.push_back(lines.back().substr(15));
        EXPECT_EQ(left.back().size(), 64u);
        EXPECT_EQ(left.back().find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(left[0], left[1]);
    for (const auto& c : recorded) {
        EXPECT_EQ(withPrefix(c, "arg="),
                  (std::vector<std::string>{"sysop", "-", "vt_local", home.path("TS/VTOut") + "/ts_dde.txt"}));
        EXPECT_EQ(withPrefix(c, "stdin="), std::vector<std::string>{" s 3 c r e t p w \\n "});
        // While the password is held the bid system makes no core.
        EXPECT_EQ(withPrefix(c, "parentcore="), std::vector<std::string>{"0"});
        ASSERT_EQ(withPrefix(c, "fd0=").size(), 1u);
        EXPECT_EQ(withPrefix(c, "fd0=")[0].rfind("pipe:", 0), 0u);
    }
    EXPECT_EQ(runLog(), (std::vector<std::string>{"Preparing to Call Vantor", "VANTOR Start", "VANTOR Done",
                                                   "VANTOR Start", "VANTOR Done"}));
    for (const std::string& text : log()) EXPECT_EQ(text.find(left[0]), std::string::npos) << text;

    // A run that failed has left no key: the next part is handed none to log on by.
    ::unlink(home.path("calls.txt").c_str());
    setenv("STANDIN_MODE", "fail", 1);
    bid(2, 2);
    vantor("ACME.TXT", "N", kNoKeys, kNoSums, "M");
    recorded = calls(home.read("calls.txt"));
    ASSERT_EQ(recorded.size(), 2u);
    for (const auto& c : recorded) {
        const auto lines = withPrefix(c, "stdinline=");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].rfind("next-logon-key ", 0), 0u);
    }
}

// The program's error line goes to the log as it is, unless it holds the password: then a
// fixed text stands in its place, so that masking cannot tell which word the password is.
TEST_F(RunPhase, ErrorLineHoldingThePasswordIsWithheldWhole) {
    struct Case {
        std::string password, line, logged;
    };
    const std::string withheld = "(message withheld: it holds the logon password)";
    const Case cases[] = {
        {"password", "ERROR: logon refused for user sysop (unknown user or wrong password)", withheld},
        {"s3cret", "ERROR: logon refused for sysop/s3cret", withheld},
        {"s3cret", "ERROR: data source vt_local not reachable: timeout", "ERROR: data source vt_local not reachable: timeout"},
        // the blank that ends the password is lost with the line's own end
        {"tail ", "ERROR: logon refused for sysop/tail ", withheld},
        // a line longer than what is kept, cut inside the password
        {"s3cret", "ERROR: " + std::string(1990, 'x') + "s3cret", withheld},
    };
    setenv("STANDIN_MODE", "say", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        settings("");
        costpw::Store(home.path("TSBids.Ini"), c.password);
        setenv("STANDIN_SAY", c.line.c_str(), 1);
        for (int d = 1; d <= 7; ++d) fs::remove(home.path("log/TSBids" + std::to_string(d) + ".log"));
        bid(1, 80000);
        vantor("ACME.TXT", "N", kNoKeys, kNoSums, "H");
        EXPECT_EQ(runLog(), (std::vector<std::string>{"Preparing to Call Vantor", "VANTOR Start", "VANTOR Done",
                                                       "ERROR! Cost model part 1: " + home.path("vt2bidui") +
                                                           " ended with exit status 3: " + c.logged}));
    }
}

// Before the first part is written, every part an earlier job of the base name left goes,
// whatever its number and the case of its name; other files stay.
TEST_F(RunPhase, EveryEarlierPartOfTheBaseNameGoesFirst) {
    settings("");
    const std::vector<std::string> gone = {
        "TS/VTOut/ACME1COST.dbf", "TS/VTOut/acme1cost.CDX", "TS/VTOut/ACME1IMP.dbf", "TS/VTOut/ACME2COST.dbf",
        "TS/VTOut/Acme12imp.cdx", "TS/VTOut/ACME3.txt", "TS/Rated/ACME7.txt", "TS/Rated/acme4.TXT"};
    const std::vector<std::string> kept = {
        "TS/VTOut/ACME1KEEP.dbf", "TS/VTOut/ACME01COST.dbf", "TS/VTOut/ACMEX1COST.dbf", "TS/VTOut/ACME2COST.dbf.bak",
        "TS/Rated/ACME2.TXT"};   // a rated bid of the account ACME2
    for (const std::string& name : gone) home.write(name, "FORMAT 11\r\nold\r\n");
    for (const std::string& name : kept) home.write(name, kHeader + "\r\n");
    fs::create_directories(home.path("TS/Rated/ACME5.txt"));
    bid(1, 80000);
    vantor("ACME.TXT", "N", kNoKeys, kNoSums, "A");
    auto recorded = calls(home.read("calls.txt"));
    ASSERT_EQ(recorded.size(), 1u);
    const std::string listing = withPrefix(recorded[0], "vtout=").at(0);
    for (const char* old : {"ACME1COST", "acme1cost", "ACME1IMP", "ACME2COST.dbf ", "Acme12imp", "ACME3.txt"})
        EXPECT_EQ(listing.find(old), std::string::npos) << old << " in " << listing;
    for (const std::string& name : gone) EXPECT_FALSE(home.exists(name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(home.exists(name)) << name;
    EXPECT_TRUE(fs::is_directory(home.path("TS/Rated/ACME5.txt")));
    EXPECT_EQ(home.read("params.txt"), line(1, "15341,15347,15345") + "\r\n");
}

TEST_F(RunPhase, FoldersWithBlanksStayOneArgument) {
    settings("");
    system->RatedDir = home.path("my rated/");
    system->VTOutDir = home.path("cost \"model\" out/");
    fs::create_directories(system->RatedDir);
    fs::create_directories(system->VTOutDir);
    home.write("my rated/ACME.TXT", kHeader + "\r\nK1A0B1,M5V9Z9,1,1,,,,,,,CA,CA\r\n");
    vantor("ACME.TXT", "N", kNoKeys, kNoSums, "F");
    auto recorded = calls(home.read("calls.txt"));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(withPrefix(recorded[0], "arg=").at(3), system->VTOutDir + "ts_dde.txt");
    EXPECT_EQ(withPrefix(recorded[0], "cwd=").at(0), home.path("cost \"model\" out"));
    const std::string dir = home.path("cost \"model\" out");
    EXPECT_EQ(home.read("params.txt"), ",," + dir + "/ACME1.txt,T,T,T,F,,,,15345,D,P,CAD,,T," + dir +
                                           ",T,F,F,F,T,ACME1COST,,,,ACME1IMP\r\n");
}

// Each failure is one line right after "VANTOR Done", and the next part still runs.
TEST_F(RunPhase, FailuresAreReportedAndTheNextPartRuns) {
    const std::string program = home.path("vt2bidui");
    struct Case {
        std::string name, settings, mode, error;
    };
    const std::vector<Case> cases = {
        {"missing program", "Program=/nonexistent/vt2bidui\r\n", "",
         "cannot start /nonexistent/vt2bidui (No such file or directory)"},
        {"not executable", "Program=" + home.path("plain") + "\r\n", "",
         "cannot start " + home.path("plain") + " (Permission denied)"},
        {"exit status", "", "fail",
         program + " ended with exit status 3: (message withheld: it holds the logon password)"},
        {"signal", "", "signal", program + " was ended by signal SIGKILL"},
        {"time limit", "TimeLimit=1\r\n", "sleep", program + " reached the time limit of 1 s and was ended"},
    };
    home.write("plain", "#!/bin/sh\nexit 0\n");
    ::chmod(home.path("plain").c_str(), 0644);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.settings);
        costpw::Store(home.path("TSBids.Ini"), "pw-in-the-clear");
        if (c.mode.empty())
            unsetenv("STANDIN_MODE");
        else
            setenv("STANDIN_MODE", c.mode.c_str(), 1);
        for (int d = 1; d <= 7; ++d) fs::remove(home.path("log/TSBids" + std::to_string(d) + ".log"));
        bid(2, 2);
        const auto t0 = std::chrono::steady_clock::now();
        const costmodel::CostParts parts = vantor("ACME.TXT", "N", kNoKeys, kNoSums, "H");
        EXPECT_TRUE(parts.ran.empty());   // nothing of a failed run is read
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto texts = runLog();
        std::vector<std::string> expected = {"Preparing to Call Vantor"};
        for (int p = 1; p <= 2; ++p) {
            expected.push_back("VANTOR Start");
            expected.push_back("VANTOR Done");
            expected.push_back("ERROR! Cost model part " + std::to_string(p) + ": " + c.error);
        }
        EXPECT_EQ(texts, expected);
        for (auto& t : texts) EXPECT_EQ(t.find("pw-in-the-clear"), std::string::npos) << t;
        if (c.mode == "sleep") {
            EXPECT_LT(seconds, 12.0);
        }
    }
}

TEST_F(RunPhase, WaitingKeepsTheWindowAlive) {
    settings("");
    setenv("STANDIN_MODE", "nap", 1);
    bid(1, 80000);
    system->progress.pumps = 0;
    int pumpsWhileRunning = 0;
    system->progress.onPump = [&] {
        if (home.exists("calls.txt")) ++pumpsWhileRunning;
    };
    vantor("ACME.TXT", "N", kNoKeys, kNoSums, "A");
    EXPECT_GE(pumpsWhileRunning, 5);
    EXPECT_EQ(calls(home.read("calls.txt")).size(), 1u);
}

TEST_F(RunPhase, ParameterFileThatCannotBeWrittenSkipsThePart) {
    settings("");
    fs::create_directories(home.path("TS/VTOut/ts_dde.txt"));   // a folder in its place
    bid(2, 2);
    vantor("ACME.TXT", "N", kNoKeys, kNoSums, "A");
    const std::string error = "ERROR Writing parameter file: " + home.path("TS/VTOut/ts_dde.txt");
    EXPECT_EQ(runLog(), (std::vector<std::string>{"Preparing to Call Vantor", error, error}));
    EXPECT_TRUE(home.exists("TS/Rated/ACME1.txt"));
    EXPECT_TRUE(home.exists("TS/Rated/ACME2.txt"));
    EXPECT_FALSE(home.exists("calls.txt"));
}

// A part file that could not be moved into the cost-model folder is not run: the move's own
// error line, and the program sees only part 2.
TEST_F(RunPhase, APartThatCannotBeMovedIsNotRun) {
    settings("");
    home.write("TS/VTOut/ACME1.txt/in-the-way", "");
    bid(2, 2);
    const costmodel::CostParts parts = vantor("ACME.TXT", "N", kNoKeys, kNoSums, "A");
    EXPECT_EQ(parts.made, (std::vector<int>{1, 2}));
    EXPECT_EQ(parts.ran, (std::vector<int>{2}));
    EXPECT_TRUE(parts.CostTables().empty());
    EXPECT_EQ(calls(home.read("calls.txt")).size(), 1u);
    EXPECT_EQ(home.read("params.txt"), line(2, "15341,15347,15345") + "\r\n");
    // The move's error lines (the target in the way, the copy), then part 2's run.
    const auto texts = runLog();
    const std::vector<std::string> expected = {
        "Preparing to Call Vantor", "ERROR! DeleteFile(" + home.path("TS/VTOut/ACME1.txt") + ")",
        "ERROR! CopyFile(" + home.path("TS/Rated/ACME1.txt") + " ," + home.path("TS/VTOut/ACME1.txt") + ")",
        "VANTOR Start", "VANTOR Done"};
    EXPECT_EQ(texts, expected);
}

// A wait that fails (here: the child reaped by the system, SIGCHLD ignored) tells nothing of
// how the program ended: never a success.
TEST(RunAndWait, AFailedWaitIsNoSuccess) {
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &previous);
    costmodel::RunRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "exit 0"};
    request.workDir = "/";
    const costmodel::RunResult result = costmodel::RunAndWait(request);
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(result.end, costmodel::RunResult::End::Lost);
    EXPECT_NE(result.waitError, 0);
    EXPECT_FALSE(result.succeeded());
}

// Exactly the parts the writing phase made run: another file named like a part stays.
TEST_F(RunPhase, OnlyThePartsMadeRun) {
    settings("");
    for (const char* name : {"ACME1.txt", "ACME2.txt", "ACME3.txt"}) home.write(std::string("TS/Rated/") + name, "FORMAT 11\r\n");
    costmodel::CostModelRun run(system->context(), "ACME", "A", {1, 3});
    run.Run();
    EXPECT_EQ(run.PartsRun(), 2);
    EXPECT_EQ(run.Succeeded(), (std::vector<int>{1, 3}));
    EXPECT_EQ(calls(home.read("calls.txt")).size(), 2u);
    EXPECT_TRUE(home.exists("TS/Rated/ACME2.txt"));
    EXPECT_EQ(home.read("params.txt"), line(1, "15341,15347,15345") + "\r\n" + line(3, "15341,15347,15345") + "\r\n");
}

TEST_F(RunPhase, SettingsAndTheirDefaults) {
    using Via = costmodel::CostModelSettings::PasswordVia;
    struct Case {
        std::string ini;
        std::string program, user, dataSource;
        int timeLimit;
        Via via = Via::Argument;
        std::string warning;
    };
    const std::string exe = home.dir();
    const Case cases[] = {
        {"", exe + "/vt2bidui", "sysop", "vt_local", 0, Via::Argument, ""},
        {"Program=/opt/cost/run\r\nUser=ann\r\nDataSource=central\r\nTimeLimit=90\r\nPasswordVia=stdin\r\n",
         "/opt/cost/run", "ann", "central", 90, Via::Stdin, ""},
        {"program = bin/cost\r\ntimelimit=-5\r\npasswordvia = STDIN \r\n", exe + "/bin/cost", "sysop", "vt_local", 0,
         Via::Stdin, ""},
        {"TimeLimit=abc\r\nPasswordVia=argument\r\n", exe + "/vt2bidui", "sysop", "vt_local", 0, Via::Argument, ""},
        {"PasswordVia=pipe\r\n", exe + "/vt2bidui", "sysop", "vt_local", 0, Via::Argument,
         "Unknown [CostModel] PasswordVia=pipe in " + exe + "/TSBids.Ini: the password is passed as an argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        settings(c.ini);
        std::string warning;
        auto s = costmodel::CostModelSettings::Load(exe, warning);
        EXPECT_EQ(warning, c.warning);
        EXPECT_TRUE(s.passwordVia == c.via);
        EXPECT_EQ(s.program, c.program);
        EXPECT_EQ(s.user, c.user);
        EXPECT_EQ(s.dataSource, c.dataSource);
        EXPECT_EQ(s.timeLimitSeconds, c.timeLimit);
    }
}

// Which cost tables post-processing reads of what the stage reports.
TEST(CostParts, TablesReadAreThoseThatRanUpToTheFirstThatDidNot) {
    struct Case {
        bool written;
        std::vector<int> made, ran, tables;
    };
    const Case cases[] = {
        {true, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {true, {1, 2, 3}, {1, 3}, {1}},      // part 2 failed: the series ends there
        {true, {2, 3}, {2, 3}, {2, 3}},      // part 1 could not be created: its lines are in 2
        {true, {1, 2}, {2}, {}},
        {true, {}, {}, {}},                  // a header-only bid
        {false, {1, 2}, {1, 2}, {}},         // the writing phase failed
    };
    for (const Case& c : cases) {
        costmodel::CostParts parts;
        parts.written = c.written;
        parts.made = c.made;
        parts.ran = c.ran;
        EXPECT_EQ(parts.CostTables(), c.tables);
    }
}
