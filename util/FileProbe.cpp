// Whether another program still has a file open. A write lease is granted only while no
// other descriptor of the file is open anywhere, which is what an exclusive-sharing open
// tested on the original platform. Where leases say nothing (no right to lease the file,
// network or FUSE file systems) the file counts as free once it has not changed since the
// previous poll.
#include "util/FileProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Signature {
    dev_t dev;
    ino_t ino;
    off_t size;
    long mtimeSec, mtimeNsec, ctimeSec, ctimeNsec;
    bool operator==(const Signature&) const = default;
};

std::mutex signaturesLock;
std::unordered_map<std::string, Signature> lastSeen;

Signature signatureOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// Free when nothing changed since the last poll of this path; the first sighting is busy.
bool unchangedSinceLastPoll(const std::string& path, const struct stat& st) {
    std::lock_guard<std::mutex> guard(signaturesLock);
    Signature now = signatureOf(st);
    auto it = lastSeen.find(path);
    bool same = it != lastSeen.end() && it->second == now;
    lastSeen[path] = now;
    return same;
}

bool leasesUnreliable(int fd) {
    struct statfs sf {};
    if (fstatfs(fd, &sf) != 0) return true;
    switch (static_cast<unsigned long>(sf.f_type)) {
        case 0x6969UL:       // NFS
        case 0x517BUL:       // SMB
        case 0xFF534D42UL:   // CIFS
        case 0xFE534D42UL:   // SMB2
        case 0x65735546UL:   // FUSE
        case 0x564C:         // NCP
        case 0x6B414653UL:   // AFS
        case 0x00C36400UL:   // Ceph
            return true;
        default:
            return false;
    }
}

}  // namespace

void ignoreLeaseSignals() { std::signal(SIGIO, SIG_IGN); }

bool fileIsFree(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A read-only file can never be opened for writing, also not by root.
    if ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) return false;

    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool result;
    if (leasesUnreliable(fd)) {
        result = unchangedSinceLastPoll(path, st);
    } else if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        // An open that raced in between grant and check breaks the lease at once.
        result = fcntl(fd, F_GETLEASE) == F_WRLCK;
        fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EACCES || errno == EINVAL) {
        result = unchangedSinceLastPoll(path, st);
    } else {
        result = false;   // EAGAIN: someone holds it open
    }
    close(fd);
    return result;
}
