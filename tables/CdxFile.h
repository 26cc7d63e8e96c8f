#pragma once
// The compound index file layout (.cdx): a tag directory that is itself a compact index of
// tag names, and per tag a header (key and FOR expressions) with a tree of 512-byte nodes
// whose leaves hold compressed keys (duplicate-prefix and trailing-fill counts).
#include <cstdint>
#include <string>
#include <vector>

namespace tables::cdx {

struct TagHeader {
    std::string name;
    uint32_t offset = 0;  // of the tag header in the file
    std::string expression;
    std::string filter;
    bool unique = false;
    bool descending = false;
    int keyLen = 0;
};

// Reads the tag directory and the tag headers. false and an error text when the file is not
// a compound index.
bool readDirectory(const std::vector<char>& file, std::vector<TagHeader>& tags, std::string& error);

// Appends every key of the tag (as long as the tag's header in the file says) to keys and its
// record to recs, in file order; fill is the byte of trimmed trailing positions (blank for
// character keys, 0 otherwise).
bool readKeys(const std::vector<char>& file, const TagHeader& tag, uint8_t fill, std::vector<uint8_t>& keys,
              std::vector<uint32_t>& recs, std::string& error);

struct TagData {
    std::string name;
    std::string expression;
    std::string filter;
    bool unique = false;
    bool descending = false;
    int keyLen = 0;
    uint8_t fill = ' ';
    std::vector<uint8_t> keys;  // file form, in order, keyLen bytes each
    std::vector<uint32_t> recs;
};

// The whole file for these tags.
std::vector<char> build(const std::vector<TagData>& tags);

}  // namespace tables::cdx
