// File-based claims where several machines or installations meet: two machines of one host
// name, a claim folder another worker removed, a delivery lock broken while its holder stood
// still, and claims of another installation below the input folder.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "claims/DeliveryTurn.h"
#include "claims/JobClaims.h"
#include "tests/support/RecordingProgress.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;
using claim::ClaimOwner;

namespace {

class Mends : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("input/.keep", "");
        home.write("out/.keep", "");
        claims = open();
    }
    std::unique_ptr<claim::JobClaims> open() {
        auto c = std::make_unique<claim::JobClaims>(home.dir(), home.path("input/"), claim::ReadWorkerSettings(home.dir()));
        std::string error;
        EXPECT_TRUE(c->Open(error)) << error;
        return c;
    }
    claim::ClaimStamp stamp(long long sec) {
        claim::ClaimStamp s;
        s.sec = sec;
        s.owner = "w";
        return s;
    }
    testsupport::TestHome home;
    testsupport::RecordingProgress shell;
    std::unique_ptr<claim::JobClaims> claims;
};

}  // namespace

// The package's installation path is the same everywhere, and so can the host name be: only
// the machine id says an owner is this very machine before a restart.
TEST_F(Mends, AnotherMachineOfTheSameHostNameIsNeverTakenForThisOne) {
    const ClaimOwner self = claims->Self();
    ASSERT_FALSE(self.machineId.empty()) << "no /etc/machine-id here";
    ClaimOwner twin = self;   // same host name, same installation path, pid and start time
    twin.machineId = "0123456789abcdef0123456789abcdef";
    twin.bootId = "00000000-0000-0000-0000-000000000002";
    EXPECT_EQ(claim::JudgeLocally(twin, self), claim::Liveness::Unknown);
    EXPECT_NE(twin.FolderName(), self.FolderName());
    ClaimOwner restarted = self;   // this machine before it restarted
    restarted.bootId = twin.bootId;
    EXPECT_EQ(claim::JudgeLocally(restarted, self), claim::Liveness::Gone);
    ClaimOwner back;
    ASSERT_TRUE(ClaimOwner::Parse(twin.Text(), back));
    EXPECT_EQ(back.machineId, twin.machineId);

    // Its claims, with a fresh lease, stay where they are.
    const std::string folder = claims->Root() + twin.FolderName() + "/";
    fs::create_directories(folder);
    testsupport::WriteFile(folder + "lease", twin.Text());
    testsupport::WriteFile(folder + "TWIN_NH_.TXT", "twin's job");
    claims->ReturnDeadClaims();
    EXPECT_TRUE(fs::exists(folder + "TWIN_NH_.TXT"));
    EXPECT_FALSE(home.exists("input/TWIN_NH_.TXT"));
}

// Another worker judged this one stopped (a pause past the lease) and returned its claims,
// folder and all: this one says so, opens its folder again and goes on claiming.
TEST_F(Mends, AWorkerWhoseClaimFolderIsGoneOpensItAgainAndClaims) {
    fs::remove_all(claims->Folder());
    home.write("input/NEXT_NH_.TXT", "next");
    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(claims->Claim("NEXT_NH_.TXT", error), claim::JobClaims::Outcome::Claimed) << error;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("The claim folder " + claims->Folder() + " was gone"), std::string::npos) << said;
    EXPECT_EQ(testsupport::ReadFile(claims->ClaimedPath("NEXT_NH_.TXT")), "next");
    EXPECT_EQ(testsupport::ReadFile(claims->Folder() + "lease"), claims->Self().Text());
    claims->Finish("NEXT_NH_.TXT");

    // Its lease too is made again at the next renewal.
    fs::remove_all(claims->Folder());
    testing::internal::CaptureStderr();
    claims->RenewLease();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(claims->Folder() + "lease"));
}

// A holder paused past the lease finds its lock broken and another's in its place: it
// neither removes that lock (two holders after it) nor writes the marker.
TEST_F(Mends, ADeliveryLockIsGivenBackOnlyByTheHolderOfItsToken) {
    auto paused = std::make_unique<claim::DeliveryTurn>(*claims, shell, home.path("out/"), "ACME", stamp(100));
    ASSERT_TRUE(paused->Take());
    const std::string lock = home.path("out/.ACME.tsbids-delivering");
    // What a worker breaking the stale lock does: rename it aside and remove it.
    fs::rename(lock, lock + ".broken");
    fs::remove(lock + ".broken");
    claim::DeliveryTurn breaker(*claims, shell, home.path("out/"), "ACME", stamp(200));
    ASSERT_TRUE(breaker.Take());
    const std::string breakersLock = testsupport::ReadFile(lock);
    testing::internal::CaptureStderr();
    paused->Done();
    paused.reset();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testsupport::ReadFile(lock), breakersLock) << "the paused holder removed the new holder's lock";
    EXPECT_FALSE(home.exists("out/.ACME.tsbids-delivered")) << "marker written without the turn";
    EXPECT_NE(said.find("taken over by another worker"), std::string::npos) << said;
    // A third worker still waits for the breaker.
    int waited = 0;
    shell.onPump = [&] {
        if (++waited == 2) breaker.Done();
    };
    claim::DeliveryTurn third(*claims, shell, home.path("out/"), "ACME", stamp(300));
    EXPECT_TRUE(third.Take());
    EXPECT_EQ(waited, 2);
    third.Done();
    EXPECT_FALSE(home.exists("out/.ACME.tsbids-delivering"));
}

// An installation of its own input folder keeps its claims in TS/Claims, unless another
// installation's claims lie below the input folder: then the workers there must see its
// claims to return them when it stops.
TEST_F(Mends, ClaimsGoBelowTheInputFolderWhereAnotherInstallationsClaimsAre) {
    EXPECT_EQ(claims->Place(), claim::ClaimPlace::Installation);
    ClaimOwner other = claims->Self();
    other.exeDir = "/srv/tsbids/other";   // on another machine
    other.machineId = "0123456789abcdef0123456789abcdef";
    other.bootId = "00000000-0000-0000-0000-000000000002";
    const std::string below = home.path("input/.tsbids-claims/") + other.FolderName() + "/";
    fs::create_directories(below);
    testsupport::WriteFile(below + "lease", other.Text());
    // At its next cycle, holding nothing.
    testing::internal::CaptureStderr();
    claims->ReturnDeadClaims();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(claims->Place(), claim::ClaimPlace::BelowInput);
    EXPECT_EQ(claims->Root(), home.path("input/.tsbids-claims/"));
    EXPECT_TRUE(fs::exists(claims->Folder() + "lease"));
    EXPECT_FALSE(fs::exists(home.path("TS/Claims/") + claims->Self().FolderName()));
    // And from the start when the other's claims are there first.
    claims.reset();
    auto again = open();
    EXPECT_EQ(again->Place(), claim::ClaimPlace::BelowInput);
}
