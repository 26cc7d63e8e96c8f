#include "tables/Tag.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include "tables/FieldCodec.h"
#include "tables/Table.h"

namespace tables {

void orderedDouble(double v, uint8_t* out) {
    if (v == 0) v = 0;  // -0 sorts as 0
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    if (bits >> 63) bits = ~bits;
    else bits ^= 1ULL << 63;
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(bits);
        bits >>= 8;
    }
}

double doubleOfOrdered(const uint8_t* in) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | in[i];
    if (bits >> 63) bits ^= 1ULL << 63;
    else bits = ~bits;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

std::unique_ptr<Tag> Tag::make(Table& table, const std::string& name, const std::string& expr,
                               const std::string& filter, bool unique, bool descending,
                               std::string& error) {
    std::unique_ptr<Tag> t(new Tag());
    // Tag names are upper case and at most 10 characters in the index file.
    for (char c : name.substr(0, 10)) t->name_ += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    t->exprText_ = expr;
    t->filterText_ = filter;
    t->unique_ = unique;
    t->descending_ = descending;
    t->key_ = Expr::compile(expr, table, error);
    if (!t->key_) return nullptr;
    if (!filter.empty()) {
        t->for_ = Expr::compile(filter, table, error);
        if (!t->for_) return nullptr;
        if (t->for_->type() != 'L') {
            error = "filter is not a logical expression";
            return nullptr;
        }
    }
    switch (t->key_->type()) {
    case 'C':
        t->keyType_ = 'C';
        t->keyLen_ = std::clamp(t->key_->width(), 1, 240);
        break;
    case 'D':
        t->dateKey_ = true;
        [[fallthrough]];
    case 'N':
        t->keyType_ = 'N';
        t->keyLen_ = 8;
        break;
    case 'L':
        t->keyType_ = 'L';
        t->keyLen_ = 1;
        break;
    default:
        error = "key expression of unknown type";
        return nullptr;
    }
    return t;
}

bool Tag::makeKey(const char* rec, uint8_t* out) const {
    if (for_ && !for_->evalLogical(rec)) return false;
    if (keyType_ == 'C') {
        scratch_.clear();
        key_->evalText(rec, scratch_);
        size_t n = std::min(scratch_.size(), static_cast<size_t>(keyLen_));
        std::memcpy(out, scratch_.data(), n);
        std::memset(out + n, ' ', static_cast<size_t>(keyLen_) - n);
    } else if (keyType_ == 'N') {
        orderedDouble(key_->evalNumber(rec), out);
    } else {
        out[0] = key_->evalLogical(rec) ? 'T' : 'F';
    }
    if (descending_)
        for (int i = 0; i < keyLen_; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    return true;
}

size_t Tag::seekKey(std::string_view text, uint8_t* out) const {
    size_t n;
    if (keyType_ == 'C') {
        n = std::min(text.size(), static_cast<size_t>(keyLen_));
        std::memcpy(out, text.data(), n);
    } else if (keyType_ == 'N') {
        double v;
        if (dateKey_) {
            char d[9] = "        ";
            std::memcpy(d, text.data(), std::min<size_t>(8, text.size()));
            v = julianOfDate(d);
        } else {
            v = codec::parseNumber(text.data(), static_cast<int>(text.size()));
        }
        orderedDouble(v, out);
        n = 8;
    } else {
        char c = text.empty() ? 'F' : text[0];
        out[0] = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 'T' : 'F';
        n = 1;
    }
    if (descending_)
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    return n;
}

size_t Tag::seekKeyNumber(double v, uint8_t* out) const {
    if (keyType_ != 'N') {
        std::string s = codec::numberText(v, 0);
        return seekKey(s, out);
    }
    orderedDouble(v, out);
    if (descending_)
        for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    return 8;
}

void Tag::fileKey(const uint8_t* stored, uint8_t* out) const {
    for (int i = 0; i < keyLen_; ++i) out[i] = descending_ ? static_cast<uint8_t>(~stored[i]) : stored[i];
}

bool Tag::sameKey(size_t a, size_t b) const {
    return std::memcmp(keyAt(a), keyAt(b), static_cast<size_t>(keyLen_)) == 0;
}

size_t Tag::first() {
    ensureSorted();
    return recs_.empty() ? npos : 0;
}

size_t Tag::last() {
    ensureSorted();
    if (recs_.empty()) return npos;
    size_t i = recs_.size() - 1;
    if (unique_)
        while (i > 0 && sameKey(i - 1, i)) --i;
    return i;
}

size_t Tag::next(size_t pos) {
    ensureSorted();
    size_t n = recs_.size();
    if (pos >= n) return npos;
    size_t i = pos + 1;
    if (unique_)
        while (i < n && sameKey(pos, i)) ++i;
    return i < n ? i : npos;
}

size_t Tag::prev(size_t pos) {
    ensureSorted();
    if (pos == 0 || pos == npos || pos > recs_.size()) return npos;
    size_t i = pos - 1;
    if (unique_)
        while (i > 0 && sameKey(i - 1, i)) --i;
    return i;
}

uint64_t Tag::prefix64(const uint8_t* key) const {
    uint64_t p = 0;
    const size_t kl = static_cast<size_t>(keyLen_);
    for (size_t b = 0; b < 8; ++b) p = (p << 8) | (b < kl ? key[b] : 0);
    return p;
}

size_t Tag::lowerBound(const uint8_t* key, size_t len) {
    ensureSorted();
    size_t lo = 0, hi = recs_.size();
    if (hi >= 4096) {
        // Narrow the range with the sampled prefixes (ordered like the keys themselves).
        if (sampleVersion_ != version_) {
            sample_.resize((hi + kSample - 1) / kSample);
            for (size_t b = 0; b < sample_.size(); ++b) sample_[b] = prefix64(keyAt(b * kSample));
            sampleVersion_ = version_;
        }
        size_t m = std::min<size_t>(len, 8);
        uint64_t mask = m == 0 ? 0 : (m == 8 ? ~0ULL : ~((1ULL << (8 * (8 - m))) - 1));
        uint64_t want = 0;
        for (size_t b = 0; b < 8; ++b) want = (want << 8) | (b < m ? key[b] : 0);
        // First sample >= want, and first sample > want.
        auto first = std::lower_bound(sample_.begin(), sample_.end(), want,
                                      [mask](uint64_t s, uint64_t w) { return (s & mask) < w; });
        auto past = std::upper_bound(first, sample_.end(), want,
                                     [mask](uint64_t w, uint64_t s) { return w < (s & mask); });
        size_t bFirst = static_cast<size_t>(first - sample_.begin());
        size_t bPast = static_cast<size_t>(past - sample_.begin());
        lo = bFirst > 0 ? (bFirst - 1) * kSample : 0;
        hi = std::min(hi, bPast * kSample + 1);
        if (hi > recs_.size()) hi = recs_.size();
    }
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (std::memcmp(keyAt(mid), key, len) < 0) lo = mid + 1;
        else hi = mid;
    }
    return lo < recs_.size() ? lo : npos;
}

size_t Tag::find(const uint8_t* key, uint32_t rec) {
    size_t lo = 0, hi = recs_.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = std::memcmp(keyAt(mid), key, static_cast<size_t>(keyLen_));
        if (c < 0 || (c == 0 && recs_[mid] < rec)) lo = mid + 1;
        else hi = mid;
    }
    if (lo < recs_.size() && recs_[lo] == rec &&
        std::memcmp(keyAt(lo), key, static_cast<size_t>(keyLen_)) == 0)
        return lo;
    return npos;
}

void Tag::clear() {
    keys_.clear();
    recs_.clear();
    newKeys_.clear();
    newRecs_.clear();
    newHas_.clear();
    eraseKeys_.clear();
    eraseRecs_.clear();
    adds_.clear();
    sorted_ = true;
    ++version_;
}

void Tag::reserve(size_t n) {
    keys_.reserve(n * static_cast<size_t>(keyLen_));
    recs_.reserve(n);
}

void Tag::pushUnsorted(const uint8_t* key, uint32_t rec) {
    keys_.insert(keys_.end(), key, key + keyLen_);
    recs_.push_back(rec);
}

void Tag::takeUnsorted(std::vector<uint8_t>&& keys, std::vector<uint32_t>&& recs) {
    keys_ = std::move(keys);
    recs_ = std::move(recs);
}

void Tag::sortAll() {
    size_t n = recs_.size();
    const size_t kl = static_cast<size_t>(keyLen_);
    // Already in order (keys built from records already sorted, or a single entry)?
    bool inOrder = true;
    if (kl == 8) {   // numeric and date keys: compared as big-endian words
        auto word = [this](size_t i) {
            uint64_t w;
            std::memcpy(&w, keyAt(i), 8);
            return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
        };
        uint64_t previous = n ? word(0) : 0;
        for (size_t i = 1; i < n && inOrder; ++i) {
            const uint64_t current = word(i);
            if (previous > current || (previous == current && recs_[i - 1] > recs_[i])) inOrder = false;
            previous = current;
        }
    } else {
        for (size_t i = 1; i < n && inOrder; ++i) {
            int c = std::memcmp(keyAt(i - 1), keyAt(i), kl);
            if (c > 0 || (c == 0 && recs_[i - 1] > recs_[i])) inOrder = false;
        }
    }
    if (!inOrder) {
        // Sort a permutation by (first 8 key bytes as a number, whole key, record).
        std::vector<uint64_t> prefix(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* k = keyAt(i);
            uint64_t p = 0;
            for (size_t b = 0; b < 8; ++b) p = (p << 8) | (b < kl ? k[b] : 0);
            prefix[i] = p;
        }
        std::vector<uint32_t> perm(n);
        std::iota(perm.begin(), perm.end(), 0u);
        const uint8_t* base = keys_.data();
        std::sort(perm.begin(), perm.end(), [&](uint32_t a, uint32_t b) {
            if (prefix[a] != prefix[b]) return prefix[a] < prefix[b];
            if (kl > 8) {
                int c = std::memcmp(base + a * kl + 8, base + b * kl + 8, kl - 8);
                if (c != 0) return c < 0;
            }
            return recs_[a] < recs_[b];
        });
        std::vector<uint8_t> keys(n * kl);
        std::vector<uint32_t> recs(n);
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(keys.data() + i * kl, base + perm[i] * kl, kl);
            recs[i] = recs_[perm[i]];
        }
        keys_.swap(keys);
        recs_.swap(recs);
    }
    sorted_ = true;
    ++version_;
}

void Tag::recordChanged(uint32_t rec, const char* oldRec, const char* newRec) {
    uint8_t oldKey[256], newKey[256];
    bool hadOld = oldRec && makeKey(oldRec, oldKey);
    bool hasNew = makeKey(newRec, newKey);
    if (hadOld && hasNew && std::memcmp(oldKey, newKey, static_cast<size_t>(keyLen_)) == 0) return;
    if (!hadOld && !hasNew) return;
    dirty = true;
    ++version_;
    sorted_ = false;
    const size_t kl = static_cast<size_t>(keyLen_);
    auto it = adds_.find(rec);
    if (it == adds_.end() && !newRecs_.empty() && rec >= newRecs_.front()) {
        auto p = std::lower_bound(newRecs_.begin(), newRecs_.end(), rec);
        if (p != newRecs_.end() && *p == rec) {  // a record appended since the last merge
            size_t i = static_cast<size_t>(p - newRecs_.begin());
            newHas_[i] = hasNew;
            if (hasNew) std::memcpy(newKeys_.data() + i * kl, newKey, kl);
            return;
        }
    }
    if (it == adds_.end() && !oldRec && (newRecs_.empty() || rec > newRecs_.back())) {
        newRecs_.push_back(rec);
        newHas_.push_back(1);
        newKeys_.insert(newKeys_.end(), newKey, newKey + kl);
        return;
    }
    if (it == adds_.end()) {
        if (hadOld) {
            eraseKeys_.insert(eraseKeys_.end(), oldKey, oldKey + keyLen_);
            eraseRecs_.push_back(rec);
        }
        it = adds_.emplace(rec, std::vector<uint8_t>()).first;
    }
    if (hasNew) it->second.assign(newKey, newKey + keyLen_);
    else it->second.clear();
}

void Tag::ensureSorted() {
    if (!sorted_) applyPending();
}

void Tag::applyPending() {
    const size_t kl = static_cast<size_t>(keyLen_);
    if (!eraseRecs_.empty()) {
        std::vector<uint8_t> gone(recs_.size(), 0);
        for (size_t e = 0; e < eraseRecs_.size(); ++e) {
            size_t pos = find(eraseKeys_.data() + e * kl, eraseRecs_[e]);
            if (pos == npos) {  // entries not in key order of the record (a foreign index)
                for (size_t i = 0; i < recs_.size(); ++i)
                    if (recs_[i] == eraseRecs_[e] && !gone[i]) {
                        pos = i;
                        break;
                    }
            }
            if (pos != npos) gone[pos] = 1;
        }
        size_t w = 0;
        for (size_t i = 0; i < recs_.size(); ++i) {
            if (gone[i]) continue;
            if (w != i) {
                recs_[w] = recs_[i];
                std::memmove(keys_.data() + w * kl, keys_.data() + i * kl, kl);
            }
            ++w;
        }
        recs_.resize(w);
        keys_.resize(w * kl);
        eraseKeys_.clear();
        eraseRecs_.clear();
    }
    std::vector<uint8_t> addKeys;
    std::vector<uint32_t> addRecs;
    for (auto& [rec, key] : adds_)
        if (!key.empty()) {
            addKeys.insert(addKeys.end(), key.begin(), key.end());
            addRecs.push_back(rec);
        }
    for (size_t i = 0; i < newRecs_.size(); ++i)
        if (newHas_[i]) {
            addKeys.insert(addKeys.end(), newKeys_.begin() + static_cast<long>(i * kl),
                           newKeys_.begin() + static_cast<long>((i + 1) * kl));
            addRecs.push_back(newRecs_[i]);
        }
    adds_.clear();
    newKeys_.clear();
    newRecs_.clear();
    newHas_.clear();
    mergeAdds(addKeys, addRecs);
    sorted_ = true;
    ++version_;
}

// Merges the added entries into the sorted ones: each inserted at its place when they are
// few, else sorted on their own and merged in one pass.
void Tag::mergeAdds(std::vector<uint8_t>& addKeys, std::vector<uint32_t>& addRecs) {
    const size_t kl = static_cast<size_t>(keyLen_);
    const size_t m = addRecs.size();
    auto less = [kl](const uint8_t* ka, uint32_t ra, const uint8_t* kb, uint32_t rb) {
        int c = std::memcmp(ka, kb, kl);
        return c < 0 || (c == 0 && ra < rb);
    };
    if (m <= 64) {
        for (size_t a = 0; a < m; ++a) {
            const uint8_t* key = addKeys.data() + a * kl;
            size_t lo = 0, hi = recs_.size();
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                if (less(keyAt(mid), recs_[mid], key, addRecs[a])) lo = mid + 1;
                else hi = mid;
            }
            recs_.insert(recs_.begin() + static_cast<long>(lo), addRecs[a]);
            keys_.insert(keys_.begin() + static_cast<long>(lo * kl), key, key + kl);
        }
        return;
    }
    std::vector<uint32_t> order(m);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return less(addKeys.data() + a * kl, addRecs[a], addKeys.data() + b * kl, addRecs[b]);
    });
    const size_t n = recs_.size();
    std::vector<uint8_t> keys((n + m) * kl);
    std::vector<uint32_t> recs(n + m);
    size_t i = 0, j = 0, w = 0;
    while (i < n || j < m) {
        bool takeOld = j >= m || (i < n && less(keyAt(i), recs_[i], addKeys.data() + order[j] * kl, addRecs[order[j]]));
        const uint8_t* k = takeOld ? keyAt(i) : addKeys.data() + order[j] * kl;
        recs[w] = takeOld ? recs_[i++] : addRecs[order[j++]];
        std::memcpy(keys.data() + w * kl, k, kl);
        ++w;
    }
    keys_.swap(keys);
    recs_.swap(recs);
}

void Tag::build(Table& table) {
    clear();
    reserve(static_cast<size_t>(table.recCount()));
    uint8_t key[256];
    table.forEachStored([&](long r, const char* rec) {
        if (makeKey(rec, key)) pushUnsorted(key, static_cast<uint32_t>(r));
        return true;
    });
    sortAll();
    loaded = true;
    dirty = true;
}

}  // namespace tables
