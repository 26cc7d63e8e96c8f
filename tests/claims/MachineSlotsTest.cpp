// The machine's job slots shared by the workers of one user.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "claims/MachineSlots.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;
using claim::MachineSlots;

namespace {

// Builds a MachineSlots on the folder with the given slot count and opens it. A failed Open is
// recorded as a test failure with its error text, but the object is still returned so the test can
// go on.
std::unique_ptr<MachineSlots> Opened(const std::string& folder, int slots) {
    auto s = std::make_unique<MachineSlots>(folder, slots);
    std::string error;
    EXPECT_TRUE(s->Open(error)) << error;
    return s;
}

}  // namespace

TEST(MachineSlots, NoMoreHoldersThanSlotsAndAReleasedSlotGoesToTheNext) {
    testsupport::TestHome home;
    const std::string folder = home.path("run/tsbids");
    fs::create_directories(home.path("run"));
    std::vector<std::unique_ptr<MachineSlots>> workers;
    // Three workers share one folder with two slots, so once two slots are held the third worker's
    // TryTake must fail until a slot is released.
    for (int w = 0; w < 3; ++w) workers.push_back(Opened(folder, 2));
    EXPECT_TRUE(workers[0]->TryTake());
    EXPECT_TRUE(workers[0]->TryTake());   // held already: still one slot
    EXPECT_TRUE(workers[1]->TryTake());
    EXPECT_FALSE(workers[2]->TryTake());
    workers[0]->Release();
    EXPECT_TRUE(workers[2]->TryTake());
    // After its Release, worker 0 finds both slots taken by workers 1 and 2.
    EXPECT_FALSE(workers[0]->TryTake());
    // Open must leave the folder usable by its owner alone, with full rights for the owner and
    // none for group or others.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_GE(MachineSlots(folder, 0).Slots(), 1);   // 0: the cores
}

TEST(MachineSlots, AKilledHolderFreesItsSlotAndAStartedProgramDoesNotKeepIt) {
    testsupport::TestHome home;
    const std::string folder = home.path("slots");
    // A worker killed while it holds the slot.
    const pid_t child = fork();
    // The child takes the only slot and then sleeps in pause until it is killed, so the slot is
    // held by a live process the parent cannot release.
    if (child == 0) {
        MachineSlots mine(folder, 1);
        std::string error;
        if (!mine.Open(error) || !mine.TryTake()) _exit(1);
        for (;;) pause();
    }
    auto other = Opened(folder, 1);
    bool heldByChild = false;
    // Polls up to 500 times at 10 ms (about 5 s) for the child to hold the slot. A take that
    // succeeds means the child has not taken it yet, so it is released at once to leave the slot
    // free for the child.
    for (int i = 0; i < 500 && !heldByChild; ++i) {
        heldByChild = !other->TryTake();
        if (!heldByChild) other->Release();
        usleep(10000);
    }
    ASSERT_TRUE(heldByChild);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Once the child is killed and reaped, the slot must be free even though the child never
    // released it.
    EXPECT_TRUE(other->TryTake());

    // A program started while the slot is held (the cost program, the office) outlives the
    // release without holding the slot.
    pid_t sleeper = 0;
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    // sleep is spawned while the slot is held. After Release, a fresh MachineSlots must still get
    // the slot, so the spawned process must not keep it.
    ASSERT_EQ(posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
    other->Release();
    EXPECT_TRUE(Opened(folder, 1)->TryTake());
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
}

TEST(MachineSlots, AFolderOthersMayWriteOrALinkIsNotUsedAndHoldsNoJobBack) {
    testsupport::TestHome home;
    fs::create_directories(home.path("shared"));
    fs::permissions(home.path("shared"), fs::perms::owner_all | fs::perms::group_all);
    fs::create_directories(home.path("elsewhere"));
    fs::create_directory_symlink(home.path("elsewhere"), home.path("link"));
    home.write("file", "");
    // The four paths are a group-writable folder, a symlink, a regular file and a path whose
    // parent is missing. Open must fail with a message, yet TryTake must succeed both on the
    // failed object and on a fresh, unopened one.
    for (const std::string name : {"shared", "link", "file", "missing/below"}) {
        MachineSlots slots(home.path(name), 1);
        std::string error;
        EXPECT_FALSE(slots.Open(error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_TRUE(slots.TryTake()) << name;
        EXPECT_TRUE(MachineSlots(home.path(name), 1).TryTake()) << name;
    }
    // Nothing may have been created through the link inside its target.
    EXPECT_TRUE(fs::is_empty(home.path("elsewhere")));
}
