// tsbids killed with SIGKILL during each stage of a job, then run again: the job comes back
// from its claim, runs once from the start, and its results are whole; the cost program it
// started ends with it. An upload of the same name while a job rates is a job of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tables/FreshFile.h"
#include "tests/workers/WorkerRun.h"

using namespace workers;

namespace {

struct Stage {
    const char* name;
    const char* starts;   // the log line that opens the stage
    const char* next;     // the line that closes it: not yet written when the kill came
};
void PrintTo(const Stage& s, std::ostream* os) { *os << s.name; }

size_t LinesOf(const std::string& path) { return Count(testsupport::ReadFile(path), "\n"); }

class KillAndRecover : public ::testing::TestWithParam<Stage> {
protected:
    void SetUp() override {
        inst = home.path("inst");
        MakeInstallation(home.path("config"), inst, inst + "/input", inst + "/output", "");
    }
    testsupport::TestHome home;
    std::string inst;
};

}  // namespace

TEST_P(KillAndRecover, TheJobComesBackWholeAndRunsOnce) {
    const Stage stage = GetParam();
    const long lines = 200000;   // each stage lasts some hundred milliseconds or more
    DropBid(inst + "/input/KILL_1226_NHR.TXT", lines, 7);
    const pid_t first = Start(inst, "--once");
    ASSERT_TRUE(WaitUntil([&] { return LogText(inst).find(stage.starts) != std::string::npos; }, 120, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    KillHard(first);
    const std::string atKill = LogText(inst);
    ASSERT_EQ(atKill.find(stage.next), std::string::npos) << "the kill came after the stage";
    EXPECT_FALSE(fs::exists(inst + "/input/KILL_1226_NHR.TXT"));   // claimed, not read in place

    EXPECT_EQ(Wait(Start(inst, "--once")), 0);
    const std::string after = LogText(inst).substr(atKill.size());
    EXPECT_EQ(Count(after, "Claimed job of a stopped program returned to the input folder: " + inst +
                               "/input/KILL_1226_NHR.TXT"),
              1u)
        << after;
    EXPECT_EQ(Count(after, "Start process: "), 1u) << after;
    EXPECT_EQ(Count(after, "Post Process Complete"), 1u) << after;
    EXPECT_EQ(Count(after, "ERROR"), 0u) << after;

    // In the rated folder once, under its plain name, every line there.
    std::vector<std::string> rated = FilesIn(inst + "/TS/Rated");
    rated.erase(std::remove_if(rated.begin(), rated.end(),
                               [](const std::string& n) { return n.rfind("KILL", 0) != 0 && n.rfind("T_", 0) != 0 && n.rfind("t_", 0) != 0; }),
                rated.end());
    EXPECT_EQ(rated, std::vector<std::string>{"KILL.TXT"});
    EXPECT_EQ(LinesOf(inst + "/TS/Rated/KILL.TXT"), static_cast<size_t>(lines + 1));
    EXPECT_EQ(FilesIn(inst + "/input"), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(inst + "/TS/Claims"), std::vector<std::string>{"deliveries"});
    EXPECT_EQ(FilesIn(inst + "/TS/Claims/deliveries"), std::vector<std::string>{".KILL.tsbids-delivered"});
    // A raw export the kill cut short stays behind under its fresh (hidden) name, never as a
    // deliverable; start-up sweeps such files once they are an hour old.
    std::vector<std::string> output = FilesIn(inst + "/output");
    output.erase(std::remove_if(output.begin(), output.end(),
                                [](const std::string& n) { return tables::IsFreshName(n.c_str()); }),
                 output.end());
    EXPECT_EQ(output, (std::vector<std::string>{"KILL.job.json", "KILLH.dbf", "KILLHI.dbf", "KILLHR1.xls",
                                        "KILLRaw.csv"}));
    EXPECT_EQ(RowsOf(inst + "/output/KILLRaw.csv"), lines);
    EXPECT_EQ(RowsOf(inst + "/output/KILLHI.dbf"), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, KillAndRecover,
    ::testing::Values(Stage{"Rating", "Creating 'Rated' version", "Closed: Groups"},
                      Stage{"Format11", "Creating Format 11 file", "Format 11 file Created"},
                      Stage{"CostProgram", "VANTOR Start", "VANTOR Done"},
                      Stage{"PostProcessing", "Starting the Post Process...", "Post Process Complete"}),
    [](const auto& p) { return std::string(p.param.name); });

// The cost program of a killed tsbids ends with it: left running, it would write into the
// cost-model folder that the next run's job uses.
TEST(KilledProgram, TheCostProgramItStartedEndsWithIt) {
    testsupport::TestHome home;
    const std::string inst = home.path("inst");
    MakeInstallation(home.path("config"), inst, inst + "/input", inst + "/output", "");
    if (HasFatalFailure()) return;
    // One part of 600,000 lines: the cost program runs for a second or more.
    std::ofstream(inst + "/TSBids.Ini", std::ios::app | std::ios::binary) << "Vantor MaxInput=1000000\r\n";
    DropBid(inst + "/input/LONG_1226_NHR.TXT", 600000, 11);
    if (HasFatalFailure()) return;
    const pid_t tsbids = Start(inst, "--once");
    pid_t costProgram = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (pid_t kid : ChildrenOf(tsbids))
                if (testsupport::ReadFile("/proc/" + std::to_string(kid) + "/comm") == "vt2bidui\n") costProgram = kid;
            return costProgram != 0;
        },
        180, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(tsbids, SIGKILL);
    waitpid(tsbids, nullptr, 0);
    EXPECT_TRUE(WaitUntil([&] { return !Runs(costProgram); }, 0.5, 5)) << "the cost program runs on";
    EXPECT_EQ(LogText(inst).find("VANTOR Done"), std::string::npos) << "the kill came after the cost program";
    // Let a cost program that ran on end before the folder goes.
    WaitUntil([&] { return !Runs(costProgram); }, 60, 20);
}

TEST(SameNameUpload, AnUploadWhileTheJobRatesIsKeptAndProcessedAsItsOwnJob) {
    testsupport::TestHome home;
    const std::string inst = home.path("inst");
    MakeInstallation(home.path("config"), inst, inst + "/input", inst + "/output", "");
    const long firstLines = 200000, secondLines = 300;
    DropBid(inst + "/input/SAME_1226_NHR.TXT", firstLines, 1);
    const pid_t first = Start(inst, "--once");
    ASSERT_TRUE(WaitUntil([&] { return LogText(inst).find("Creating 'Rated' version") != std::string::npos; }, 120, 1));
    fs::create_directories(home.path("bids"));
    DropBid(home.path("bids/SAME.TXT"), secondLines, 2);
    ASSERT_EQ(workers::Run("cd '" + inst + "' && " TSBIDS " --home '" + inst +
                  "' upload --month 1226 --group N --cost H --rate '" + home.path("bids/SAME.TXT") +
                  "' >/dev/null 2>&1"),
              0);
    EXPECT_EQ(LogText(inst).find("Closed: Groups"), std::string::npos) << "uploaded after the rating";
    EXPECT_EQ(Wait(first), 0);
    // The first job delivered its own results; the upload waits, whole, for the next run.
    EXPECT_EQ(LinesOf(inst + "/input/SAME_1226_NHR.TXT"), static_cast<size_t>(secondLines + 1));
    EXPECT_EQ(RowsOf(inst + "/output/SAMERaw.csv"), firstLines);
    EXPECT_EQ(Wait(Start(inst, "--once")), 0);
    EXPECT_EQ(RowsOf(inst + "/output/SAMERaw.csv"), secondLines);
    EXPECT_EQ(LinesOf(inst + "/TS/Rated/SAME.TXT"), static_cast<size_t>(secondLines + 1));
    EXPECT_EQ(FilesIn(inst + "/input"), std::vector<std::string>{});
}
