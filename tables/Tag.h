#pragma once
// One index tag held in memory: its key expression and the sorted (key, record) entries.
// Descending tags hold complemented keys, so every tag sorts ascending by bytes, and equal
// keys stay in record order. Unique tags keep every entry but show the first of each key.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tables/Expr.h"

namespace tables {

class Table;

class Tag {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Compiles the expressions against the table; nullptr and an error text on failure.
    static std::unique_ptr<Tag> make(Table& table, const std::string& name, const std::string& expr,
                                     const std::string& filter, bool unique, bool descending,
                                     std::string& error);

    const std::string& name() const { return name_; }
    const std::string& expression() const { return exprText_; }
    const std::string& filter() const { return filterText_; }
    bool unique() const { return unique_; }
    bool descending() const { return descending_; }
    char keyType() const { return keyType_; }  // 'C', 'N' (numbers and dates), 'L'
    bool dateKey() const { return dateKey_; }
    int keyLen() const { return keyLen_; }

    // Key of a record in the stored (sortable) form; false when the filter excludes it.
    bool makeKey(const char* rec, uint8_t* out) const;
    // A seek text in the stored form; returns its length (a prefix may be shorter).
    size_t seekKey(std::string_view text, uint8_t* out) const;
    size_t seekKeyNumber(double v, uint8_t* out) const;
    // File form of a stored key (undoes the complement of descending tags).
    void fileKey(const uint8_t* stored, uint8_t* out) const;

    // Entries.
    void ensureSorted();
    size_t size() { ensureSorted(); return recs_.size(); }
    uint32_t recAt(size_t i) const { return recs_[i]; }
    const uint8_t* keyAt(size_t i) const { return keys_.data() + i * keyLen_; }
    uint64_t version() const { return version_; }
    // Positions for navigation, honouring unique; npos when none.
    size_t first();
    size_t last();
    size_t next(size_t pos);
    size_t prev(size_t pos);
    // First visible entry whose first len key bytes are >= key.
    size_t lowerBound(const uint8_t* key, size_t len);
    // Position of the entry of record rec (whose stored key is key); npos when absent.
    size_t find(const uint8_t* key, uint32_t rec);

    // Filling and upkeep.
    void clear();
    void reserve(size_t n);
    void pushUnsorted(const uint8_t* key, uint32_t rec);  // then sortAll()
    // The entries of an empty tag at once (keyLen bytes a key), then sortAll().
    void takeUnsorted(std::vector<uint8_t>&& keys, std::vector<uint32_t>&& recs);
    void sortAll();
    void recordChanged(uint32_t rec, const char* oldRec, const char* newRec);  // oldRec null: new
    void build(Table& table);
    bool dirty = false;   // differs from the .cdx file
    bool loaded = true;   // entries read (tags of a .cdx are read when first used)
    uint32_t headerOffset = 0;
    int fileKeyLen = 0;   // key width the .cdx gives the tag

private:
    Tag() = default;
    void applyPending();
    bool sameKey(size_t a, size_t b) const;

    std::string name_, exprText_, filterText_;
    bool unique_ = false, descending_ = false, dateKey_ = false;
    char keyType_ = 'C';
    int keyLen_ = 0;
    std::unique_ptr<Expr> key_, for_;
    mutable std::string scratch_;

    std::vector<uint8_t> keys_;
    std::vector<uint32_t> recs_;
    uint64_t version_ = 1;
    bool sorted_ = true;
    // Changes not yet merged into the sorted entries.
    std::vector<uint8_t> eraseKeys_;
    std::vector<uint32_t> eraseRecs_;
    std::unordered_map<uint32_t, std::vector<uint8_t>> adds_;  // record -> key (empty: none)
    // Keys of records appended since the last merge, in record order (newHas_ 0: none).
    std::vector<uint8_t> newKeys_;
    std::vector<uint32_t> newRecs_;
    std::vector<uint8_t> newHas_;
    void mergeAdds(std::vector<uint8_t>& keys, std::vector<uint32_t>& recs);
    // Every kSample-th key's first 8 bytes as a number, so a seek touches few cache lines.
    static constexpr size_t kSample = 16;
    std::vector<uint64_t> sample_;
    uint64_t sampleVersion_ = 0;
    uint64_t prefix64(const uint8_t* key) const;
};

// Ordered 8-byte form of a double: memcmp order equals numeric order.
void orderedDouble(double v, uint8_t* out);
double doubleOfOrdered(const uint8_t* in);

}  // namespace tables
