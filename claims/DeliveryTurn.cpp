#include "claims/DeliveryTurn.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "util/Progress.h"

namespace claim {

namespace {

std::string readAll(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 4096)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// The file server's time now, from a file just made in that folder. The names of files made
// here carry the claim folder's name (host, pid, start time), not the pid alone: workers in
// containers often all have pid 1, and one killed would leave the others a name taken.
bool folderNow(const std::string& folder, const std::string& self, struct timespec& now) {
    const std::string probe = folder + ".tsbids-now-" + self;
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    now = st.st_mtim;
    return ok;
}

std::string randomToken() {
    unsigned char bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
        else if (errno != EINTR) break;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {hex[b >> 4], hex[b & 15]};
    return out;
}

// The token line of a lock's text ("token=..."); empty for a lock without one.
std::string tokenOf(const std::string& text) {
    const size_t at = text.find("\ntoken=");
    if (at == std::string::npos) return std::string();
    const size_t from = at + 7, eol = text.find('\n', from);
    return text.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
}

}  // namespace

DeliveryTurn::DeliveryTurn(JobClaims& claims, StageProgress& progress, std::string outputDir,
                           std::string baseName, ClaimStamp stamp)
    : claims_(claims), progress_(progress), outputDir_(outputDir.empty() ? "./" : std::move(outputDir)),
      baseName_(std::move(baseName)), stamp_(std::move(stamp)), token_(randomToken()) {
    if (outputDir_.back() != '/') outputDir_ += '/';
}

DeliveryTurn::~DeliveryTurn() { release(); }

bool DeliveryTurn::lockIsStale() {
    const std::string lock = LockPath();
    struct stat st {};
    if (::stat(lock.c_str(), &st) != 0) return false;
    // The holder named after its stamp: one of this machine that is gone is not waited for.
    const std::string text = readAll(lock);
    const std::string seen = tokenOf(text);
    ClaimOwner holder;
    const size_t eol = text.find('\n');
    const bool gone = eol != std::string::npos && ClaimOwner::Parse(text.substr(eol + 1), holder) &&
                      JudgeLocally(holder, claims_.Self()) == Liveness::Gone;
    if (!gone) {
        struct timespec now {};
        if (!folderNow(outputDir_, claims_.Self().FolderName(), now)) return false;
        if (static_cast<long long>(st.st_mtim.tv_sec) + claims_.Settings().leaseSeconds >=
            static_cast<long long>(now.tv_sec))
            return false;
    }
    // Broken by a rename to a name of our own, so that two workers breaking it at once do
    // not remove a lock one of them has just made; a live lock taken so goes back.
    const std::string broken = lock + "." + claims_.Self().FolderName() + ".broken";
    if (::rename(lock.c_str(), broken.c_str()) != 0) return false;
    // The lock taken so is the one seen stale only while it holds the token seen (a lock
    // made meanwhile can have the stale one's inode number); one without a token (an older
    // program's) is told by its inode.
    struct stat taken {};
    const bool other = seen.empty() ? ::stat(broken.c_str(), &taken) == 0 && taken.st_ino != st.st_ino
                                    : tokenOf(readAll(broken)) != seen;
    if (other) {
        MoveNoReplace(broken, lock);
        ::unlink(broken.c_str());
        return false;
    }
    ::unlink(broken.c_str());
    return true;
}

bool DeliveryTurn::Take() {
    const std::string lock = LockPath();
    for (;;) {
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = stamp_.Text() + "\ntoken=" + token_ + "\n" + claims_.Self().Text();
            if (::write(fd, text.data(), text.size()) < 0) {
                // The lock holds by its name alone; its text only says whose it is.
            }
            ::close(fd);
            held_ = true;
            claims_.KeepFresh(lock);
            break;
        }
        // A deliveries folder we cannot make files in: the results are not held back for
        // it, but the order of this name's deliveries is no longer kept, and that is said.
        if (errno != EEXIST) {
            const int why = errno;
            LogLine("ERROR! No delivery turn " + lock + ": " + std::strerror(why) +
                    "; the results are delivered without one");
            return true;
        }
        if (lockIsStale()) continue;
        progress_.pumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (Superseded()) {
        release();
        return false;
    }
    return true;
}

bool DeliveryTurn::Superseded() const {
    ClaimStamp delivered;
    return ClaimStamp::Parse(readAll(MarkerPath()), delivered) && !(delivered < stamp_);
}

bool DeliveryTurn::DeliveredItself() const {
    ClaimStamp delivered;
    return ClaimStamp::Parse(readAll(MarkerPath()), delivered) && !(delivered < stamp_) && !(stamp_ < delivered);
}

bool DeliveryTurn::stillMine() const { return tokenOf(readAll(LockPath())) == token_; }

void DeliveryTurn::Done() {
    if (!held_) return;
    if (!stillMine()) {
        // Broken by another worker while this one stood still past the lease: the marker is
        // that worker's to write now.
        LogLine("ERROR! The delivery turn " + LockPath() + " was taken over by another worker before " +
                "this delivery ended; the marker is left to it");
        release();
        return;
    }
    const std::string marker = MarkerPath();
    const std::string temp = marker + "." + claims_.Self().FolderName() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string text = stamp_.Text() + "\n";
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!ok || ::rename(temp.c_str(), marker.c_str()) != 0) ::unlink(temp.c_str());
    }
    release();
}

void DeliveryTurn::release() {
    if (!held_) return;
    held_ = false;
    const std::string lock = LockPath();
    claims_.StopKeepingFresh(lock);
    // Taken aside under a name of our own, then removed only when it holds our token: a
    // lock another worker made after breaking ours goes back untouched.
    const std::string aside = lock + "." + claims_.Self().FolderName() + ".release";
    if (::rename(lock.c_str(), aside.c_str()) != 0) return;   // broken and not made again
    if (tokenOf(readAll(aside)) == token_) {
        ::unlink(aside.c_str());
        return;
    }
    if (!MoveNoReplace(aside, lock)) {
        // A third lock was made in the instant the other's stood aside.
        LogLine("ERROR! The delivery turn " + lock + " of another worker could not be put back: " +
                std::strerror(errno));
        ::unlink(aside.c_str());
    }
}

}  // namespace claim
