// Which claim folders belong to owners that are gone, and how their jobs go back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "claims/ClaimOwner.h"
#include "claims/JobClaims.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;
using claim::ClaimOwner;

namespace {

void setAge(const std::string& path, int secondsAgo) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ClaimOwners : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("input/.keep", "");
        testsupport::OwnRuntimeFolder(home.dir());
        home.write("TSBids.Ini", "[Workers]\r\nSharedInput=1\r\nLeaseSeconds=60\r\n");
        claims = std::make_unique<claim::JobClaims>(home.dir(), home.path("input/"),
                                                    claim::ReadWorkerSettings(home.dir()));
        std::string error;
        ASSERT_TRUE(claims->Open(error)) << error;
        self = ClaimOwner::Self(home.dir());
    }

    // A claim folder of that owner holding one job and its partial rated copy.
    std::string claimFolder(const std::string& name, const ClaimOwner* owner, int leaseAge,
                            const std::string& job) {
        const std::string folder = claims->Root() + name + "/";
        home.write(fs::path(folder).lexically_relative(home.dir()).string() + job, "job " + job);
        home.write(fs::path(folder).lexically_relative(home.dir()).string() + "t_" + job + ".rated.part", "part");
        if (owner) {
            testsupport::WriteFile(folder + "lease", owner->Text());
            setAge(folder + "lease", leaseAge);
        }
        setAge(folder, leaseAge);
        return folder;
    }

    testsupport::TestHome home;
    std::unique_ptr<claim::JobClaims> claims;
    ClaimOwner self;
};

}  // namespace

TEST(ClaimOwner, TextReadsBackAndAReusedPidIsAnotherProcess) {
    const ClaimOwner self = ClaimOwner::Self("/srv/tsbids");
    ClaimOwner back;
    ASSERT_TRUE(ClaimOwner::Parse(self.Text(), back));
    EXPECT_EQ(back.Text(), self.Text());
    EXPECT_GT(self.startTime, 0u);
    EXPECT_EQ(claim::JudgeLocally(back, self), claim::Liveness::Alive);
    ClaimOwner reused = self;
    reused.startTime += 1;   // the same pid, started at another time
    EXPECT_EQ(claim::JudgeLocally(reused, self), claim::Liveness::Gone);
    EXPECT_FALSE(ClaimOwner::Parse("host=x\n", back));
}

TEST_F(ClaimOwners, GoneOwnersJobsGoBackAndTheLivingKeepTheirs) {
    ClaimOwner otherMachine = self;
    otherMachine.host = "elsewhere";
    otherMachine.machineId = "0123456789abcdef0123456789abcdef";
    otherMachine.bootId = "00000000-0000-0000-0000-000000000001";
    ClaimOwner restarted = self;   // this installation, before this machine restarted
    restarted.bootId = otherMachine.bootId;
    ClaimOwner ended = self;       // this machine, a process that is gone
    ended.pid = 999999999;
    ClaimOwner living = self;      // this machine, a running process: the test's parent
    living.pid = getppid();
    bool zombie = false;
    ASSERT_TRUE(claim::ProcessStart(living.pid, living.startTime, zombie));

    const struct {
        std::string folder;
        const ClaimOwner* owner;
        int leaseAge;
        bool returned;
    } cases[] = {
        {"claims-elsewhere-1-1", &otherMachine, 10, false},     // lease fresh
        {"claims-elsewhere-2-1", &otherMachine, 3600, true},    // lease ran out
        {"claims-restarted-1-1", &restarted, 10, true},
        {"claims-ended-1-1", &ended, 10, true},
        {"claims-living-1-1", &living, 3600, false},            // runs, however old its lease
        {"claims-nolease-1-1", nullptr, 10, false},             // being made just now
        {"claims-nolease-2-1", nullptr, 3600, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        claimFolder(cases[i].folder, cases[i].owner, cases[i].leaseAge, "J" + std::to_string(i) + "_NH_.TXT");
    claims->ReturnDeadClaims();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].folder);
        const std::string job = "J" + std::to_string(i) + "_NH_.TXT";
        const std::string folder = claims->Root() + cases[i].folder;
        EXPECT_EQ(home.exists("input/" + job), cases[i].returned);
        EXPECT_EQ(fs::exists(folder), !cases[i].returned);
        if (cases[i].returned) {
            EXPECT_EQ(home.read("input/" + job), "job " + job);
        }
    }
}

// A dead owner's job never replaces a file of the same name uploaded meanwhile: it stays
// claimed, is said once, and goes back once the name is free.
TEST_F(ClaimOwners, AReturnNeverReplacesANewerUpload) {
    ClaimOwner ended = self;
    ended.pid = 999999999;
    const std::string folder = claimFolder("claims-ended-1-1", &ended, 10, "ACME_NH_.TXT");
    home.write("input/ACME_NH_.TXT", "newer upload");
    claims->ReturnDeadClaims();
    claims->ReturnDeadClaims();
    EXPECT_EQ(home.read("input/ACME_NH_.TXT"), "newer upload");
    EXPECT_EQ(testsupport::ReadFile(folder + "ACME_NH_.TXT"), "job ACME_NH_.TXT");
    EXPECT_FALSE(fs::exists(folder + "t_ACME_NH_.TXT.rated.part"));

    fs::remove(home.path("input/ACME_NH_.TXT"));
    claims->ReturnDeadClaims();
    EXPECT_EQ(home.read("input/ACME_NH_.TXT"), "job ACME_NH_.TXT");
    EXPECT_FALSE(fs::exists(folder));
}

TEST(MoveNoReplace, TakesOnlyAFreeName) {
    testsupport::TestHome home;
    home.write("a", "a");
    home.write("b", "b");
    EXPECT_FALSE(claim::MoveNoReplace(home.path("a"), home.path("b")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(home.read("b"), "b");
    EXPECT_TRUE(claim::MoveNoReplace(home.path("a"), home.path("c")));
    EXPECT_FALSE(home.exists("a"));
    EXPECT_EQ(home.read("c"), "a");
}

// A job a stopped program had claimed keeps its first claim stamp when it is claimed again,
// so that a newer upload of its name claimed meanwhile still delivers last.
TEST_F(ClaimOwners, AReturnedJobKeepsItsFirstClaimStamp) {
    ClaimOwner ended = self;
    ended.pid = 999999999;
    const std::string folder = claimFolder("claims-ended-1-1", &ended, 10, "OLD_NH_.TXT");
    testsupport::WriteFile(folder + "OLD_NH_.TXT.claim-stamp", "100.5 claims-ended-1-1\n");
    claims->ReturnDeadClaims();
    ASSERT_TRUE(home.exists("input/OLD_NH_.TXT"));
    std::string error;
    ASSERT_EQ(claims->Claim("OLD_NH_.TXT", error), claim::JobClaims::Outcome::Claimed) << error;
    EXPECT_EQ(claims->Stamp("OLD_NH_.TXT").Text(), "100.5 claims-ended-1-1");
    // A job claimed for the first time takes the time of its claim.
    home.write("input/NEW_NH_.TXT", "new");
    ASSERT_EQ(claims->Claim("NEW_NH_.TXT", error), claim::JobClaims::Outcome::Claimed) << error;
    EXPECT_LT(claims->Stamp("OLD_NH_.TXT"), claims->Stamp("NEW_NH_.TXT"));
    EXPECT_GT(claims->Stamp("NEW_NH_.TXT").sec, 1000000000);
    claims->Finish("OLD_NH_.TXT");
    claims->Finish("NEW_NH_.TXT");
}

// After a restart a program can get the pid and start time of one before it, and so the
// name of its claim folder: the jobs left there go back to the input folder when it opens.
TEST_F(ClaimOwners, AFolderOfOurNameFromBeforeARestartGivesBackItsJobs) {
    const std::string name = self.FolderName();
    claims.reset();   // its folder goes: it held nothing
    ClaimOwner restarted = self;
    restarted.bootId = "00000000-0000-0000-0000-000000000001";
    claims = std::make_unique<claim::JobClaims>(home.dir(), home.path("input/"),
                                                claim::ReadWorkerSettings(home.dir()));
    std::string error;
    // Root() is known once opened; the folder is made beside where this one will be.
    const std::string root = home.path("input/") + claim::kClaimsBelowInput + "/";
    home.write(fs::path(root + name).lexically_relative(home.dir()).string() + "/LEFT_NH_.TXT", "job left");
    testsupport::WriteFile(root + name + "/lease", restarted.Text());
    ASSERT_TRUE(claims->Open(error)) << error;
    EXPECT_EQ(home.read("input/LEFT_NH_.TXT"), "job left");
    EXPECT_FALSE(fs::exists(root + name + "/LEFT_NH_.TXT"));
    EXPECT_EQ(testsupport::ReadFile(root + name + "/lease"), self.Text());
}
