/*
 * Reads a file line by line through one growing buffer, and writes a file through a buffer under a
 * temporary name that replaces the target on close. LineReader::next returns views into its
 * buffer, so each view holds only until the next call, which may move or grow it. BufferedWriter
 * needs create first; callers then append to buffer() and call flushIfFull, and finish with close
 * or abandon.
 */
#include "bid/LineReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tables/FreshFile.h"

namespace {
constexpr size_t kReadBlock = 1 << 20;
}

LineReader::~LineReader() { close(); }

bool LineReader::open(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A small file gets a buffer of its size (it grows if the file does).
    struct stat st;
    size_t want = kReadBlock;
    size_ = read_ = 0;
    if (::fstat(fd_, &st) == 0 && st.st_size >= 0) {
        size_ = static_cast<unsigned long long>(st.st_size);
        // A 100-byte file gets 4096 bytes; a 10000-byte file gets 10001.
        if (size_ < kReadBlock) want = std::max<size_t>(4096, static_cast<size_t>(size_) + 1);
    }
    buffer_.resize(want);
    begin_ = end_ = 0;
    eof_ = false;
    return true;
}

void LineReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Keeps the unread tail, makes room and reads more; false when nothing more came.
bool LineReader::fill() {
    if (eof_) return false;
    if (begin_ > 0) {
        // Moving the unread tail to the front also shifts the bytes that views from earlier lines
        // point at.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Doubling when under half is free lets a line longer than the buffer still fit. For example,
    // a 1 MiB buffer holding a 600 KiB tail grows to 2 MiB.
    if (buffer_.size() - end_ < buffer_.size() / 2) buffer_.resize(buffer_.size() * 2);
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            read_ += static_cast<unsigned long long>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        // A read interrupted by a signal is retried.
        if (errno != EINTR) throw std::runtime_error(std::string("read error: ") + std::strerror(errno));
    }
}

bool LineReader::next(std::string_view& line) {
    size_t scanFrom = begin_;
    for (;;) {
        const char* base = buffer_.data();
        const void* lf = std::memchr(base + scanFrom, '\n', end_ - scanFrom);
        if (lf) {
            size_t stop = static_cast<const char*>(lf) - base;
            size_t len = stop - begin_;
            // A carriage return is dropped only when it sits right before the line feed.
            if (len > 0 && base[stop - 1] == '\r') --len;
            line = std::string_view(base + begin_, len);
            begin_ = stop + 1;
            return true;
        }
        size_t scanned = end_ - begin_;
        if (!fill()) {
            // Text after the last line feed is returned as a final line.
            if (begin_ == end_) return false;
            size_t len = end_ - begin_;
            if (buffer_[end_ - 1] == '\r') --len;
            line = std::string_view(buffer_.data() + begin_, len);
            begin_ = end_;
            return true;
        }
        // After fill, begin_ is 0 and the bytes already searched come first, so only the new bytes
        // are scanned.
        scanFrom = begin_ + scanned;
    }
}

BufferedWriter::~BufferedWriter() { abandon(); }

bool BufferedWriter::create(const std::string& path) {
    abandon();
    fd_ = tables::CreateBeside(path, temp_, 0644);
    if (fd_ < 0) return false;
    path_ = path;
    buffer_.clear();
    // The extra 4096 bytes leave room for the line that pushes the buffer past kBlock before
    // flushIfFull writes it.
    buffer_.reserve(kBlock + 4096);
    return true;
}

void BufferedWriter::flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("write error on " + path_ + ": " + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
}

void BufferedWriter::close() {
    if (fd_ < 0) return;
    try {
        flush();
    } catch (...) {
        // The temporary file is removed before the error goes on to the caller.
        abandon();
        throw;
    }
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        // errno is saved because unlink may change it.
        const int err = errno;
        ::unlink(temp_.c_str());
        throw std::runtime_error("close error on " + path_ + ": " + std::strerror(err));
    }
    if (!tables::PutInPlace(temp_, path_))
        throw std::runtime_error("cannot rename onto " + path_ + ": " + std::strerror(errno));
}

// The destructor and create also call this, so an unfinished file never replaces the target.
void BufferedWriter::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
    fd_ = -1;
    buffer_.clear();
}
