#pragma once
// Memo files: dBASE III (.dbt, 512-byte blocks ended by 0x1A), dBASE IV (.dbt with block
// headers) and FoxPro (.fpt, typed blocks with big-endian lengths).
#include <cstdint>
#include <memory>
#include <string>

namespace tables {

class MemoFile {
public:
    enum Kind { Dbt3, Dbt4, Fpt };
    ~MemoFile();
    static std::unique_ptr<MemoFile> open(const std::string& path, Kind kind, bool writable,
                                          std::string& error);
    static bool create(const std::string& path, Kind kind, std::string& error);

    // Contents of the memo starting at block; empty for block 0. false on a bad block.
    bool read(uint32_t block, std::string& out);
    // Stores text as a new memo; its first block, or 0 on failure.
    uint32_t write(const std::string& text);
    bool flush();
    Kind kind() const { return kind_; }

private:
    MemoFile() = default;
    int fd_ = -1;
    Kind kind_ = Fpt;
    uint32_t blockSize_ = 64;
    uint32_t nextFree_ = 0;
    uint64_t fileSize_ = 0;
    bool headerDirty_ = false;
};

}  // namespace tables
