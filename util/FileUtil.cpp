#include "util/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log/MessLog.h"
#include "tables/FreshFile.h"

namespace {

void logError(const std::string& line) {
    if (TMessLog* log = GlobalLog())
        log->Flush(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The same file by the file system's word: one device and inode when both exist, otherwise
// only the very same path. Names differing in case or blanks are different files here, and so
// is a link and the file it points at.
bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa, sb;
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool copyData(int in, int out) {
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

enum class CopyFault { None, Read, Replace };

// Copies source to a temporary file in the target's folder and renames it into place, so the
// target is at every moment either the old file or the whole new one, and a link at the
// target is replaced, not written through.
CopyFault copyIntoPlace(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return CopyFault::Read;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return CopyFault::Read;
    }
    std::string temp;
    int out = tables::CreateBeside(target, temp, 0600);
    if (out < 0) {
        ::close(in);
        return CopyFault::Replace;   // no file can be made in the target's folder
    }
    bool ok = copyData(in, out);
    ::close(in);
    if (ok) {
        // Keep the source's permissions and time of last write, as a copy does.
        ::fchmod(out, st.st_mode & 07777);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    if (::close(out) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return CopyFault::Read;
    }
    if (!tables::PutInPlace(temp, target)) return CopyFault::Replace;
    return CopyFault::None;
}

}  // namespace

bool ClearReadOnly(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (st.st_mode & S_IWUSR) return true;
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool DeleteFileWithLog(const std::string& path) {
    ClearReadOnly(path);
    if (::unlink(path.c_str()) == 0) return true;
    logError("ERROR! DeleteFile(" + path + ")");
    return false;
}

bool CopyFileWithLog(const std::string& source, const std::string& target) {
    if (sameFile(source, target)) return true;
    const bool sourceExists = exists(source);
    const bool targetExists = exists(target);
    CopyFault fault = copyIntoPlace(source, target);
    if (fault == CopyFault::None) return true;
    // An existing target that could not be replaced: the delete line, then the copy line.
    if (fault == CopyFault::Replace && sourceExists && targetExists)
        logError("ERROR! DeleteFile(" + target + ")");
    logError("ERROR! CopyFile(" + source + " ," + target + ")");
    return false;
}

bool MoveFileWithLog(const std::string& source, const std::string& target) {
    if (sameFile(source, target)) return true;
    // A move is a copy and a delete: a file that cannot be read cannot be moved, though a
    // rename would take it (and leave a file no one could read at the target).
    struct stat st;
    if (::lstat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(source.c_str(), R_OK) == 0 && ::rename(source.c_str(), target.c_str()) == 0)
        return true;
    // Another file system (or a target rename cannot replace): copy, then delete the source
    // once the target is whole.
    bool ok = CopyFileWithLog(source, target);
    if (ok && exists(source) && exists(target)) DeleteFileWithLog(source);
    return ok;
}
