// Jobs claimed by the job cycle of a started system: an upload of the same name while a job
// runs, a program killed mid-job, two programs on one installation, where claims lie, and
// the entries of the input folder the scan leaves alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/FileProbe.h"
#include "claims/JobClaims.h"
#include "tables/FreshFile.h"
#include "tests/support/SystemFixture.h"
#include "tests/support/RecordingShell.h"

using testsupport::Contains;
namespace fs = std::filesystem;

namespace {

std::string bidOf(int lines, const std::string& tag) {
    std::string bid = "h " + tag + "\r\n";
    for (int i = 0; i < lines; ++i) bid += "A,B,1,1,,,,,,,,,,D" + std::to_string(i % 3) + "\r\n";
    return bid;
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t countStarting(const std::vector<std::string>& texts, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& l) {
        return l.rfind(prefix, 0) == 0;
    }));
}

class Claims : public testsupport::StartedSystem {};

}  // namespace

TEST_F(Claims, AnUploadOfTheSameNameWhileTheJobRunsIsANewJob) {
    const std::string first = bidOf(50, "first"), second = bidOf(5, "second");
    home.write("input/ACME_DHR.TXT", first);
    bool uploaded = false;
    shell.onPump = [&] {
        if (uploaded || shell.timer || shell.statuses.empty()) return;
        home.write("input/ACME_DHR.TXT", second);   // while the first one is read and rated
        uploaded = true;
    };
    EXPECT_TRUE(system.tmrMainTimer());
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(home.read("TS/Rated/ACME.TXT"), first);
    EXPECT_EQ(home.read("input/ACME_DHR.TXT"), second);
    shell.onPump = nullptr;
    EXPECT_TRUE(system.tmrMainTimer());
    EXPECT_EQ(home.read("TS/Rated/ACME.TXT"), second);
    EXPECT_EQ(entries(home.path("input")), std::vector<std::string>{".keep"});
    EXPECT_EQ(entries(system.Claims().Folder()), std::vector<std::string>{"lease"});
}

// A program killed while it rates leaves the job claimed, whole, with a partial rated copy.
// The next run returns the job, drops the partial copy, and processes the job once.
TEST_F(Claims, AJobOfAKilledProgramIsReturnedWholeAndProcessedOnce) {
    const std::string bid = bidOf(3000, "kill");
    home.write("input/KILL_DHR.TXT", bid);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ignoreLeaseSignals();
        fs::create_directories(home.path("other"));
        fs::current_path(home.path("other"));   // its own log
        testsupport::RecordingShell childShell;
        TBidSystem other(childShell, home.dir());
        other.FormCreate();
        other.InputDir = home.path("input/");
        childShell.onPump = [&] {
            if (childShell.statuses.size() < 20) return;
            char c = 'x';
            (void)!write(ready[1], &c, 1);
            for (;;) pause();
        };
        other.tmrMainTimer();
        _exit(3);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);

    // Killed mid-job: the job is in the killed program's claim folder, not in the input folder.
    EXPECT_EQ(entries(home.path("input")), std::vector<std::string>{".keep"});
    std::vector<std::string> folders = entries(home.path("TS/Claims"));
    folders.erase(std::remove(folders.begin(), folders.end(), "deliveries"), folders.end());
    ASSERT_EQ(folders.size(), 2u);   // this program's and the killed one's
    // The rated copy being written stands under a fresh name until it is whole.
    bool partial = false;
    for (const auto& f : folders)
        for (const auto& e : entries(home.path("TS/Claims/" + f)))
            partial = partial || tables::IsFreshName(e.c_str());
    EXPECT_TRUE(partial);

    EXPECT_TRUE(system.tmrMainTimer());
    EXPECT_EQ(home.read("TS/Rated/KILL.TXT"), bid);
    EXPECT_EQ(entries(home.path("TS/Rated")), std::vector<std::string>{"KILL.TXT"});
    EXPECT_EQ(entries(home.path("input")), std::vector<std::string>{".keep"});
    EXPECT_EQ(entries(system.Claims().Root()),
              (std::vector<std::string>{fs::path(system.Claims().Folder()).parent_path().filename().string(),
                                        "deliveries"}));
    auto texts = log();
    EXPECT_EQ(countStarting(texts, "Claimed job of a stopped program returned to the input folder: " +
                                       home.path("input/KILL_DHR.TXT")),
              1u);
    EXPECT_EQ(countStarting(texts, "Start process: "), 1u);   // the parent's, once
}

// TS/VTOut and its parameter file belong to one job at a time: while another program of the
// installation holds the lock, the job stays unclaimed in the input folder.
TEST_F(Claims, WhileAnotherProgramOfTheInstallationRunsAJobTheJobWaits) {
    home.write("input/WAIT_NH_.TXT", "h\r\n");
    {
        claim::InstallationLock other(home.path("TS/.jobs.lock"));
        ASSERT_TRUE(other.TryTake());
        EXPECT_TRUE(system.tmrMainTimer());
        EXPECT_TRUE(home.exists("input/WAIT_NH_.TXT"));
        EXPECT_EQ(countStarting(logSinceStart(), "Start process: "), 0u);
    }
    EXPECT_FALSE(system.tmrMainTimer());   // header-only jobs hold no shipment: not gone through
    EXPECT_FALSE(home.exists("input/WAIT_NH_.TXT"));
    EXPECT_TRUE(home.exists("TS/Rated/WAIT.TXT"));
}

// Two programs on one installation over one input folder: every job is processed by one of
// them, once.
TEST_F(Claims, TwoProgramsOnOneInstallationNeverTakeOneJob) {
    const int kJobs = 24;
    for (int i = 0; i < kJobs; ++i)
        home.write("input/J" + std::to_string(i) + "_DH_.TXT", bidOf(40, std::to_string(i)));
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ignoreLeaseSignals();   // as main does: another program's probe breaks our lease
            const std::string own = home.path("program" + std::to_string(p));
            fs::create_directories(own);
            fs::current_path(own);
            testsupport::RecordingShell childShell;
            TBidSystem other(childShell, home.dir());
            other.FormCreate();
            other.InputDir = home.path("input/");
            for (int round = 0; round < 200 && entries(home.path("input")).size() > 1; ++round)
                other.tmrMainTimer();
            other.FormDestroy();
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::map<std::string, int> started;
    for (int p = 0; p < 2; ++p) {
        for (int day = 1; day <= 7; ++day) {
            const std::string text = testsupport::TestHome::readFile(
                home.path("program" + std::to_string(p) + "/log/TSBids" + std::to_string(day) + ".log"));
            size_t at = 0;
            while ((at = text.find("Start process: ", at)) != std::string::npos) {
                at += 15;
                started[text.substr(at, text.find_first_of("\r\n", at) - at)]++;
            }
            EXPECT_EQ(text.find("ERROR Processing"), std::string::npos) << text;
            EXPECT_EQ(text.find("ERROR opening " + home.path("input")), std::string::npos) << text;
            EXPECT_EQ(text.find("ERROR opening " + home.path("TS")), std::string::npos) << text;
        }
    }
    EXPECT_EQ(started.size(), static_cast<size_t>(kJobs));
    for (const auto& [name, times] : started) EXPECT_EQ(times, 1) << name;
    EXPECT_EQ(entries(home.path("input")), std::vector<std::string>{".keep"});
}

// Symlinks and other entries that are no regular files are never claimed nor read through,
// and said once; a name with a comma or a control character is set aside once.
TEST_F(Claims, TheScanLeavesIrregularEntriesAloneAndSetsBadNamesAside) {
    home.write("outside/secret.txt", "h\r\nnot a bid\r\n");
    fs::create_symlink(home.path("outside/secret.txt"), home.path("input/LINK_NHR.TXT"));
    ASSERT_EQ(mkfifo(home.path("input/FIFO_NH_.TXT").c_str(), 0644), 0);
    home.write("input/A,B_NH_.TXT", "h\r\n");
    home.write("input/CR\r_NH_.TXT", "h\r\n");
    for (int cycle = 0; cycle < 2; ++cycle) EXPECT_TRUE(system.tmrMainTimer());

    EXPECT_TRUE(fs::is_symlink(home.path("input/LINK_NHR.TXT")));
    EXPECT_EQ(home.read("outside/secret.txt"), "h\r\nnot a bid\r\n");
    EXPECT_TRUE(fs::is_fifo(home.path("input/FIFO_NH_.TXT")));
    EXPECT_EQ(entries(home.path("input/Rejected")), (std::vector<std::string>{"A,B_NH_.TXT", "CR\r_NH_.TXT"}));
    EXPECT_TRUE(entries(home.path("TS/Rated")).empty());
    auto texts = logSinceStart();
    const std::string input = home.path("input/");
    for (const std::string& line :
         {"ERROR " + input + "LINK_NHR.TXT is not a regular file (a symlink or a device): left alone",
          "ERROR " + input + "FIFO_NH_.TXT is not a regular file (a symlink or a device): left alone",
          "ERROR job file " + input + "A,B_NH_.TXT NOT processed: its name holds a comma; moved to " +
              input + "Rejected/A,B_NH_.TXT",
          "ERROR job file " + input + "CR\\x0D_NH_.TXT NOT processed: its name holds a line break; moved to " +
              input + "Rejected/CR\\x0D_NH_.TXT"})
        EXPECT_EQ(std::count(texts.begin(), texts.end(), line), 1) << line;
    EXPECT_EQ(countStarting(texts, "Start process: "), 0u);
}

// Where claims lie: in TS/Claims when the input folder is on the installation's file system
// and no other installation shares it; below the input folder otherwise.
TEST(ClaimPlace, ChosenByTheSharingAndTheFileSystem) {
    using claim::ClaimPlace;
    const struct {
        bool shared, sameFs;
        ClaimPlace place;
    } cases[] = {{false, true, ClaimPlace::Installation},
                 {false, false, ClaimPlace::BelowInput},
                 {true, true, ClaimPlace::BelowInput},
                 {true, false, ClaimPlace::BelowInput}};
    for (const auto& c : cases)
        EXPECT_EQ(claim::ChooseClaimPlace(c.shared, c.sameFs), c.place) << c.shared << c.sameFs;
}

class SharedInputClaims : public testsupport::StartedSystem {
protected:
    void prepareHome() override {
        StartedSystem::prepareHome();
        testsupport::OwnRuntimeFolder(home.dir());
        home.write("TSBids.Ini", "[Workers]\r\nSharedInput=1\r\n");
    }
};

TEST_F(Claims, ClaimsLieInTheInstallationWhenTheInputFolderIsOnItsFileSystem) {
    home.write("input/ONE_NHR.TXT", "h\r\n");
    EXPECT_FALSE(system.tmrMainTimer());   // header-only jobs hold no shipment: not gone through
    EXPECT_EQ(system.Claims().Place(), claim::ClaimPlace::Installation);
    EXPECT_EQ(system.Claims().Root(), home.path("TS/Claims/"));
    EXPECT_EQ(home.read("TS/Rated/ONE.TXT"), "h\r\n");
}

TEST_F(SharedInputClaims, ClaimsLieBelowASharedInputFolderAndTheScanPassesThemBy) {
    home.write("input/ONE_NHR.TXT", "h\r\n");
    EXPECT_FALSE(system.tmrMainTimer());   // header-only jobs hold no shipment: not gone through
    EXPECT_EQ(system.Claims().Place(), claim::ClaimPlace::BelowInput);
    EXPECT_EQ(system.Claims().Root(), home.path("input/.tsbids-claims/"));
    EXPECT_EQ(home.read("TS/Rated/ONE.TXT"), "h\r\n");
    EXPECT_EQ(entries(home.path("input")), (std::vector<std::string>{".keep", ".tsbids-claims"}));
    EXPECT_FALSE(fs::exists(home.path("TS/Claims")));
}

// The Setup page may save another input folder while a job runs: the cycle's jobs keep their
// claims, and the new folder is looked at from the next cycle on.
TEST_F(Claims, AnInputFolderSavedDuringACycleAppliesFromTheNextCycle) {
    home.write("input/A_DH_.TXT", bidOf(30, "a"));
    home.write("input/B_DH_.TXT", bidOf(30, "b"));
    home.write("elsewhere/C_DH_.TXT", bidOf(30, "c"));
    shell.onPump = [&] {
        if (!shell.timer && !shell.statuses.empty()) system.InputDir = home.path("elsewhere/");
    };
    EXPECT_TRUE(system.tmrMainTimer());
    shell.onPump = nullptr;
    EXPECT_EQ(home.read("TS/Rated/A.TXT"), bidOf(30, "a"));
    EXPECT_EQ(home.read("TS/Rated/B.TXT"), bidOf(30, "b"));
    EXPECT_FALSE(home.exists("TS/Rated/C.TXT"));
    EXPECT_TRUE(system.tmrMainTimer());
    EXPECT_EQ(home.read("TS/Rated/C.TXT"), bidOf(30, "c"));
    EXPECT_EQ(entries(home.path("input")), std::vector<std::string>{".keep"});
}

// A job whose name a later claim has delivered already (it came back from a stopped
// program) is not run: its results could never be delivered.
TEST_F(Claims, AJobALaterClaimOfItsNameHasDeliveredIsNotRun) {
    testsupport::WriteFile(system.Claims().DeliveryFolder() + ".OLD.tsbids-delivered",
                           "9999999999.0 claims-later\n");
    home.write("input/OLD_NHR.TXT", "h\r\n");
    home.write("input/NEW_NHR.TXT", "h\r\n");
    EXPECT_FALSE(system.tmrMainTimer());   // header-only jobs hold no shipment: not gone through
    EXPECT_FALSE(home.exists("TS/Rated/OLD.TXT"));
    EXPECT_TRUE(home.exists("TS/Rated/NEW.TXT"));
    EXPECT_EQ(entries(home.path("input")), std::vector<std::string>{".keep"});
    EXPECT_EQ(entries(system.Claims().Folder()), std::vector<std::string>{"lease"});
    EXPECT_TRUE(Contains(logSinceStart(),
                         "OLD_NHR.TXT: a later upload of the same name has delivered its results; "
                         "this job is not run"));
}
