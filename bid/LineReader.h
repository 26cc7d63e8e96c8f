#pragma once
// Reads a text file line by line in large blocks. A line ends at a line feed, with or
// without a carriage return before it; the last line may lack its line feed.
#include <string>
#include <string_view>

class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // The next line without its ending; false at the end of the file. Throws on a read error.
    bool next(std::string_view& line);
    // The file's size when opened, and the bytes of it read into lines so far: what a progress
    // report estimates the bid's lines from.
    unsigned long long size() const { return size_; }
    unsigned long long consumed() const { return read_ - (end_ - begin_); }

private:
    bool fill();

    int fd_ = -1;
    unsigned long long size_ = 0, read_ = 0;
    std::string buffer_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};

// Writes a text file through a large buffer; throws on a write error. The file is written
// under a fresh name beside the target and takes the target's name when closed: until then,
// and for good when abandoned, the target is what it was (a link there is replaced, never
// written through).
class BufferedWriter {
public:
    BufferedWriter() = default;
    ~BufferedWriter();
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    bool create(const std::string& path);   // false with errno set when no file can be made
    std::string& buffer() { return buffer_; }
    void flushIfFull() { if (buffer_.size() >= kBlock) flush(); }
    void flush();
    void close();                            // flushes, closes, renames; throws on failure
    void abandon();                          // removes what was written; the target is untouched
    bool isOpen() const { return fd_ >= 0; }

private:
    static constexpr size_t kBlock = 1 << 20;
    int fd_ = -1;
    std::string path_, temp_;
    std::string buffer_;
};
