// The coordination tables against a real PostgreSQL server: made once by workers starting at
// once, refused when newer; a claim taken by one claimer only, in order; every write of a
// worker whose lease was returned changes nothing; delivery turns in claim order per base
// name; a restarted server.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "coord/JobStore.h"
#include "tests/coord/CoordFixture.h"

using namespace coord;
using coordtest::CoordTest;
using coordtest::Lines;

namespace {

// Self supplies the identity from a per-name path, and host is then overwritten with the bare name
// so that List reports which test worker held a job (for example "two" in the paused-worker test).
WorkerIdentity Worker(const std::string& name) {
    WorkerIdentity w = WorkerIdentity::Self("/srv/" + name);
    w.host = name;
    return w;
}

// The lease of a job runs out now, as for a worker paused past it.
void ExpireLease(PgConnection& db, long long id) {
    // The expiry is set from the server's now(), not the test machine's clock, so the lease runs
    // out by the same clock JobStore judges it with. The id travels as text and is cast to bigint
    // in SQL.
    db.Exec("UPDATE tsbids_jobs SET lease_until = now() - interval '1 second' WHERE id = $1::bigint",
            {std::to_string(id)});
}

// Eight threads connect and probe at the same moment, so the tables are created under contention.
// The single row holding kSchemaVersion afterwards shows that the version was written once.
TEST_F(CoordTest, TablesAreMadeOnceByWorkersStartingAtOnceAndANewerVersionIsRefused) {
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    // Each thread writes only its own slot, indexed by i, so the vector needs no lock. failed is
    // atomic because all eight threads increment it.
    std::vector<std::string> errors(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            try {
                auto c = Connect();
                if (!c->Reachable()) ++failed;
            } catch (const std::exception& e) {
                errors[static_cast<size_t>(i)] = e.what();
                ++failed;
            }
        });
    for (auto& t : threads) t.join();
    // An empty entry means that thread caught no exception; a non-empty one names the failing
    // thread's message.
    for (const auto& e : errors) EXPECT_EQ(e, "");
    ASSERT_EQ(failed, 0);
    auto db = Connect();
    EXPECT_EQ(SchemaVersionOf(*db), kSchemaVersion);
    EXPECT_EQ(db->Exec("SELECT count(*) FROM tsbids_coord_schema").Number(0, 0), 1);

    // The version is raised by one through a connection that already passed its check, making the
    // stored tables newer than kSchemaVersion.
    db->Exec("UPDATE tsbids_coord_schema SET version = version + 1");
    // A new connection reads the raised version. The test expects both Reachable and any statement
    // on it to throw SchemaError.
    auto newer = Connect();
    EXPECT_THROW(newer->Reachable(), SchemaError);
    // try/catch is used instead of EXPECT_THROW so that the message text can be inspected.
    try {
        newer->Exec("SELECT 1");
        ADD_FAILURE() << "a statement ran on tables newer than known";
    } catch (const SchemaError& e) {
        EXPECT_NE(std::string(e.what()).find("newer than this program knows"), std::string::npos) << e.what();
    }
}

TEST_F(CoordTest, AConnectionStringWithAPasswordIsRefusedAndThePasswordIsNeverLogged) {
    // A password inside the connection string and an unterminated quote are both rejected as
    // std::invalid_argument before any connection is attempted.
    EXPECT_THROW(PgConnection(conninfo_ + " password=x", "", nullptr), std::invalid_argument);
    EXPECT_THROW(PgConnection("host='unclosed", "", nullptr), std::invalid_argument);
    Lines log;
    // The password goes in as its own argument. A wrong one leaves the server unreachable for this
    // connection.
    PgConnection wrong(conninfo_, "not-the-password-4711", log.Fn());
    EXPECT_FALSE(wrong.Reachable());
    EXPECT_FALSE(wrong.Reachable());
    // Two failed probes produce one "unreachable" line, so a repeated failure is not logged again.
    // The next check shows that the password text is absent from every logged line.
    EXPECT_EQ(log.Count("unreachable"), 1u) << log.All();
    EXPECT_EQ(log.Count("not-the-password-4711"), 0u) << log.All();
}

TEST_F(CoordTest, TwoClaimersNeverTakeOneJobAndEachTakesThemInOrder) {
    auto db = Connect();
    JobStore store(*db);
    const int jobs = 400;
    {
        // All 400 inserts commit together, so the claimer threads, started after Commit, see the
        // full queue.
        PgConnection::Transaction t(*db);
        for (int i = 0; i < jobs; ++i) store.Insert("J" + std::to_string(i) + ".TXT", "J" + std::to_string(i), "q" + std::to_string(i));
        t.Commit();
    }
    // The same triple again returns 1. The totals checked below still expect exactly 400 claims,
    // so no second row was made.
    EXPECT_EQ(store.Insert("J0.TXT", "J0", "q0"), 1) << "entering twice enters once";
    // There is one id list per claimer (4). Each thread appends only to taken[w], so no locking is
    // needed.
    std::vector<std::vector<long long>> taken(4);
    std::vector<std::thread> threads;
    for (size_t w = 0; w < taken.size(); ++w)
        threads.emplace_back([&, w] {
            // Each thread has its own connection and JobStore. It claims until ClaimNext returns
            // empty, with a 60-second lease and false for the one-per-base-name mode that is
            // tested with true further down.
            auto c = Connect();
            JobStore s(*c);
            while (auto claim = s.ClaimNext(Worker("w" + std::to_string(w)), 60, false)) taken[w].push_back(claim->id);
        });
    for (auto& t : threads) t.join();
    std::set<long long> all;
    size_t total = 0;
    for (const auto& ids : taken) {
        // Each claimer's ids ascend, so claims come out in id order even while four claimers
        // compete.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_GT(ids.size(), 0u) << "every claimer got work";
        total += ids.size();
        all.insert(ids.begin(), ids.end());
    }
    // A total of 400 alongside 400 distinct ids means no job was taken twice and none was missed.
    EXPECT_EQ(total, static_cast<size_t>(jobs));
    EXPECT_EQ(all.size(), static_cast<size_t>(jobs));
}

TEST_F(CoordTest, AWorkerPausedPastItsLeaseChangesNothingAndItsJobKeepsItsPlace) {
    auto db = Connect();
    JobStore store(*db);
    store.Insert("A.TXT", "A", "qa");
    store.Insert("B.TXT", "B", "qb");
    auto paused = store.ClaimNext(Worker("one"), 60, false);
    ASSERT_TRUE(paused);
    ASSERT_EQ(paused->jobName, "A.TXT");
    ASSERT_EQ(store.Renew(*paused, 60), Fence::Held);
    ASSERT_EQ(store.Progress(*paused, "rating", 10, 100), Fence::Held);

    // Judged by the database's clock alone: returned by another worker's rescue.
    ExpireLease(*db, paused->id);
    // Once the lease has passed, the holder's Renew is refused even before any rescue has run.
    EXPECT_EQ(store.Renew(*paused, 60), Fence::Lost) << "renewed after its lease ran out";
    auto other = Connect();
    JobStore rescuer(*other);
    // The same argument, set to 3 in the next test, fails a job on its third expiry. Here a first
    // expiry returns the job to waiting, and the rescue reports exactly that one job.
    const auto rescued = rescuer.RescueExpired(5);
    ASSERT_EQ(rescued.size(), 1u);
    EXPECT_EQ(rescued[0].jobName, "A.TXT");
    auto again = rescuer.ClaimNext(Worker("two"), 60, false);
    ASSERT_TRUE(again);
    // The returned job keeps its id, which is lower than B's, so it is claimed ahead of B.
    EXPECT_EQ(again->id, paused->id) << "the returned job comes before a later one";
    EXPECT_EQ(again->attempt, paused->attempt + 1);
    // The attempt count rises from 1 to 2 and the token changes, so the two holders of the same id
    // are distinguishable.
    EXPECT_NE(again->token, paused->token);

    // Every write of the paused worker, come back, changes nothing.
    bool superseded = false;
    // Every write method is called with the stale claim, and each is expected to report Lost:
    // TakeTurn through its outcome, the rest through Fence.
    EXPECT_EQ(store.Renew(*paused, 60), Fence::Lost);
    EXPECT_EQ(store.Progress(*paused, "post-processing", 90, 100), Fence::Lost);
    EXPECT_EQ(store.CheckSuperseded(*paused, superseded), Fence::Lost);
    EXPECT_EQ(store.TakeTurn(*paused).outcome, TurnOutcome::Lost);
    EXPECT_EQ(store.Delivered(*paused), Fence::Lost);
    EXPECT_EQ(store.Fail(*paused, "late"), Fence::Lost);
    EXPECT_EQ(store.EndSuperseded(*paused), Fence::Lost);
    // The new holder's do.
    EXPECT_EQ(rescuer.Progress(*again, "rating", 5, 100), Fence::Held);
    EXPECT_EQ(rescuer.TakeTurn(*again).outcome, TurnOutcome::Taken);
    EXPECT_EQ(rescuer.Delivered(*again), Fence::Held);
    // A second Delivered by the current holder is still Held, so retrying after a lost reply does
    // no harm.
    EXPECT_EQ(rescuer.Delivered(*again), Fence::Held) << "said again after a lost answer";
    // In this listing B, still waiting, comes at index 0 and A at index 1, with host "two" and
    // attempt 2 from the reclaim.
    const auto states = store.List(10);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].state, "delivered");
    EXPECT_EQ(states[1].host, "two");
    EXPECT_EQ(states[1].attempt, 2);
    EXPECT_EQ(states[0].state, "waiting");
}

TEST_F(CoordTest, AJobThatStopsItsWorkerTooOftenFails) {
    auto db = Connect();
    JobStore store(*db);
    store.Insert("P.TXT", "P", "qp");
    // Claim i is the job's attempt i. Each pass expires and rescues it with a limit of 3.
    for (int i = 1; i <= 3; ++i) {
        auto c = store.ClaimNext(Worker("w"), 60, false);
        ASSERT_TRUE(c) << i;
        ExpireLease(*db, c->id);
        const auto r = store.RescueExpired(3);
        ASSERT_EQ(r.size(), 1u);
        // The first two rescues put the job back to waiting; the third marks it failed, after
        // which nothing is claimable.
        EXPECT_EQ(r[0].failed, i == 3);
    }
    EXPECT_FALSE(store.ClaimNext(Worker("w"), 60, false));
    EXPECT_EQ(store.List(1)[0].state, "failed");
}

TEST_F(CoordTest, DeliveryTurnsFollowTheClaimOrderPerBaseName) {
    auto db = Connect();
    JobStore store(*db);
    store.Insert("A.TXT", "A", "q1");   // the older upload of A
    store.Insert("A.TXT", "A", "q2");   // the newer
    store.Insert("B.TXT", "B", "q3");
    auto a1 = store.ClaimNext(Worker("w1"), 60, false);
    auto a2 = store.ClaimNext(Worker("w2"), 60, false);
    auto b = store.ClaimNext(Worker("w3"), 60, false);
    ASSERT_TRUE(a1 && a2 && b);
    // Claims follow insert order, so a1 holds the older upload q1 and a2 the newer q2.
    ASSERT_LT(a1->id, a2->id);

    EXPECT_EQ(store.TakeTurn(*a2).outcome, TurnOutcome::Taken);
    // Asking again for a turn one already holds is Taken, not Busy.
    EXPECT_EQ(store.TakeTurn(*a2).outcome, TurnOutcome::Taken) << "taken again by its holder";
    EXPECT_EQ(store.TakeTurn(*a1).outcome, TurnOutcome::Busy);
    EXPECT_EQ(store.TakeTurn(*b).outcome, TurnOutcome::Taken) << "another base name has a turn of its own";
    // Never expired by time while its holder's lease holds.
    db->Exec("UPDATE tsbids_delivery_turns SET taken_at = now() - interval '1 day'");
    EXPECT_EQ(store.TakeTurn(*a1).outcome, TurnOutcome::Busy);
    EXPECT_EQ(store.Delivered(*a2), Fence::Held);
    // The older upload, later done, delivers nothing over the newer one.
    bool superseded = false;
    // a2 of the same base name has delivered, so a1 learns it is superseded; its TakeTurn then
    // reports Superseded, and it ends through EndSuperseded rather than Delivered.
    EXPECT_EQ(store.CheckSuperseded(*a1, superseded), Fence::Held);
    EXPECT_TRUE(superseded);
    EXPECT_EQ(store.TakeTurn(*a1).outcome, TurnOutcome::Superseded);
    EXPECT_EQ(store.Delivered(*a1), Fence::Lost) << "delivered without the turn";
    EXPECT_EQ(store.EndSuperseded(*a1), Fence::Held);
    EXPECT_EQ(store.Delivered(*b), Fence::Held);

    // A holder whose lease ran out leaves the turn to the next, which hears of it.
    store.Insert("C.TXT", "C", "q4");
    store.Insert("C.TXT", "C", "q5");
    auto c1 = store.ClaimNext(Worker("w1"), 60, false);
    auto c2 = store.ClaimNext(Worker("w2"), 60, false);
    ASSERT_EQ(store.TakeTurn(*c1).outcome, TurnOutcome::Taken);
    EXPECT_EQ(store.TakeTurn(*c2).outcome, TurnOutcome::Busy);
    // Expiring c1's lease frees its turn. c2's next request takes the turn, and unfinishedHolder
    // reports c1's id as the holder that never delivered.
    ExpireLease(*db, c1->id);
    const TurnTaken t = store.TakeTurn(*c2);
    EXPECT_EQ(t.outcome, TurnOutcome::Taken);
    EXPECT_EQ(t.unfinishedHolder, c1->id);
    EXPECT_EQ(store.Delivered(*c1), Fence::Lost);
    EXPECT_EQ(store.Delivered(*c2), Fence::Held);
}

TEST_F(CoordTest, OneRunningJobPerNameWhenAskedTheNextWaitingInOrder) {
    auto db = Connect();
    JobStore store(*db);
    store.Insert("A.TXT", "A", "q1");
    store.Insert("A.TXT", "A", "q2");
    store.Insert("B.TXT", "B", "q3");
    // With true, ClaimNext skips a waiting job whose base name already has a running job. q2 is
    // passed over while q1 runs, and q3 is taken instead.
    auto first = store.ClaimNext(Worker("w"), 60, true);
    auto second = store.ClaimNext(Worker("w"), 60, true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->queuedName, "q1");
    EXPECT_EQ(second->queuedName, "q3") << "A's newer upload waits while its older one runs";
    // Only q2 is left, and it is blocked while A's older upload is unfinished.
    EXPECT_FALSE(store.ClaimNext(Worker("w"), 60, true));
    ASSERT_EQ(store.TakeTurn(*first).outcome, TurnOutcome::Taken);
    ASSERT_EQ(store.Delivered(*first), Fence::Held);
    // Once q1 is delivered, A has no running job and q2 becomes claimable.
    auto third = store.ClaimNext(Worker("w"), 60, true);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->queuedName, "q2");
}

TEST_F(CoordTest, ARestartedServerFailsTheCallsThenTheyWorkAgainAndNothingIsLost) {
    Lines log;
    auto db = Connect(log.Fn());
    JobStore store(*db);
    // These job names have no extension; Insert takes them as given.
    for (int i = 0; i < 5; ++i) store.Insert("J" + std::to_string(i), "J" + std::to_string(i), "q" + std::to_string(i));
    auto held = store.ClaimNext(Worker("w"), 120, false);
    ASSERT_TRUE(held);
    ASSERT_EQ(cluster_->Restart(), 0);
    bool failed = false;
    // The first call after the restart goes over the connection the restart broke, so it throws
    // DbError, which reports itself as unreachable.
    try {
        store.Renew(*held, 120);
    } catch (const DbError& e) {
        failed = true;
        EXPECT_TRUE(e.Unreachable()) << e.what();
    }
    EXPECT_TRUE(failed) << "a call over the broken connection";
    // The same connection object answers again after the outage, and the claim made before the
    // restart still renews.
    EXPECT_TRUE(db->Reachable());
    EXPECT_EQ(store.Renew(*held, 120), Fence::Held) << "the claim holds across the restart";
    ASSERT_EQ(store.TakeTurn(*held).outcome, TurnOutcome::Taken);
    EXPECT_EQ(store.Delivered(*held), Fence::Held);

    // Down for a while: every call fails, one line says so, one when it is back.
    ASSERT_EQ(cluster_->Stop(), 0);
    // Five rounds, ten failed calls in all, while the server is stopped.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(db->Reachable());
        EXPECT_THROW(store.ClaimNext(Worker("w"), 120, false), DbError);
    }
    ASSERT_EQ(cluster_->StartAgain(), 0);
    int taken = 0;
    while (store.ClaimNext(Worker("w"), 120, false)) ++taken;
    // 4 = the 5 inserted minus the one claimed and delivered before the stop.
    EXPECT_EQ(taken, 4) << "every other job still waits";
    // There were two outages, the restart and the stop. Each is logged once going down and once
    // coming back, however many calls failed in between.
    EXPECT_EQ(log.Count("unreachable"), 2u) << log.All();
    EXPECT_EQ(log.Count("answers again"), 2u) << log.All();
}

}  // namespace
