// Bid processing against a real installation: the bundled rating engine, the generated
// tables, and the tsbids program itself run with --once and --headless.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/CommaText.h"
#include "core/JobStages.h"
#include "tests/support/SystemFixture.h"

using testsupport::Contains;
using testsupport::InstalledSystem;
using testsupport::TestHome;
namespace fs = std::filesystem;

namespace {

const std::string kHeader = "Origin,Dest,Pieces,Weight,Svc,Zone,Charge,X,Type,Shipper,OC,DC,Y,Date,Vol";

std::vector<std::vector<std::string>> ratedLines(const std::string& content) {
    std::vector<std::vector<std::string>> lines;
    size_t pos = content.find("\r\n");   // skip the header
    while (pos != std::string::npos && pos + 2 < content.size()) {
        size_t next = content.find("\r\n", pos + 2);
        lines.push_back(SplitCommaText(content.substr(pos + 2, next - pos - 2)));
        pos = next;
    }
    return lines;
}

// An installation, not started: the program itself runs on it.
class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::MakeInstallation(home);
        home.write("input/.keep", "");
    }
    TestHome home;
};

}  // namespace

TEST_F(InstalledSystem, RatingFillsOnlyEmptyColumnsOfLinesWithServiceOrZone) {
    ASSERT_TRUE(shell.boxes.empty()) << shell.boxes.front();
    // A domestic package zone of the installation's own catalogue.
    auto svc = std::find_if(system.Tables.Services.begin(), system.Tables.Services.end(),
                            [](const TServiceRec& s) { return s.market == "D" && !s.letter; });
    ASSERT_NE(svc, system.Tables.Services.end());
    const std::string zone = std::to_string(svc->szone);
    const std::string bid = kHeader + "\n" +
                            "K1A0B1,M5V3L9,3,30,JQT,,,7,PKG,\"ACME LTD\",CA,CA,,20261201,3\n" +
                            "K1A0B1,H2X1Y4,1,5,," + zone + ",,7,PKG,ACME,CA,CA,,20261201,1\n" +
                            "K1A0B1,H2X1Y4,1,5,,,,7,PKG,ACME,CA,CA,,20261202,1\n" +
                            "K1A0B1,H2X1Y4,1,5,JQT,999,12.5,7,PKG,ACME,CA,CA,,20261202,1\n";
    home.write("input/ACME_1226_DHR.TXT", bid);
    ASSERT_TRUE(core::ProcessJob(system, "ACME_1226_DHR.TXT"));

    auto lines = ratedLines(home.read("TS/Rated/ACME.TXT"));
    ASSERT_EQ(lines.size(), 4u);
    // Service given: zone and charge filled in.
    EXPECT_EQ(lines[0][4], "JQT");
    EXPECT_NE(lines[0][5], "");
    EXPECT_NE(lines[0][5], "0");
    EXPECT_GT(std::stod(lines[0][6]), 0.0);
    EXPECT_EQ(lines[0][9], "ACME LTD");
    // Zone given: the service of that zone and a charge.
    EXPECT_EQ(lines[1][4], svc->svc_abbr);
    EXPECT_EQ(lines[1][5], zone);
    EXPECT_GT(std::stod(lines[1][6]), 0.0);
    // Neither: copied as it was.
    EXPECT_EQ(lines[2], SplitCommaText("K1A0B1,H2X1Y4,1,5,,,,7,PKG,ACME,CA,CA,,20261202,1"));
    // Filled columns keep their text.
    EXPECT_EQ(lines[3][5], "999");
    EXPECT_EQ(lines[3][6], "12.5");
    EXPECT_TRUE(Contains(log(), "Closed: Groups: 2  Rated: 3  Total Lines: 4"));
}

TEST_F(InstalledSystem, ShortRatedLineEndsThePassAndTheBidKeepsEveryLine) {
    const std::string bid = kHeader + "\r\n" +
                            "K1A0B1,M5V3L9,1,10,JQT,,,7,PKG,ACME,CA,CA,,20261201,1\r\n" +
                            "K1A0B1,M5V3L9,1,10,JQT,5\r\n" +
                            "K1A0B1,M5V3L9,1,10,JQT,,,7,PKG,ACME,CA,CA,,20261201,1\r\n";
    home.write("input/SHORT_NHR.TXT", bid);
    ASSERT_TRUE(core::ProcessJob(system, "SHORT_NHR.TXT"));
    EXPECT_EQ(home.read("TS/Rated/SHORT.TXT"), bid);
    EXPECT_FALSE(home.exists("input/t_SHORT_NHR.TXT"));
    EXPECT_FALSE(home.exists("input/SHORT_NHR.TXT"));
    auto texts = log();
    EXPECT_TRUE(Contains(texts, "EXCEPTION! ProcessTheBid"));
    EXPECT_FALSE(std::any_of(texts.begin(), texts.end(),
                             [](const std::string& l) { return l.rfind("Closed:", 0) == 0; }));
    EXPECT_TRUE(Contains(texts, "Starting VantorTheBid"));
}

namespace {

int runOnce(const std::string& home) {
    std::string cmd = "cd " + home + " && " + TSBIDS + " --once --home " + home + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ProgramOnce, NewFolderGetsItsWorkingFoldersAndALogThatStartsAndEnds) {
    TestHome home;
    home.installEngine(RATOR_LIB);
    EXPECT_EQ(runOnce(home.dir()), 0);
    for (const char* dir : {"log", "TS/Rated", "TS/VTOut", "TS/BidResults"})
        EXPECT_TRUE(fs::is_directory(home.path(dir))) << dir;
    auto texts = home.logTexts();
    ASSERT_GE(texts.size(), 3u);
    std::string raw;
    for (const auto& entry : fs::directory_iterator(home.path("log"))) raw += home.readFile(entry.path());
    EXPECT_EQ(raw.rfind("..................... - ", 0), 0u);
    EXPECT_TRUE(Contains(texts, "Start Log"));
    EXPECT_EQ(texts.back(), "End Log");
    EXPECT_FALSE(Contains(texts, "Found file(s) to process"));
}

TEST_F(Installed, OnceProcessesTheJobsFoundAndExitsZero) {
    home.append("TSBids.Ini", "[Settings]\r\nInputDir=" + home.path("input/") + "\r\n");
    home.write("input/demo_1226_dhr.txt", kHeader + "\nK1A0B1,M5V3L9,1,10,JQT,,,7,PKG,ACME,CA,CA,,20261201,1\n");
    // An installation without its cost-model program gets one that does nothing.
    if (!home.exists("vt2bidui")) {
        home.write("vt2bidui", "#!/bin/sh\nexit 0\n");
        fs::permissions(home.path("vt2bidui"), fs::perms::owner_all);
    }
    EXPECT_EQ(runOnce(home.dir()), 0);
    EXPECT_TRUE(home.exists("TS/Rated/DEMO.TXT"));
    auto texts = home.logTexts();
    EXPECT_TRUE(Contains(texts, "Start process: DEMO_1226_DHR.TXT"));
    EXPECT_TRUE(Contains(texts, "Timer Complete!"));
    EXPECT_EQ(texts.back(), "End Log");
    for (const auto& line : texts) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

// The headless program picks up a job only once its slow writer has closed it, and a
// SIGTERM ends it cleanly.
TEST_F(Installed, HeadlessWaitsForSlowWritersAndEndsOnSigterm) {
    home.append("TSBids.Ini", "[Settings]\r\nInputDir=" + home.path("input/") + "\r\n");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(home.dir().c_str()) != 0) _exit(127);
        execl(TSBIDS, TSBIDS, "--headless", "--home", home.dir().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string job = home.path("input/SLOW_NHR.TXT");
    {
        std::ofstream out(job, std::ios::binary);
        out << kHeader << "\n" << std::flush;
        std::this_thread::sleep_for(std::chrono::seconds(12));   // a timer tick passes meanwhile
        EXPECT_TRUE(fs::exists(job)) << "taken while still being written";
        out << "K1A0B1,M5V3L9,1,10,JQT,,,7,PKG,ACME,CA,CA,,20261201,1\n";
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (!home.exists("TS/Rated/SLOW.TXT") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(home.exists("TS/Rated/SLOW.TXT"));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto rated = ratedLines(home.read("TS/Rated/SLOW.TXT"));
    ASSERT_EQ(rated.size(), 1u);
    EXPECT_NE(rated[0][6], "");
    EXPECT_EQ(home.logTexts().back(), "End Log");
}

namespace {

// Runs the program in the folder with the given mode; its standard error goes to a file.
int runProgram(const TestHome& home, const std::string& mode, int timeoutSeconds = 60) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(home.dir().c_str()) != 0) _exit(127);
        FILE* err = freopen(home.path("stderr.txt").c_str(), "w", stderr);
        if (!err) _exit(127);
        execl(TSBIDS, TSBIDS, mode.c_str(), "--home", home.dir().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Without its engine library the program stops at start-up, with the reason, before it
// touches any job: a repaired installation then finds every bid where it was.
TEST_F(Installed, WithoutTheEngineOnceAndHeadlessStopAtStartUp) {
    fs::remove(home.path("QeltRator.so"));
    home.append("TSBids.Ini", "[Settings]\r\nInputDir=" + home.path("input/") + "\r\n");
    const std::string bid = kHeader + "\nK1A0B1,M5V3L9,1,10,JQT,,,7,PKG,ACME,CA,CA,,20261201,1\n";
    home.write("input/ACME_1226_DHR.TXT", bid);
    const std::string why = "Cannot find " + home.dir() + "/QeltRator.so in Rating Engine DLL";
    for (const char* mode : {"--once", "--headless"}) {
        EXPECT_EQ(runProgram(home, mode, 20), 1) << mode;
        EXPECT_NE(home.read("stderr.txt").find(why), std::string::npos) << home.read("stderr.txt");
        EXPECT_EQ(home.read("input/ACME_1226_DHR.TXT"), bid) << mode;
        EXPECT_FALSE(home.exists("TS/Rated/ACME.TXT")) << mode;
        auto texts = home.logTexts();
        EXPECT_EQ(texts.back(), "End Log") << mode;
        EXPECT_FALSE(Contains(texts, "Found file(s) to process")) << mode;
    }
    // Repaired, the same bid goes through.
    fs::copy_file(RATOR_LIB, home.path("QeltRator.so"));
    EXPECT_EQ(runProgram(home, "--once"), 0);
    EXPECT_TRUE(home.exists("TS/Rated/ACME.TXT"));
}

namespace {

// Runs --once with its standard error on a pseudo-terminal of the given width and returns
// what the terminal received.
std::string onceOnATerminal(const TestHome& home, unsigned short columns) {
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = columns;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (chdir(home.dir().c_str()) != 0) _exit(127);
        // Only standard error stays on the terminal.
        FILE* out = freopen("/dev/null", "w", stdout);
        if (!out) _exit(127);
        execl(TSBIDS, TSBIDS, "--once", "--home", home.dir().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string got;
    char buf[4096];
    for (;;) {
        struct pollfd p {master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;   // EIO once the child has gone
        got.append(buf, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
    return got;
}

}  // namespace

// On a terminal --once shows its progress as one line rewritten in place, a few times a
// second at most, and clears it when the stage ends; the log and a file get none of it.
TEST_F(Installed, OnceShowsProgressOnATerminalOnly) {
    home.append("TSBids.Ini", "[Settings]\r\nInputDir=" + home.path("input/") + "\r\n");
    std::string bid = kHeader + "\n";
    for (int i = 0; i < 3000; ++i)
        bid += "K1A0B1,M5V3L9,1,10,JQT,,,7,PKG,ACME,CA,CA,,2026120" + std::to_string(i % 7) + ",1\n";
    home.write("input/BIG_1226_DHR.TXT", bid);
    const auto started = std::chrono::steady_clock::now();
    const std::string got = onceOnATerminal(home, 30);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(home.exists("TS/Rated/BIG.TXT"));

    const std::string first = "\rGroup and/or Rate - L:1\x1b[K";
    EXPECT_NE(got.find(first), std::string::npos) << got;
    // Each showing rewrites the one line; none ends a line or wraps past the 30 columns.
    size_t shown = 0;
    for (size_t at = got.find("\rGroup"); at != std::string::npos; at = got.find("\rGroup", at + 1)) {
        ++shown;
        const size_t end = got.find("\x1b[K", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LT(end - at - 1, 30u) << got.substr(at, end - at);
        EXPECT_EQ(got.substr(at, end - at).find('\n'), std::string::npos);
    }
    EXPECT_LE(shown, 2 + static_cast<size_t>(seconds * 5)) << got;   // at most 4 a second
    // Cleared when the stage ended: the last thing on the line is the clearing.
    const size_t last = got.rfind("\rGroup");
    EXPECT_NE(got.find("\r\x1b[K", last), std::string::npos) << got.substr(last);
    for (const auto& line : home.logTexts()) EXPECT_EQ(line.find("Group and/or"), std::string::npos);

    // Standard error on a file: nothing of the progress.
    home.write("input/BIG_1226_DHR.TXT", bid);
    EXPECT_EQ(runProgram(home, "--once"), 0);
    EXPECT_EQ(home.read("stderr.txt").find("Group and/or"), std::string::npos);
}
