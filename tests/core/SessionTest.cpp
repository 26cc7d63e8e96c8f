// A session on an installation laid out by tsbids-mkdata, driven as a front end drives it: a
// bid submitted, one job cycle run, the status and the events followed, the job listed.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "tests/support/SystemFixture.h"

namespace {

// Records each listener call, so the test can check how many cycles began, the order of distinct
// stages, whether any line count was reported, and how each job ended.
class Events : public core::JobListener {
public:
    void cycleStarted() override { ++cycles; }
    void progress(const core::JobStatus& status) override {
        // An empty stage is skipped, and a stage equal to the last one recorded is not added
        // again, so the many progress calls within one stage leave a single entry.
        if (!status.stage.empty() && (stages.empty() || stages.back() != status.stage))
            stages.push_back(status.stage);
        if (status.linesDone > 0) sawLines = true;
    }
    // Each finished job becomes one text, for example "ACME_1226_NHR.TXT delivered", so one vector
    // comparison checks both the name and the outcome.
    void jobFinished(const std::string& jobFile, bool delivered) override {
        finished.push_back(jobFile + (delivered ? " delivered" : " not delivered"));
    }
    int cycles = 0;
    bool sawLines = false;
    std::vector<std::string> stages, finished;
};

// Each test gets a fresh installation in its own home; only the generated bid differs between
// runs.
class SessionOnInstallation : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::MakeInstallation(home);
        // The generator's output is discarded. The fixed line count and seed make the same
        // 300-line bid each run, and the assertion stops the test before any session is built if
        // the generator fails.
        const std::string make = std::string(MKBID) + " --lines 300 --seed 11 --out " + home.path("acme.txt") + " >/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    testsupport::TestHome home;
    testsupport::RecordingShell shell;
};

}  // namespace

// Runs one bid through the whole front-end path: open, submit, one cycle, status, events, then the
// delivered job's listing.
TEST_F(SessionOnInstallation, ABidSubmittedIsRunListedAndFollowedThroughItsStages) {
    core::Session session(shell, home.dir());
    // An empty list means Open had nothing to show, so the engine was found and jobs can run.
    EXPECT_EQ(session.Open(), std::vector<std::string>{});
    ASSERT_TRUE(session.Started());
    ASSERT_FALSE(session.JobsHeld());
    Events events;
    session.AddListener(&events);

    core::SubmitOptions options;
    // Month "1226", grouping 'N', cost model 'H' and rating on are what give the target name
    // "acme_1226_NHR.txt" checked below: the month, then the letters N, H and R.
    options.month = "1226";
    options.grouping = 'N';
    options.costModel = 'H';
    options.rate = true;
    const UploadReport report = session.Submit({home.path("acme.txt")}, options);
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_EQ(report.files[0].state, UploadedFile::State::Moved);
    EXPECT_EQ(std::filesystem::path(report.files[0].target).filename(), "acme_1226_NHR.txt");

    EXPECT_TRUE(session.RunCycle());
    const core::JobStatus status = session.Status();
    EXPECT_FALSE(status.cycleRunning);
    EXPECT_TRUE(status.job.empty());
    // The job is reported under its upper-cased file name, while the submitted file kept its
    // lower-case stem.
    EXPECT_EQ(status.lastJob, "ACME_1226_NHR.TXT");
    EXPECT_TRUE(status.lastDelivered);
    EXPECT_EQ(events.cycles, 1);
    EXPECT_EQ(events.stages, (std::vector<std::string>{"bid processing", "cost model", "post-processing"}));
    EXPECT_EQ(events.finished, std::vector<std::string>{"ACME_1226_NHR.TXT delivered"});

    const auto jobs = session.DeliveredJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, "ACME");
    ASSERT_EQ(jobs[0].models.size(), 1u);
    EXPECT_EQ(jobs[0].models[0].model, 'H');
    EXPECT_GT(jobs[0].models[0].volume, 0);
    const std::string detail = session.ShipmentDetailPath(jobs[0], 'H');
    EXPECT_TRUE(std::filesystem::exists(detail)) << detail;
    // Only model 'H' was run, so asking for model 'M' gives an empty path rather than a file.
    EXPECT_EQ(session.ShipmentDetailPath(jobs[0], 'M'), "");
    EXPECT_EQ(session.ChartOf(jobs[0]).series.size(), 1u);
    session.RemoveListener(&events);
    session.Close();
    EXPECT_FALSE(session.Started());
}

// The engine library is removed before the session is built. Open then returns its single reason,
// the same text EngineFault gives, and a job file placed in the home afterwards is neither run nor
// moved.
TEST_F(SessionOnInstallation, WithoutTheEngineOpenSaysWhyAndNoJobRuns) {
    std::filesystem::remove(home.path("QeltRator.so"));
    core::Session session(shell, home.dir());
    const std::vector<std::string> shown = session.Open();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Cannot find " + home.dir() + "/QeltRator.so in Rating Engine DLL");
    EXPECT_EQ(session.EngineFault(), shown[0]);
    EXPECT_TRUE(session.JobsHeld());
    ASSERT_EQ(std::system(("cp " + home.path("acme.txt") + " " + home.path("acme_1226_NHR.txt")).c_str()), 0);
    EXPECT_FALSE(session.RunCycle());
    EXPECT_TRUE(std::filesystem::exists(home.path("acme_1226_NHR.txt")));
    EXPECT_TRUE(session.DeliveredJobs().empty());
}
