// Delivery turns in a shared output folder: one worker at a time per base name, a dead
// worker's lock broken after the lease, a name claimed twice ending with the later job, and
// a job delivered once.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "claims/DeliveryTurn.h"
#include "tests/support/RecordingProgress.h"
#include "tests/support/TestHome.h"

namespace {

class DeliveryTurns : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("input/.keep", "");
        home.write("out/.keep", "");
        home.write("TSBids.Ini", "[Workers]\r\nLeaseSeconds=30\r\n");
        claims = std::make_unique<claim::JobClaims>(home.dir(), home.path("input/"),
                                                    claim::ReadWorkerSettings(home.dir()));
        std::string error;
        ASSERT_TRUE(claims->Open(error)) << error;
    }
    claim::ClaimStamp stamp(long long sec, const std::string& owner = "w") {
        claim::ClaimStamp s;
        s.sec = sec;
        s.owner = owner;
        return s;
    }
    testsupport::TestHome home;
    testsupport::RecordingProgress shell;
    std::unique_ptr<claim::JobClaims> claims;
};

}  // namespace

TEST_F(DeliveryTurns, ALaterClaimDeliveredFirstKeepsTheName) {
    {
        claim::DeliveryTurn later(*claims, shell, home.path("out/"), "ACME", stamp(200));
        ASSERT_TRUE(later.Take());
        later.Done();
    }
    claim::DeliveryTurn earlier(*claims, shell, home.path("out/"), "ACME", stamp(100));
    EXPECT_TRUE(earlier.Superseded());
    EXPECT_FALSE(earlier.DeliveredItself());
    EXPECT_FALSE(earlier.Take());
    EXPECT_FALSE(home.exists("out/.ACME.tsbids-delivering"));
    // The job delivered, back from a program killed before it gave up its claim.
    claim::DeliveryTurn itself(*claims, shell, home.path("out/"), "ACME", stamp(200));
    EXPECT_TRUE(itself.Superseded());
    EXPECT_TRUE(itself.DeliveredItself());
    EXPECT_FALSE(itself.Take());
    claim::DeliveryTurn again(*claims, shell, home.path("out/"), "ACME", stamp(300));
    EXPECT_TRUE(again.Take());
    claim::DeliveryTurn otherName(*claims, shell, home.path("out/"), "OTHER", stamp(1));
    EXPECT_TRUE(otherName.Take());
}

TEST_F(DeliveryTurns, ALiveLockIsWaitedForAndADeadOneBroken) {
    claim::DeliveryTurn holder(*claims, shell, home.path("out/"), "ACME", stamp(100, "a"));
    ASSERT_TRUE(holder.Take());
    int waited = 0;
    shell.onPump = [&] {
        if (++waited == 3) holder.Done();   // the other worker's delivery ends
    };
    claim::DeliveryTurn next(*claims, shell, home.path("out/"), "ACME", stamp(200, "b"));
    EXPECT_TRUE(next.Take());
    EXPECT_EQ(waited, 3);
    next.Done();

    // A lock left by a worker that died, older than the lease.
    testsupport::WriteFile(home.path("out/.ACME.tsbids-delivering"), "1.0 dead\n");
    struct timespec old[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, home.path("out/.ACME.tsbids-delivering").c_str(), old, 0), 0);
    shell.onPump = [] { FAIL() << "waited for a dead worker's lock"; };
    claim::DeliveryTurn after(*claims, shell, home.path("out/"), "ACME", stamp(300, "c"));
    EXPECT_TRUE(after.Take());
}

// A program of this machine killed while it delivered: its fresh lock is not waited for.
TEST_F(DeliveryTurns, TheLockOfAGoneProgramIsNotWaitedFor) {
    claim::ClaimOwner gone = claims->Self();
    gone.pid = 999999999;
    testsupport::WriteFile(home.path("out/.ACME.tsbids-delivering"), "1.0 dead\n" + gone.Text());
    shell.onPump = [] { FAIL() << "waited for a gone program's lock"; };
    claim::DeliveryTurn turn(*claims, shell, home.path("out/"), "ACME", stamp(300, "c"));
    EXPECT_TRUE(turn.Take());

    // One that still runs is waited for, however its lease stands.
    turn.Done();
    testsupport::WriteFile(home.path("out/.ACME.tsbids-delivering"), "1.0 live\n" + claims->Self().Text());
    int waited = 0;
    shell.onPump = [&] {
        if (++waited == 2) std::filesystem::remove(home.path("out/.ACME.tsbids-delivering"));
    };
    claim::DeliveryTurn next(*claims, shell, home.path("out/"), "ACME", stamp(400, "d"));
    EXPECT_TRUE(next.Take());
    EXPECT_EQ(waited, 2);
}

// A deliveries folder where no lock can be made: the results are not held back, and the
// log says the turn was missing.
TEST_F(DeliveryTurns, WithoutALockTheResultsGoAndTheLogSaysSo) {
    claim::DeliveryTurn turn(*claims, shell, home.path("no-such-folder/"), "ACME", stamp(100));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(turn.Take());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ERROR! No delivery turn " + home.path("no-such-folder/") + ".ACME.tsbids-delivering: "),
              std::string::npos)
        << said;
    turn.Done();
}

