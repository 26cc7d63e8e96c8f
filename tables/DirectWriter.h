#pragma once
// Appends of a large table written past the page cache. Whole blocks go to the file with
// O_DIRECT on a thread of their own while the records after them are made; a chunk that
// thread is not ready for goes through the page cache as any write, so a disk slower than the
// appending never holds it up. What is left of a partial block is written through the table's
// own descriptor when the table syncs. For a table written once and read later (the detail
// tables) its pages then take no page-cache memory, whose first use is what writing a large
// file costs most where memory comes fresh from a host.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tables {

class DirectWriter {
public:
    // nullptr where the file cannot be opened for direct writes.
    static std::unique_ptr<DirectWriter> open(const std::string& path);
    ~DirectWriter();   // waits for the chunk handed over; what is held is not written
    DirectWriter(const DirectWriter&) = delete;
    DirectWriter& operator=(const DirectWriter&) = delete;

    // n bytes at off, going on from the last write or starting anew (then the start of off's
    // block is read through fd). False with errno set when a write failed, here or before on
    // the thread.
    bool write(int fd, uint64_t off, const char* p, size_t n);
    // Waits for the thread, writes what is held through fd and holds nothing more: the file
    // is then whole for reads and writes through fd. False with errno set as for write.
    bool sync(int fd);

    static constexpr size_t kBlock = 4096, kChunk = 2u << 20;

private:
    DirectWriter() = default;
    bool handOver(int fd);
    void run();

    int fd_ = -1;
    char* filling_ = nullptr;   // the chunk being filled: file bytes start_ .. start_ + used_
    char* spare_ = nullptr;     // the other chunk: free, or on the thread while busy_
    uint64_t start_ = 0;
    size_t used_ = 0;
    bool started_ = false;

    std::mutex m_;
    std::condition_variable cv_;
    uint64_t busyAt_ = 0;   // file offset of the chunk on the thread
    bool busy_ = false;
    bool stop_ = false;
    int error_ = 0;         // errno of a failed write on the thread
    std::thread thread_;
};

}  // namespace tables
