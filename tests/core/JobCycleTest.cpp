// The job cycle over a real input folder: what it lists, logs and leaves, and its clean-up.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/CostPassword.h"
#include "tests/support/SystemFixture.h"

namespace {

class JobCycle : public testsupport::StartedSystem {
protected:
    std::vector<std::string> cycleLog() { return logSinceStart(); }
};

}  // namespace

TEST_F(JobCycle, EmptyFolderLogsNothingAndStaysIdle) {
    home.write("input/notes.txt", "x");
    std::filesystem::create_directory(home.path("input/FOLDER_DHR.TXT"));
    EXPECT_TRUE(system.tmrMainTimer());
    EXPECT_TRUE(shell.timer);
    EXPECT_EQ(shell.trayImages, std::vector<int>{0});
    EXPECT_EQ(shell.closes, 0);
    for (const auto& line : cycleLog()) EXPECT_EQ(line.find("process"), std::string::npos) << line;
}

TEST_F(JobCycle, MissingInputFolderIsAnEmptyList) {
    system.InputDir = home.path("nowhere/");
    EXPECT_TRUE(system.ScanInputFolder().empty());
}

TEST_F(JobCycle, ProcessesEveryJobOnceAndLeavesOthers) {
    home.write("input/acme_0312_dhr.txt", "h\n");
    home.write("input/SMITH_NF_.CSV", "h\n");
    home.write("input/.hidden_LM_.txt", "h\n");
    home.write("input/READONLY_NH_.TXT", "h\n");
    chmod(home.path("input/READONLY_NH_.TXT").c_str(), 0444);
    home.write("input/ACME_DH.TXT", "h\n");   // not a job file name

    auto listed = system.ScanInputFolder();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{".HIDDEN_LM_.TXT", "ACME_0312_DHR.TXT", "SMITH_NF_.CSV"}));

    EXPECT_FALSE(system.tmrMainTimer());   // header-only jobs hold no shipment: not gone through
    auto log = cycleLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Found file(s) to process");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("Start process: ", 0) == 0; }),
              3);
    EXPECT_EQ(log.back(), "Timer Complete!");
    EXPECT_TRUE(home.exists("input/READONLY_NH_.TXT"));
    EXPECT_TRUE(home.exists("input/ACME_DH.TXT"));
    EXPECT_TRUE(home.exists("TS/Rated/ACME.TXT"));
    EXPECT_TRUE(home.exists("TS/Rated/SMITH.CSV"));
    EXPECT_EQ(shell.trayImages, (std::vector<int>{1, 0}));
    EXPECT_TRUE(shell.timer);
}

TEST_F(JobCycle, JobGoneBeforeItsTurnIsNotOursAndTheCycleGoesOn) {
    std::string lines = "h\n";
    for (int i = 0; i < 20; ++i) lines += "A,B,1,1,,,,,,,,,,D\n";
    home.write("input/A_DH_.TXT", lines);
    home.write("input/B_DH_.TXT", lines);
    // While the first job pumps messages, the other one disappears.
    bool removed = false;
    shell.onPump = [&] {
        if (shell.timer || shell.statuses.empty() || removed) return;
        auto texts = home.logTexts();
        auto current = std::find_if(texts.rbegin(), texts.rend(), [](const std::string& l) {
            return l.rfind("ProcessTheBid: ", 0) == 0;
        });
        ASSERT_NE(current, texts.rend());
        bool aFirst = current->find("A_DH_.TXT") != std::string::npos;
        std::filesystem::remove(home.path(aFirst ? "input/B_DH_.TXT" : "input/A_DH_.TXT"));
        removed = true;
    };
    // Taken by another program or removed: not a failure of ours, and nothing is said of it.
    EXPECT_TRUE(system.tmrMainTimer());
    auto log = cycleLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("Start process: ", 0) == 0; }),
              1);
    EXPECT_EQ(std::find(log.begin(), log.end(), "ERROR Processing the Bid, No Post processing done..."),
              log.end());
    EXPECT_EQ(log.back(), "Timer Complete!");
}

TEST_F(JobCycle, CloseAskedForDuringTheCycleHappensAfterCleanUp) {
    home.write("input/A_DH_.TXT", "h\nA,B,1,1\n");
    shell.onPump = [&] {
        if (!shell.timer) system.CloseRequested = true;   // "&Close" while busy
    };
    system.tmrMainTimer();
    EXPECT_EQ(shell.closes, 1);
    EXPECT_TRUE(shell.timer);
    EXPECT_EQ(shell.trayImages.back(), 0);
}

// An error that escapes the cycle is shown only after the clean-up, a pending close included.
TEST_F(JobCycle, EscapedErrorIsShownAfterTheCleanUpAndThePendingClose) {
    home.write("input/A_DH_.TXT", "h\nA,B,1,1\n");
    shell.onPump = [&] {
        if (shell.timer) return;
        system.CloseRequested = true;   // "&Close" while busy
        shell.onPump = nullptr;
        throw std::runtime_error("disk gone");
    };
    EXPECT_FALSE(system.tmrMainTimer());
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"close", "error"}));
    EXPECT_EQ(shell.errors, std::vector<std::string>{"disk gone"});
    EXPECT_TRUE(shell.timer);
    EXPECT_EQ(shell.trayImages.back(), 0);
}

// Without the rating engine start-up leaves the timer off, and a cycle asked for all the same
// touches no job: every file stays in the input folder.
class JobCycleWithoutEngine : public testsupport::StartedSystem {
protected:
    void prepareHome() override {}
};

TEST_F(JobCycleWithoutEngine, NoJobIsTouchedAndTheTimerStaysOff) {
    home.write("input/A_DHR.TXT", "h\nA,B,1,1,JQT\n");
    EXPECT_TRUE(system.Started());
    EXPECT_TRUE(system.JobsHeld());
    EXPECT_FALSE(shell.timer);
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0], "ERROR|Cannot find " + home.dir() + "/QeltRator.so in Rating Engine DLL");
    EXPECT_EQ(shell.trayHint, TBidSystem::kJobsHeldHint);

    EXPECT_FALSE(system.tmrMainTimer());
    EXPECT_FALSE(shell.timer);
    EXPECT_EQ(home.read("input/A_DHR.TXT"), "h\nA,B,1,1,JQT\n");
    EXPECT_FALSE(home.exists("TS/Rated/A.TXT"));
    auto texts = log();
    EXPECT_TRUE(testsupport::Contains(texts, "ERROR! No jobs are processed: Cannot find " +
                                                 home.dir() + "/QeltRator.so in Rating Engine DLL"));
    for (const auto& line : texts) EXPECT_EQ(line.find("process:"), std::string::npos) << line;
}

// A save on the Setup page while a job runs (here between its two cost-model runs) applies
// from the next job: the running job's parts and post-processing keep the model numbers it
// started with, and the save says so. The next job the same scan listed runs with the new
// settings, from the folder it was listed in.
TEST_F(JobCycle, SettingsSavedDuringAJobApplyFromTheNextJob) {
    ::setenv("XDG_CONFIG_HOME", home.path("config").c_str(), 1);
    home.write("vt2bidui", "#!/bin/sh\ncat \"$4\" >> \"$(dirname \"$0\")/params.txt\"\nsleep 0.2\n");
    ::chmod(home.path("vt2bidui").c_str(), 0755);
    costpw::Store(home.path("TSBids.Ini"), "pw");
    system.VantorMaxInput = 3;   // two records a part
    const std::string lines = "h\r\nK1A0B1,M5V9Z9,1,1\r\nK1A0B1,M5V9Z9,1,1\r\nK1A0B1,M5V9Z9,1,1\r\n";
    std::string notice, error;
    bool saved = false;
    shell.onPump = [&] {
        if (saved || !home.exists("params.txt")) return;   // during the first job's first run
        saved = true;
        ASSERT_TRUE(system.SaveSettings({home.path("input2/"), home.path("output/"), "2", "1", "2", "3"}, error, notice))
            << error;
    };
    std::filesystem::create_directories(home.path("input2"));
    home.write("input/ACME_0312_NA_.TXT", lines);
    home.write("input/BETA_0312_NA_.TXT", lines);
    EXPECT_TRUE(system.tmrMainTimer());
    ASSERT_TRUE(saved);
    EXPECT_NE(notice.find("apply from the next job"), std::string::npos) << notice;
    EXPECT_EQ(system.HistoricalModel, 1);   // the page's values hold at once
    EXPECT_TRUE(home.exists("TS/Rated/ACME.TXT"));
    EXPECT_TRUE(home.exists("TS/Rated/BETA.TXT"));

    // The first job: two parts with the numbers it started with; the second: one record a
    // part and the new numbers.
    std::vector<std::string> params;
    std::istringstream in(home.read("params.txt"));
    for (std::string line; std::getline(in, line);) params.push_back(line);
    ASSERT_EQ(params.size(), 5u) << home.read("params.txt");
    for (size_t i = 0; i < params.size(); ++i)
        EXPECT_EQ(params[i].find(",1,2,3,") != std::string::npos, i >= 2) << params[i];

    // Outside a job a save has nothing to add.
    shell.onPump = nullptr;
    ASSERT_TRUE(system.SaveSettings({home.path("input2/"), home.path("output/"), "2", "1", "2", "3"}, error, notice));
    EXPECT_EQ(notice, "");
}
