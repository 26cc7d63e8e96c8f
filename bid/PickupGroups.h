#pragma once
// Consolidation by date: the distinct pick-up dates of a bid in first-seen order, each with
// the sum of its lines' pieces. Keys arrive upper-cased, so equal keys compare without case.
// A sum stops at the limits of its type rather than overflow.
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/TextUtil.h"

// Column 2 of a bid line as the pieces of a pick-up group: a whole number, read as every other
// reader of the bid reads numbers, so 0 when it is not one or lies beyond 32 bits.
inline long long PiecesOfLine(const std::string& field) {
    long long pieces = 0;
    if (!ToWholeNumber(field, pieces) || pieces < INT32_MIN || pieces > INT32_MAX) return 0;
    return pieces;
}

class PickupGroups {
public:
    void add(const std::string& key, long long pieces) {
        // Consecutive lines mostly share their date: try the last group first.
        if (last_ < keys_.size() && keys_[last_] == key) {
            addTo(sums_[last_], pieces);
            return;
        }
        auto [it, added] = index_.try_emplace(key, keys_.size());
        if (added) {
            keys_.push_back(key);
            sums_.push_back(pieces);
        } else {
            addTo(sums_[it->second], pieces);
        }
        last_ = it->second;
    }
    const std::vector<std::string>& keys() const { return keys_; }
    const std::vector<long long>& sums() const { return sums_; }

private:
    static void addTo(long long& sum, long long pieces) {
        if (__builtin_add_overflow(sum, pieces, &sum))
            sum = pieces < 0 ? std::numeric_limits<long long>::min()
                             : std::numeric_limits<long long>::max();
    }

    std::vector<std::string> keys_;
    std::vector<long long> sums_;
    std::unordered_map<std::string, size_t> index_;
    size_t last_ = 0;
};
