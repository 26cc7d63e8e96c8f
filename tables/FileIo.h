#pragma once
// Whole reads and writes at a file offset, retried after interruptions.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace tables {

inline bool readAt(int fd, void* buf, size_t n, uint64_t off) {
    char* p = static_cast<char*>(buf);
    while (n) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        off += static_cast<uint64_t>(r);
    }
    return true;
}

inline bool writeAt(int fd, const void* buf, size_t n, uint64_t off) {
    const char* p = static_cast<const char*>(buf);
    while (n) {
        ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        off += static_cast<uint64_t>(r);
    }
    return true;
}

}  // namespace tables
