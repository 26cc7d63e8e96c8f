#pragma once
// Consolidation by date: the distinct pick-up dates of a bid in first-seen order, each with
// the sum of its lines' pieces. Keys arrive upper-cased, so equal keys compare without case.
#include <string>
#include <unordered_map>
#include <vector>

class PickupGroups {
public:
    void add(const std::string& key, long long pieces) {
        // Consecutive lines mostly share their date: try the last group first.
        if (last_ < keys_.size() && keys_[last_] == key) {
            sums_[last_] += pieces;
            return;
        }
        auto [it, added] = index_.try_emplace(key, keys_.size());
        if (added) {
            keys_.push_back(key);
            sums_.push_back(pieces);
        } else {
            sums_[it->second] += pieces;
        }
        last_ = it->second;
    }
    const std::vector<std::string>& keys() const { return keys_; }
    const std::vector<long long>& sums() const { return sums_; }

private:
    std::vector<std::string> keys_;
    std::vector<long long> sums_;
    std::unordered_map<std::string, size_t> index_;
    size_t last_ = 0;
};
