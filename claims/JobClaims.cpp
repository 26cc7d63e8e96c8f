#include "claims/JobClaims.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "util/Ini.h"
#include "log/MessLog.h"
#include "tables/FreshFile.h"
#include "tables/PathCase.h"

namespace claim {

const char* const kClaimsBelowInput = ".tsbids-claims";
const char* const kLeaseFile = "lease";
const char* const kRatedCopySuffix = ".rated.part";
const char* const kStampSuffix = ".claim-stamp";

void LogLine(const std::string& text) {
    if (TMessLog* log = GlobalLog())
        log->Flush(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string withSlash(std::string dir) {
    if (dir.empty()) return "./";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

bool writeWholeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// The key under which a returned job's first claim stamp waits for its next claim: the file
// keeps its inode, size and time of last write through the renames.
std::string returnedKey(const struct stat& st) {
    return "returned-" + std::to_string(st.st_ino) + "-" + std::to_string(st.st_size) + "-" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

bool olderThan(const struct timespec& t, const struct timespec& now, int seconds) {
    return static_cast<long long>(t.tv_sec) + seconds < static_cast<long long>(now.tv_sec);
}

}  // namespace

WorkerSettings ReadWorkerSettings(const std::string& exeDir) {
    WorkerSettings s;
    IniFile ini;
    std::string error;
    ini.Load(exeDir + "/TSBids.Ini", error);
    s.sharedInput = ini.ReadInteger("Workers", "SharedInput", 0) != 0;
    const int lease = ini.ReadInteger("Workers", "LeaseSeconds", s.leaseSeconds);
    if (lease > 0) s.leaseSeconds = lease;
    s.jobsPerMachine = std::max(0, ini.ReadInteger("Workers", "JobsPerMachine", 0));
    return s;
}

ClaimPlace ChooseClaimPlace(bool sharedInput, bool sameFileSystem) {
    return sharedInput || !sameFileSystem ? ClaimPlace::BelowInput : ClaimPlace::Installation;
}

std::string ClaimStamp::Text() const {
    return std::to_string(sec) + "." + std::to_string(nsec) + " " + owner;
}

bool ClaimStamp::Parse(const std::string& text, ClaimStamp& out) {
    std::istringstream in(text);
    std::string time;
    if (!(in >> time >> out.owner)) return false;
    const size_t dot = time.find('.');
    if (dot == std::string::npos) return false;
    try {
        out.sec = std::stoll(time.substr(0, dot));
        out.nsec = std::stol(time.substr(dot + 1));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ClaimStamp::operator<(const ClaimStamp& o) const {
    if (sec != o.sec) return sec < o.sec;
    if (nsec != o.nsec) return nsec < o.nsec;
    return owner < o.owner;
}

bool MoveNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A file system without the flag (the Linux NFS client among them): link fails on a
    // taken name. Two movers may both link; the one whose unlink succeeds has moved it.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) == 0) return true;
    const int why = errno;
    ::unlink(to.c_str());
    errno = why;
    return false;
}

JobClaims::JobClaims(std::string exeDir, std::string inputDir, WorkerSettings settings)
    : exeDir_(std::move(exeDir)), inputDir_(withSlash(std::move(inputDir))),
      settings_(settings), self_(ClaimOwner::Self(exeDir_)) {}

JobClaims::~JobClaims() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (folder_.empty()) return;
    // Nothing claimed is left behind by a clean end: the folder goes once it is empty.
    if (held_.empty()) {
        ::unlink((folder_ + kLeaseFile).c_str());
        ::rmdir(folder_.c_str());
    }
}

bool JobClaims::Open(std::string& error) {
    struct stat in {}, ts {};
    const std::string tsDir = exeDir_ + "/TS";
    ::mkdir(tsDir.c_str(), 0755);
    const bool same = ::stat(inputDir_.c_str(), &in) == 0 && ::stat(tsDir.c_str(), &ts) == 0 &&
                      in.st_dev == ts.st_dev;
    place_ = ChooseClaimPlace(settings_.sharedInput, same);
    // Another installation takes jobs from this input folder: its workers must see these
    // claims to return them when this worker stops.
    if (place_ == ClaimPlace::Installation && othersBelowInput()) place_ = ClaimPlace::BelowInput;
    root_ = place_ == ClaimPlace::Installation ? tsDir + "/Claims/" : inputDir_ + kClaimsBelowInput + "/";
    if (::mkdir(root_.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "Cannot create " + root_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = root_ + " is not a folder";
        return false;
    }
    ::mkdir(DeliveryFolder().c_str(), 0755);
    folder_ = root_ + self_.FolderName() + "/";
    // A folder of this name from before a restart (a service started at boot can get the
    // same pid and start time again): its jobs go back first, since no one else returns
    // the claims of a folder that is ours.
    ClaimOwner before;
    if (ClaimOwner::Parse(readSmallFile(folder_ + kLeaseFile), before) &&
        JudgeLocally(before, self_) == Liveness::Gone)
        returnFolder(folder_);
    if (!makeFolder(error)) {
        folder_.clear();
        return false;
    }
    if (settings_.sharedInput) {
        slots_ = std::make_unique<MachineSlots>(MachineSlots::DefaultFolder(), settings_.jobsPerMachine);
        std::string why;
        if (!slots_->Open(why)) {
            LogLine("Jobs at once on this machine are not limited: " + why);
            slots_.reset();
        }
    }
    thread_ = std::thread([this] { renewer(); });
    return true;
}

bool JobClaims::makeFolder(std::string& error) {
    if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "Cannot create " + folder_ + ": " + std::strerror(errno);
        return false;
    }
    if (!writeWholeFile(folder_ + kLeaseFile, self_.Text())) {
        error = "Cannot write " + folder_ + kLeaseFile + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool JobClaims::reopenIfGone() {
    struct stat st {};
    if (folder_.empty() || ::lstat(folder_.c_str(), &st) == 0 || errno != ENOENT) return false;
    std::string error;
    ::mkdir(root_.c_str(), 0755);
    ::mkdir(DeliveryFolder().c_str(), 0755);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!makeFolder(error)) {
        if (reported_.insert("reopen " + error).second)
            LogLine("ERROR! The claim folder " + folder_ + " is gone and cannot be made again: " + error);
        return false;
    }
    LogLine("The claim folder " + folder_ +
            " was gone (its jobs returned by another worker that judged this one stopped); opened again");
    return true;
}

bool JobClaims::othersBelowInput() const {
    const std::string below = inputDir_ + kClaimsBelowInput + "/";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(below.c_str()), ::closedir);
    if (!dir) return false;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name.rfind("claims-", 0) != 0) continue;
        ClaimOwner owner;
        if (!ClaimOwner::Parse(readSmallFile(below + name + "/" + kLeaseFile), owner)) continue;
        if (owner.exeDir != exeDir_ || owner.machineId != self_.machineId) return true;
    }
    return false;
}

JobClaims::Outcome JobClaims::Claim(const std::string& jobName, std::string& error) {
    if (folder_.empty()) {
        error = "no claim folder";
        return Outcome::Failed;
    }
    const std::string source = tables::resolvePathNoCase(inputDir_ + jobName);
    const std::string diskName = source.substr(source.find_last_of('/') + 1);
    const std::string target = folder_ + diskName;
    // A plain rename: the server carries it out whole, and of two claimants one gets ENOENT.
    // The folder is this process's own, so nothing of another job can be replaced there.
    int renamed = ::rename(source.c_str(), target.c_str());
    // Into a claim folder that is gone: it is made again, and the claim tried once more.
    if (renamed != 0 && errno == ENOENT && reopenIfGone()) renamed = ::rename(source.c_str(), target.c_str());
    if (renamed != 0) {
        const int why = errno;
        struct stat mine {};
        // A retransmitted rename whose first try went through (NFS) reports ENOENT too.
        const bool mineAlready = why == ENOENT && ::lstat(target.c_str(), &mine) == 0;
        if (mineAlready) {
            // claimed after all
        } else if (why == ENOENT) {
            return Outcome::Gone;
        } else {
            error = "Cannot claim " + source + ": " + std::strerror(why);
            return Outcome::Failed;
        }
    }
    Held held{diskName, {}};
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        held.stamp.sec = st.st_ctim.tv_sec;
        held.stamp.nsec = st.st_ctim.tv_nsec;
    }
    held.stamp.owner = self_.FolderName();
    // A job a stopped program had claimed keeps its place in the claim order: a newer upload
    // of its name, claimed while it was away, still delivers last.
    const std::string returned = DeliveryFolder() + returnedKey(st);
    ClaimStamp first;
    if (ClaimStamp::Parse(readSmallFile(returned), first)) held.stamp = first;
    ::unlink(returned.c_str());
    writeWholeFile(folder_ + diskName + kStampSuffix, held.stamp.Text() + "\n");
    held_[jobName] = held;
    return Outcome::Claimed;
}

std::string JobClaims::ClaimedPath(const std::string& jobName) const {
    auto it = held_.find(jobName);
    return it == held_.end() ? std::string() : folder_ + it->second.diskName;
}

ClaimStamp JobClaims::Stamp(const std::string& jobName) const {
    auto it = held_.find(jobName);
    return it == held_.end() ? ClaimStamp{} : it->second.stamp;
}

void JobClaims::Finish(const std::string& jobName) {
    auto it = held_.find(jobName);
    if (it == held_.end()) return;
    const std::string path = folder_ + it->second.diskName;
    ::unlink((folder_ + "t_" + jobName + kRatedCopySuffix).c_str());
    ::unlink((path + kStampSuffix).c_str());
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        LogLine("ERROR! DeleteFile(" + path + ")");
    held_.erase(it);
}

void JobClaims::RenewLease() {
    if (folder_.empty()) return;
    const std::string lease = folder_ + kLeaseFile;
    // A time stamp of "now" by the file server's clock (NFS: SET_TO_SERVER_TIME).
    if (::utimensat(AT_FDCWD, lease.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) return;
    if (!reopenIfGone()) writeWholeFile(lease, self_.Text());
}

bool JobClaims::ServerNow(struct timespec& now) {
    RenewLease();
    struct stat st {};
    if (::stat((folder_ + kLeaseFile).c_str(), &st) != 0) return false;
    now = st.st_mtim;
    return true;
}

void JobClaims::KeepFresh(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    fresh_.insert(path);
}

void JobClaims::StopKeepingFresh(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    fresh_.erase(path);
}

void JobClaims::renewer() {
    // Renewed well inside the lease, also while a stage keeps the cycle busy for long.
    const auto period = std::chrono::milliseconds(std::max(250, settings_.leaseSeconds * 1000 / 5));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
        ::utimensat(AT_FDCWD, (folder_ + kLeaseFile).c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
        for (const std::string& path : fresh_)
            ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    }
}

bool JobClaims::OwnerGone(const std::string& folderName, const struct timespec& now) {
    const std::string folder = root_ + folderName + "/";
    if (folder == folder_) return false;
    struct stat st {};
    const std::string lease = folder + kLeaseFile;
    ClaimOwner owner;
    const bool known = ClaimOwner::Parse(readSmallFile(lease), owner);
    if (known) {
        const Liveness local = JudgeLocally(owner, self_);
        if (local == Liveness::Gone) return true;
        if (local == Liveness::Alive) return false;
    }
    // Another machine's (or a folder whose lease is not written yet): the lease's age by
    // the file server's clock decides.
    if (::stat(lease.c_str(), &st) != 0 && ::stat(folder.c_str(), &st) != 0) return false;
    return olderThan(st.st_mtim, now, settings_.leaseSeconds);
}

void JobClaims::ReturnDeadClaims() {
    if (folder_.empty()) return;
    if (place_ == ClaimPlace::Installation && held_.empty() && othersBelowInput()) {
        // Another installation began taking jobs from this input folder: this one's claims
        // move below it, where that one's workers see them.
        const std::string below = inputDir_ + kClaimsBelowInput + "/";
        std::string error;
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string before = folder_;
        ::unlink((before + kLeaseFile).c_str());
        ::rmdir(before.c_str());
        place_ = ClaimPlace::BelowInput;
        root_ = below;
        folder_ = root_ + self_.FolderName() + "/";
        ::mkdir(root_.c_str(), 0755);
        ::mkdir(DeliveryFolder().c_str(), 0755);
        if (makeFolder(error))
            LogLine("Another installation takes jobs from " + inputDir_ + ": claims now lie in " + root_);
        else
            LogLine("ERROR! " + error);
    }
    struct timespec now {};
    if (!ServerNow(now)) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root_.c_str()), ::closedir);
    if (!dir) return;
    std::vector<std::string> dead;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name.rfind("claims-", 0) != 0) continue;
        if (OwnerGone(name, now)) dead.push_back(name);
    }
    dir.reset();
    for (const std::string& name : dead) returnFolder(root_ + name + "/");
}

void JobClaims::returnFolder(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    bool left = false;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    dir.reset();
    for (const std::string& name : names) {
        const std::string path = folder + name;
        if (name == kLeaseFile || endsWith(name, kStampSuffix)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (endsWith(name, kRatedCopySuffix) || tables::IsFreshName(name.c_str()) || !S_ISREG(st.st_mode)) {
            // A partial rated copy (or a file still being written under its fresh name), or
            // what no claim ever puts there.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) left = true;
            continue;
        }
        const std::string target = inputDir_ + name;
        const std::string stamp = readSmallFile(path + kStampSuffix);
        const std::string returned = DeliveryFolder() + returnedKey(st);
        if (!stamp.empty()) writeWholeFile(returned, stamp);
        if (MoveNoReplace(path, target)) {
            LogLine("Claimed job of a stopped program returned to the input folder: " + target);
            refused_.erase(path);
            ::unlink((path + kStampSuffix).c_str());
        } else {
            const int why = errno;
            struct stat still {};
            // Gone from here: another worker returned it first, and its key stands.
            if (::lstat(path.c_str(), &still) != 0) continue;
            // Taken by a newer upload of the same name (or another error): tried again at
            // the next cycle, said once.
            ::unlink(returned.c_str());
            if (refused_.insert(path).second)
                LogLine("ERROR returning claimed job " + path + " to " + target + ": " +
                        std::strerror(why) + "; tried again at the next cycle");
            left = true;
        }
    }
    if (left) return;
    ::unlink((folder + kLeaseFile).c_str());
    ::rmdir(folder.c_str());
}

InstallationLock::~InstallationLock() {
    Release();
    if (fd_ >= 0) ::close(fd_);
}

bool InstallationLock::TryTake() {
    if (held_) return true;
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Without a lock file (a read-only installation) nothing could write TS/ anyway.
        if (fd_ < 0) return true;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
    held_ = true;
    return true;
}

void InstallationLock::Release() {
    if (!held_) return;
    ::flock(fd_, LOCK_UN);
    held_ = false;
}

}  // namespace claim
