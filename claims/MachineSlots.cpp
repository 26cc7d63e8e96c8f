/*
 * Limits how many jobs this user's workers run at once on the machine by using file locks. A
 * worker holds a slot while it has an exclusive flock on one of the files slot-0 to slot-(N-1) in
 * a private folder. Open must succeed before TryTake limits anything; before that, or after Open
 * has failed, TryTake answers true. A taken slot stays held through its open descriptor until
 * Release or the destructor closes it.
 */
#include "claims/MachineSlots.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace claim {

// JobsPerMachine=0 gives slots < 1, so a process allowed on 4 cores uses slot-0 to slot-3;
// trailing '/' are cut, but "/" itself stays.
MachineSlots::MachineSlots(std::string folder, int slots)
    : folder_(std::move(folder)), slots_(slots < 1 ? Cores() : slots) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

MachineSlots::~MachineSlots() { Release(); }

int MachineSlots::Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores in this process's affinity mask first, then the machine's count, and never
    // less than 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

std::string MachineSlots::DefaultFolder() {
    const char* runtime = std::getenv("RUNTIME_DIRECTORY");
    if (runtime && runtime[0] == '/') {
        std::string first(runtime);
        return first.substr(0, first.find(':'));   // several folders are separated by ':'
    }
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/tsbids";
    return "/tmp/tsbids-slots-" + std::to_string(::geteuid());
}

bool MachineSlots::Open(std::string& error) {
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "Cannot create " + folder_ + ": " + std::strerror(errno);
        return false;
    }
    // Another user could hold every slot, or swap the files, in a folder it may write to.
    struct stat st {};
    // lstat does not follow links, so a symlink put in place of the folder is refused.
    if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder_ + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = folder_ + " is not this user's alone";
        return false;
    }
    open_ = true;
    return true;
}

bool MachineSlots::TryTake() {
    if (held_ >= 0 || !open_) return true;
    bool anyOpened = false;
    for (int k = 0; k < slots_; ++k) {
        const std::string path = folder_ + "/slot-" + std::to_string(k);
        // O_NOFOLLOW refuses a slot file that is a symlink; each slot's open file is tried in
        // turn, and the first lock won is kept open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        anyOpened = true;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held_ = fd;
            return true;
        }
        ::close(fd);
    }
    // No slot file at all (a full disk): holding jobs back would stop this worker for good.
    return !anyOpened;
}

void MachineSlots::Release() {
    if (held_ < 0) return;
    ::close(held_);   // drops the lock
    held_ = -1;
}

}  // namespace claim
