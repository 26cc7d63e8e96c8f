// The job cycle over a real input folder: what it lists, logs and leaves, and its clean-up.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/BidSystem.h"
#include "support/TestHome.h"

using testsupport::RecordingShell;
using testsupport::TestHome;

namespace {

class JobCycle : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("input/.keep", "");
        system.FormCreate();
        system.InputDir = home.path("input/");
        system.Log->Flush();
        startupLines = home.logTexts().size();
    }
    void TearDown() override { system.FormDestroy(); }

    // The log lines written since start-up's own.
    std::vector<std::string> cycleLog() {
        system.Log->Flush();
        auto texts = home.logTexts();
        return std::vector<std::string>(texts.begin() + startupLines, texts.end());
    }

    size_t startupLines = 0;

    TestHome home;
    RecordingShell shell;
    TBidSystem system{shell, home.dir()};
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

    EXPECT_TRUE(system.tmrMainTimer());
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

TEST_F(JobCycle, JobGoneBeforeItsTurnFailsAndTheCycleGoesOn) {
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
    EXPECT_FALSE(system.tmrMainTimer());
    auto log = cycleLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "ERROR Processing the Bid, No Post processing done..."),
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
