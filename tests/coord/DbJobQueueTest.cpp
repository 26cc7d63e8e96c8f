// The job queue end to end: job files in a temporary input folder, the real database, several
// queues working at once as workers on several machines would, one of them paused past its
// lease; the sweeper after a worker stopped between its rename and its commit.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "coord/DbJobQueue.h"
#include "tests/coord/CoordFixture.h"

namespace fs = std::filesystem;
using namespace coord;
using coordtest::CoordTest;
using coordtest::Lines;

namespace {

class QueueTest : public CoordTest {
protected:
    void SetUp() override {
        CoordTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        char tmpl[] = "/tmp/tsbids-coord-q-XXXXXX";
        root_ = mkdtemp(tmpl);
        input_ = root_ + "/in/";
        output_ = root_ + "/out/";
        fs::create_directories(input_);
        fs::create_directories(output_);
    }
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }
    std::unique_ptr<DbJobQueue> Queue(const std::string& name, int lease, Lines& log) {
        QueueSettings s;
        s.inputDir = input_;
        s.installation = root_ + "/" + name;
        s.leaseSeconds = lease;
        auto q = std::make_unique<DbJobQueue>(s, conninfo_, pgtest::Cluster::kPassword, log.Fn());
        std::string error;
        EXPECT_TRUE(q->Open(error)) << error;
        return q;
    }
    void Upload(const std::string& name, const std::string& text) {
        const std::string tmp = root_ + "/upload.tmp";
        std::ofstream(tmp) << text;
        fs::rename(tmp, input_ + name);
    }
    static std::string Read(const std::string& path) { return pgtest::ReadAll(path); }
    // What a worker's cycle does with the queue: enter what it scans, then run jobs.
    static void EnterScanned(DbJobQueue& q, const std::string& input) {
        for (const auto& e : fs::directory_iterator(input)) {
            if (!e.is_regular_file()) continue;
            const std::string name = e.path().filename().string();
            std::string error;
            q.Enter(name, name, name.substr(0, name.find('.')), error);
        }
    }
    // Runs one job: its "results" are its text, published under the turn as BASE.out.
    bool RunOne(DbJobQueue& q, std::map<std::string, int>* runs = nullptr) {
        auto job = q.Next();
        if (!job) return false;
        if (q.MayRun(*job) == DbJobQueue::Verdict::Superseded) {
            q.Finish(*job);
            return true;
        }
        const std::string text = Read(job->Path());
        if (runs) ++(*runs)[text];
        q.Progress(*job, "rating", 1, 1);
        const auto turn = q.TakeTurn(*job, std::chrono::seconds(30));
        if (turn == DbJobQueue::Verdict::Run) {
            const std::string part = output_ + "." + job->BaseName() + "." + std::to_string(job->claim().id);
            std::ofstream(part) << text;
            if (q.StillHeld(*job)) fs::rename(part, output_ + job->BaseName() + ".out");
            q.Delivered(*job);
        } else if (turn == DbJobQueue::Verdict::Superseded) {
            q.Finish(*job);
        }
        return true;
    }
    std::string root_, input_, output_;
};

TEST_F(QueueTest, TwoWorkersHandleEveryUploadOnceAndEachNamesLastUploadIsDelivered) {
    Lines log;
    auto q1 = Queue("w1", 30, log);
    auto q2 = Queue("w2", 30, log);
    // 30 names, each uploaded twice, the second while the first may run.
    std::map<std::string, int> runs1, runs2;
    std::atomic<bool> uploading{true};
    auto worker = [&](DbJobQueue& q, std::map<std::string, int>& runs) {
        for (;;) {
            const bool more = uploading;
            q.Sweep();
            EnterScanned(q, input_);
            while (RunOne(q, &runs)) {
            }
            if (!more) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    std::thread t1(worker, std::ref(*q1), std::ref(runs1));
    std::thread t2(worker, std::ref(*q2), std::ref(runs2));
    for (int round = 1; round <= 2; ++round)
        for (int i = 0; i < 30; ++i) {
            const std::string name = "N" + std::to_string(i) + ".TXT";
            while (fs::exists(input_ + name)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Upload(name, "N" + std::to_string(i) + " upload " + std::to_string(round));
        }
    uploading = false;
    t1.join();
    t2.join();
    // Nothing left behind, nothing run twice, each name ends with its last upload.
    for (const auto& e : fs::directory_iterator(input_)) EXPECT_TRUE(e.is_directory()) << e.path();
    EXPECT_TRUE(fs::is_empty(q1->QueueDir()));
    for (const auto& [text, n] : runs1) EXPECT_EQ(runs2.count(text), 0u) << text << " run by both";
    for (const auto& [text, n] : runs1) EXPECT_EQ(n, 1) << text;
    for (const auto& [text, n] : runs2) EXPECT_EQ(n, 1) << text;
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(Read(output_ + "N" + std::to_string(i) + ".out"), "N" + std::to_string(i) + " upload 2");
    const auto states = q1->States(1000);
    EXPECT_EQ(states.size(), 60u);
    for (const auto& s : states) EXPECT_TRUE(s.state == "delivered" || s.state == "superseded") << s.state;
}

TEST_F(QueueTest, AWorkerPausedPastItsLeaseDeliversNothingAndTheOtherDeliversTheJob) {
    Lines log;
    auto paused = Queue("paused", 2, log);
    auto other = Queue("other", 2, log);
    Upload("JOB.TXT", "the job");
    EnterScanned(*paused, input_);
    auto job = paused->Next();
    ASSERT_TRUE(job);
    ASSERT_EQ(paused->MayRun(*job), DbJobQueue::Verdict::Run);
    // Its machine stands still past the lease; the database's clock judges it, the other
    // worker returns and runs the job.
    auto db = Connect();
    db->Exec("UPDATE tsbids_jobs SET lease_until = now() - interval '1 second'");
    other->Sweep();
    ASSERT_TRUE(RunOne(*other));
    EXPECT_EQ(Read(output_ + "JOB.out"), "the job");
    // Back, the paused worker finds its claim gone at its next step and delivers nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));   // a renewal or two
    EXPECT_FALSE(paused->StillHeld(*job));
    EXPECT_EQ(paused->TakeTurn(*job, std::chrono::seconds(1)), DbJobQueue::Verdict::Lost);
    EXPECT_FALSE(paused->Delivered(*job));
    EXPECT_FALSE(paused->Progress(*job, "post-processing", 1, 1));
    EXPECT_EQ(log.Count("JOB.TXT stopped"), 1u) << log.All();
    const auto states = other->States();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, "delivered");
    EXPECT_EQ(states[0].attempt, 2);
}

TEST_F(QueueTest, AWorkerCutOffFromTheDatabaseLongerThanItsLeaseStopsByItsOwnClock) {
    Lines log;
    auto q = Queue("w", 2, log);
    Upload("JOB.TXT", "x");
    EnterScanned(*q, input_);
    auto job = q->Next();
    ASSERT_TRUE(job);
    EXPECT_TRUE(q->StillHeld(*job));
    ASSERT_EQ(cluster_->Stop(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));
    EXPECT_FALSE(q->StillHeld(*job)) << "not renewed within its lease";
    ASSERT_EQ(cluster_->StartAgain(), 0);
    // Back: the job is returned in its place and runs again, once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    q->Sweep();
    EXPECT_FALSE(q->Delivered(*job));
    ASSERT_TRUE(RunOne(*q));
    EXPECT_EQ(Read(output_ + "JOB.out"), "x");
    EXPECT_EQ(log.Count("unreachable"), 1u) << log.All();
}

TEST_F(QueueTest, TheSweeperPutsBackAFileLeftWithoutItsRowAndWaitsForAnEntryUnderWay) {
    Lines log;
    auto q = Queue("w", 30, log);
    // A worker stopped between its rename and its commit.
    std::ofstream(q->QueueDir() + "0123456789abcdef.LEFT.TXT") << "left";
    // Another is between them right now.
    auto db = Connect();
    db->Reachable();
    auto entering = std::make_unique<PgConnection::Transaction>(*db);
    db->Exec("INSERT INTO tsbids_jobs (job_name, base_name, queued_name) VALUES ('BUSY.TXT', 'BUSY', "
             "'fedcba9876543210.BUSY.TXT')");
    std::ofstream(q->QueueDir() + "fedcba9876543210.BUSY.TXT") << "busy";
    std::atomic<bool> swept{false};
    std::thread sweeper([&] {
        q->Sweep();
        swept = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(swept) << "the sweeper did not wait for the entry under way";
    entering->Commit();
    sweeper.join();
    EXPECT_EQ(Read(input_ + "LEFT.TXT"), "left");
    EXPECT_FALSE(fs::exists(q->QueueDir() + "0123456789abcdef.LEFT.TXT"));
    EXPECT_TRUE(fs::exists(q->QueueDir() + "fedcba9876543210.BUSY.TXT"));
    auto job = q->Next();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->JobName(), "BUSY.TXT");
    EXPECT_FALSE(q->Next()) << "the file put back has no row";
    EXPECT_EQ(log.Count("put back"), 1u) << log.All();
}

TEST_F(QueueTest, EnteringMovesTheUploadOutSoANewUploadOfTheNameIsANewJob) {
    Lines log;
    auto q1 = Queue("w1", 30, log);
    auto q2 = Queue("w2", 30, log);
    Upload("A.TXT", "first");
    std::string error;
    EXPECT_EQ(q1->Enter("A.TXT", "A.TXT", "A", error), DbJobQueue::Entered::Entered) << error;
    EXPECT_EQ(q2->Enter("A.TXT", "A.TXT", "A", error), DbJobQueue::Entered::Gone) << "entered twice";
    Upload("A.TXT", "second");
    EXPECT_EQ(q2->Enter("A.TXT", "A.TXT", "A", error), DbJobQueue::Entered::Entered) << error;
    auto older = q1->Next();
    auto newer = q2->Next();
    ASSERT_TRUE(older && newer);
    EXPECT_EQ(Read(older->Path()), "first");
    EXPECT_EQ(Read(newer->Path()), "second");
    EXPECT_FALSE(q1->Next());
    // The newer delivers first; the older, done later, is not delivered over it.
    ASSERT_EQ(q2->TakeTurn(*newer, std::chrono::seconds(1)), DbJobQueue::Verdict::Run);
    EXPECT_EQ(q1->TakeTurn(*older, std::chrono::milliseconds(300)), DbJobQueue::Verdict::Busy);
    ASSERT_TRUE(q2->Delivered(*newer));
    EXPECT_EQ(q1->TakeTurn(*older, std::chrono::seconds(1)), DbJobQueue::Verdict::Superseded);
    EXPECT_TRUE(q1->Finish(*older));
    EXPECT_TRUE(fs::is_empty(q1->QueueDir()));
}

}  // namespace
