#include "tables/CdxFile.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "tables/Bytes.h"

namespace tables::cdx {
using namespace bytes;

namespace {
constexpr uint32_t kPage = 512;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kLeafData = 488;  // bytes of a leaf after its 24-byte header

bool validNode(const std::vector<char>& file, uint32_t off) {
    return off != kNone && off % kPage == 0 && static_cast<uint64_t>(off) + kPage <= file.size();
}

// Walks a tree from its root to the leftmost leaf, then along the leaves to the right.
// emit(key, rec) for each key.
template <class Emit>
bool walkLeaves(const std::vector<char>& file, uint32_t root, int keyLen, uint8_t fill, Emit&& emit,
                std::string& error) {
    const size_t maxNodes = file.size() / kPage + 1;
    uint32_t node = root;
    size_t depth = 0;
    for (;;) {
        if (!validNode(file, node)) {
            error = "node pointer outside the file";
            return false;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data()) + node;
        uint16_t attr = le16(p);
        if (attr & 2) break;
        uint16_t n = le16(p + 2);
        if (n == 0 || n * (keyLen + 8) > 500) {
            error = "interior node with a bad key count";
            return false;
        }
        node = be32(p + 12 + keyLen + 4);
        if (++depth > 64) {
            error = "index tree too deep";
            return false;
        }
    }
    std::set<uint32_t> seen;
    // Room for 16-byte copies past the key: short keys are put together without calls.
    std::vector<uint8_t> key(static_cast<size_t>(keyLen) + 32, fill);
    uint8_t fills[16];
    std::memset(fills, fill, sizeof fills);
    while (node != kNone && node != 0) {
        if (!validNode(file, node) || !seen.insert(node).second || seen.size() > maxNodes) {
            error = "leaf chain is broken";
            return false;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data()) + node;
        if (!(le16(p) & 2)) {
            error = "leaf chain leads to an interior node";
            return false;
        }
        int n = le16(p + 2);
        uint32_t recMask = le32(p + 14);
        int recBits = p[20], dupBits = p[21], trailBits = p[22], bytes = p[23];
        if (n > 0 && (bytes < 1 || bytes > 8 || recBits > 32 || recBits + dupBits + trailBits > bytes * 8 ||
                      n * bytes > kLeafData || dupBits > 8 || trailBits > 8)) {
            error = "leaf node with a bad layout";
            return false;
        }
        (void)recMask;
        int dataEnd = static_cast<int>(kPage);
        int infoEnd = 24 + n * bytes;
        for (int i = 0; i < n; ++i) {
            uint64_t v = 0;
            for (int b = bytes - 1; b >= 0; --b) v = (v << 8) | p[24 + i * bytes + b];
            uint32_t rec = static_cast<uint32_t>(v & ((1ULL << recBits) - 1));
            int dup = static_cast<int>((v >> recBits) & ((1u << dupBits) - 1));
            int trail = static_cast<int>((v >> (recBits + dupBits)) & ((1u << trailBits) - 1));
            int len = keyLen - dup - trail;
            if (len < 0 || dataEnd - len < infoEnd) {
                error = "leaf key out of place";
                return false;
            }
            dataEnd -= len;
            if (keyLen <= 16 && dataEnd + 16 <= static_cast<int>(kPage)) {
                std::memcpy(key.data() + dup, p + dataEnd, 16);
                std::memcpy(key.data() + dup + len, fills, 16);
            } else {
                std::memcpy(key.data() + dup, p + dataEnd, static_cast<size_t>(len));
                std::memset(key.data() + dup + len, fill, static_cast<size_t>(trail));
            }
            emit(key.data(), rec);
        }
        node = le32(p + 8);
    }
    return true;
}

bool readHeader(const std::vector<char>& file, uint32_t off, TagHeader& t, uint32_t& root,
                std::string& error) {
    if (off % kPage != 0 || static_cast<uint64_t>(off) + 1024 > file.size()) {
        error = "tag header outside the file";
        return false;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data()) + off;
    root = le32(p);
    t.keyLen = le16(p + 12);
    uint8_t options = p[14];
    if (t.keyLen < 1 || t.keyLen > 240) {
        error = "bad key length";
        return false;
    }
    t.unique = options & 1;
    t.descending = le16(p + 502) != 0;
    uint16_t forLen = le16(p + 506);
    uint16_t keyPool = le16(p + 510);
    const char* pool = reinterpret_cast<const char*>(p + 512);
    size_t kl = strnlen(pool, 512);
    t.expression.assign(pool, kl);
    if (keyPool > 0 && keyPool <= 512) {
        // FOR expression follows the key expression in the pool.
        size_t start = std::min<size_t>(kl + 1, 512);
        t.filter.assign(pool + start, strnlen(pool + start, 512 - start));
    }
    if (!(options & 8) || forLen <= 1) t.filter.clear();
    return true;
}

std::string trimName(const uint8_t* k, int len) {
    std::string s(reinterpret_cast<const char*>(k), static_cast<size_t>(len));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

int bitsFor(uint32_t v) {
    int b = 0;
    while (v) {
        ++b;
        v >>= 1;
    }
    return std::max(b, 1);
}

// Appends the tree of the given keys to file (pages at the end); returns the root offset.
uint32_t writeTree(std::vector<char>& file, int keyLen, uint8_t fill, const uint8_t* keys,
                   const uint32_t* recs, size_t n) {
    const size_t kl = static_cast<size_t>(keyLen);
    uint32_t maxRec = 1;
    for (size_t i = 0; i < n; ++i) maxRec = std::max(maxRec, recs[i]);
    int dupBits = bitsFor(static_cast<uint32_t>(keyLen));
    int trailBits = dupBits;
    int recBits = bitsFor(maxRec);
    int bytes = std::max(3, (recBits + dupBits + trailBits + 7) / 8);
    recBits = bytes * 8 - dupBits - trailBits;

    struct Child {
        uint32_t offset;
        size_t lastIndex;
    };
    std::vector<Child> level;

    // Leaves.
    size_t i = 0;
    do {
        uint32_t off = static_cast<uint32_t>(file.size());
        file.resize(file.size() + kPage, 0);
        uint8_t* p = reinterpret_cast<uint8_t*>(file.data()) + off;
        int count = 0;
        int infoPos = 24;
        int dataEnd = static_cast<int>(kPage);
        const uint8_t* prev = nullptr;
        while (i < n) {
            const uint8_t* k = keys + i * kl;
            int trail = 0;
            if (fill == ' ')
                while (trail < keyLen && k[keyLen - 1 - trail] == fill) ++trail;
            int dup = 0;
            if (prev)
                while (dup < keyLen - trail && prev[dup] == k[dup]) ++dup;
            int len = keyLen - dup - trail;
            if (infoPos + bytes > dataEnd - len) break;
            uint64_t v = recs[i] | (static_cast<uint64_t>(dup) << recBits) |
                         (static_cast<uint64_t>(trail) << (recBits + dupBits));
            for (int b = 0; b < bytes; ++b) p[infoPos + b] = static_cast<uint8_t>(v >> (8 * b));
            infoPos += bytes;
            dataEnd -= len;
            std::memcpy(p + dataEnd, k + dup, static_cast<size_t>(len));
            prev = k;
            ++count;
            ++i;
        }
        putLe16(p, 2);
        putLe16(p + 2, static_cast<uint16_t>(count));
        putLe32(p + 4, level.empty() ? kNone : level.back().offset);
        putLe32(p + 8, kNone);
        putLe16(p + 12, static_cast<uint16_t>(dataEnd - infoPos));
        putLe32(p + 14, static_cast<uint32_t>((1ULL << recBits) - 1));
        p[18] = static_cast<uint8_t>((1u << dupBits) - 1);
        p[19] = static_cast<uint8_t>((1u << trailBits) - 1);
        p[20] = static_cast<uint8_t>(recBits);
        p[21] = static_cast<uint8_t>(dupBits);
        p[22] = static_cast<uint8_t>(trailBits);
        p[23] = static_cast<uint8_t>(bytes);
        if (!level.empty()) putLe32(file.data() + level.back().offset + 8, off);
        level.push_back({off, i == 0 ? 0 : i - 1});
    } while (i < n);

    // Interior levels up to a single root.
    const size_t perNode = 500 / (kl + 8);
    while (level.size() > 1) {
        std::vector<Child> up;
        for (size_t c = 0; c < level.size(); c += perNode) {
            size_t end = std::min(level.size(), c + perNode);
            uint32_t off = static_cast<uint32_t>(file.size());
            file.resize(file.size() + kPage, 0);
            uint8_t* p = reinterpret_cast<uint8_t*>(file.data()) + off;
            putLe16(p, 0);
            putLe16(p + 2, static_cast<uint16_t>(end - c));
            putLe32(p + 4, up.empty() ? kNone : up.back().offset);
            putLe32(p + 8, kNone);
            uint8_t* e = p + 12;
            for (size_t j = c; j < end; ++j) {
                size_t li = level[j].lastIndex;
                std::memcpy(e, keys + li * kl, kl);
                putBe32(e + kl, recs[li]);
                putBe32(e + kl + 4, level[j].offset);
                e += kl + 8;
            }
            if (!up.empty()) putLe32(file.data() + up.back().offset + 8, off);
            up.push_back({off, level[end - 1].lastIndex});
        }
        level.swap(up);
    }
    uint32_t root = level[0].offset;
    uint8_t* r = reinterpret_cast<uint8_t*>(file.data()) + root;
    putLe16(r, static_cast<uint16_t>(le16(r) | 1));
    return root;
}

void writeHeader(uint8_t* p, uint32_t root, int keyLen, uint8_t options, bool descending,
                 const std::string& expr, const std::string& filter) {
    putLe32(p, root);
    putLe32(p + 4, kNone);
    putLe16(p + 12, static_cast<uint16_t>(keyLen));
    p[14] = options;
    p[15] = 1;
    putLe16(p + 502, descending ? 1 : 0);
    std::string e = expr.substr(0, 250);
    std::string f = filter.substr(0, 250);
    putLe16(p + 504, static_cast<uint16_t>(e.size() + 1 + f.size() + 1));
    putLe16(p + 506, static_cast<uint16_t>(f.size() + 1));
    putLe16(p + 510, static_cast<uint16_t>(e.size() + 1));
    std::memcpy(p + 512, e.data(), e.size());
    std::memcpy(p + 512 + e.size() + 1, f.data(), f.size());
}
}  // namespace

bool readDirectory(const std::vector<char>& file, std::vector<TagHeader>& tags, std::string& error) {
    tags.clear();
    if (file.size() < 1024 + kPage || file.size() % kPage != 0) {
        error = "not a compound index (size)";
        return false;
    }
    TagHeader dir;
    uint32_t root = 0;
    if (!readHeader(file, 0, dir, root, error)) {
        error = "not a compound index (" + error + ")";
        return false;
    }
    const uint8_t options = static_cast<uint8_t>(file[14]);
    if (!(options & 0x40) || !(options & 0x20)) {
        error = "not a compound index (header options)";
        return false;
    }
    std::vector<std::pair<std::string, uint32_t>> entries;
    if (!walkLeaves(file, root, dir.keyLen, ' ',
                    [&](const uint8_t* k, uint32_t rec) { entries.emplace_back(trimName(k, dir.keyLen), rec); },
                    error)) {
        error = "not a compound index (" + error + ")";
        return false;
    }
    // Each tag has a header of its own: a directory pointing two tags at one header (or at
    // itself) is damaged, and would make one tag out of every small entry of its leaves.
    std::set<uint32_t> offsets;
    for (auto& [name, off] : entries) {
        if (off == 0 || !offsets.insert(off).second) {
            error = "not a compound index (tag " + name + " has no header of its own)";
            return false;
        }
    }
    for (auto& [name, off] : entries) {
        TagHeader t;
        uint32_t troot = 0;
        if (!readHeader(file, off, t, troot, error)) {
            error = "tag " + name + ": " + error;
            return false;
        }
        t.name = name;
        t.offset = off;
        tags.push_back(std::move(t));
    }
    // Tags in the order of their headers in the file (the order they were made in).
    std::sort(tags.begin(), tags.end(), [](const TagHeader& a, const TagHeader& b) { return a.offset < b.offset; });
    return true;
}

bool readKeys(const std::vector<char>& file, const TagHeader& tag, uint8_t fill, std::vector<uint8_t>& keys,
              std::vector<uint32_t>& recs, std::string& error) {
    TagHeader t;
    uint32_t root = 0;
    if (!readHeader(file, tag.offset, t, root, error)) return false;
    const size_t kl = static_cast<size_t>(t.keyLen);
    // keys grows ahead of what is used and is cut to it at the end.
    size_t used = keys.size();
    const bool ok = walkLeaves(file, root, t.keyLen, fill,
                               [&](const uint8_t* k, uint32_t rec) {
                                   if (used + kl > keys.size()) keys.resize(std::max(2 * keys.size(), used + 64 * kl));
                                   if (kl == 8)
                                       std::memcpy(keys.data() + used, k, 8);
                                   else
                                       std::memcpy(keys.data() + used, k, kl);
                                   used += kl;
                                   recs.push_back(rec);
                               },
                               error);
    keys.resize(used);
    return ok;
}

std::vector<char> build(const std::vector<TagData>& tags) {
    std::vector<char> file(1024, 0);
    // Tag headers and trees first (the directory needs their offsets), directory last.
    std::vector<std::pair<std::string, uint32_t>> dir;
    for (const TagData& t : tags) {
        uint32_t hdr = static_cast<uint32_t>(file.size());
        file.resize(file.size() + 1024, 0);
        uint32_t root = writeTree(file, t.keyLen, t.fill, t.keys.data(), t.recs.data(), t.recs.size());
        uint8_t options = 0x60 | (t.unique ? 1 : 0) | (t.filter.empty() ? 0 : 8);
        writeHeader(reinterpret_cast<uint8_t*>(file.data()) + hdr, root, t.keyLen, options, t.descending,
                    t.expression, t.filter);
        std::string name = t.name.substr(0, 10);
        dir.emplace_back(name, hdr);
    }
    std::sort(dir.begin(), dir.end());
    std::vector<uint8_t> keys(dir.size() * 10, ' ');
    std::vector<uint32_t> recs;
    for (size_t i = 0; i < dir.size(); ++i) {
        std::memcpy(keys.data() + i * 10, dir[i].first.data(), dir[i].first.size());
        recs.push_back(dir[i].second);
    }
    uint32_t root = writeTree(file, 10, ' ', keys.data(), recs.data(), recs.size());
    writeHeader(reinterpret_cast<uint8_t*>(file.data()), root, 10, 0xE0, false, "", "");
    return file;
}

}  // namespace tables::cdx
