// A table with its compound index from outside. Input: the .dbf, the marker, the .cdx.
// The index file is read on its own (tag directory, every tag's keys), then with its table:
// every tag selected, walked forwards and backwards, and sought with the keys of its records,
// prefixes and odd texts. Property: the tags as held in memory, written in the index layout
// and read back, give the same tags with the same keys in the same order.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "tables/CdxFile.h"
#include "tables/Table.h"
#include "tables/Tag.h"

namespace {

using tables::Table;
using tables::Tag;

void readIndexAlone(const std::vector<char>& file) {
    std::vector<tables::cdx::TagHeader> heads;
    std::string err;
    if (!tables::cdx::readDirectory(file, heads, err)) return;
    for (const auto& h : heads) {
        std::vector<uint8_t> keys;
        std::vector<uint32_t> recs;
        tables::cdx::readKeys(file, h, ' ', keys, recs, err);
    }
}

void walkTag(Table& t, Tag& tag) {
    FUZZ_CHECK(t.selectTag(tag.name()));
    const long limit = t.recCount() + 2;
    long n = 0;
    std::vector<std::string> keys;
    for (int rc = t.top(); rc == 0; rc = t.skip(1)) {
        FUZZ_CHECK(++n <= limit);
        if (keys.size() < 8) {
            uint8_t key[256];
            if (tag.makeKey(t.record(), key)) {
                uint8_t file[256];
                tag.fileKey(key, file);
                keys.emplace_back(reinterpret_cast<const char*>(file), static_cast<size_t>(tag.keyLen()));
            }
        }
    }
    n = 0;
    for (int rc = t.bottom(); rc == 0; rc = t.skip(-1)) FUZZ_CHECK(++n <= limit);
    t.top();
    t.skip(3);
    t.skip(-2);
    for (const std::string& k : keys) {
        t.seek(k);
        t.seek(k.substr(0, k.size() / 2));
        t.skip(1);
    }
    for (const char* k : {"", " ", "A", "zzzz", "\xff\xff", "0", "-1", "19991231", "T"}) t.seek(k);
    t.seekDouble(0);
    t.seekDouble(-1e300);
    t.seekDouble(12345.5);
}

// The tags as held, in the index layout and back.
void checkRewrite(Table& t) {
    std::vector<tables::cdx::TagData> data;
    for (int i = 0; i < t.tagCount(); ++i) {
        Tag& tag = *t.tagAt(i);
        if (tag.expression().size() > 250 || tag.filter().size() > 250) return;
        tables::cdx::TagData d;
        d.name = tag.name();
        d.expression = tag.expression();
        d.filter = tag.filter();
        d.unique = tag.unique();
        d.descending = tag.descending();
        d.keyLen = tag.keyLen();
        d.fill = tag.keyType() == 'C' ? ' ' : 0;
        std::vector<uint8_t> key(static_cast<size_t>(d.keyLen));
        for (size_t pos = tag.first(); pos != Tag::npos; pos = tag.next(pos)) {
            tag.fileKey(tag.keyAt(pos), key.data());
            d.keys.insert(d.keys.end(), key.begin(), key.end());
            d.recs.push_back(tag.recAt(pos));
        }
        data.push_back(std::move(d));
    }
    const std::vector<char> file = tables::cdx::build(data);
    std::vector<tables::cdx::TagHeader> heads;
    std::string err;
    FUZZ_CHECK(tables::cdx::readDirectory(file, heads, err));
    FUZZ_CHECK(heads.size() == data.size());
    for (size_t i = 0; i < heads.size(); ++i) {
        const auto& d = data[i];
        std::string name = d.name;
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
        FUZZ_CHECK(heads[i].name == name);
        FUZZ_CHECK(heads[i].expression == d.expression);
        FUZZ_CHECK(heads[i].filter == d.filter);
        FUZZ_CHECK(heads[i].unique == d.unique && heads[i].descending == d.descending);
        FUZZ_CHECK(heads[i].keyLen == d.keyLen);
        std::vector<uint8_t> keys;
        std::vector<uint32_t> recs;
        FUZZ_CHECK(tables::cdx::readKeys(file, heads[i], d.fill, keys, recs, err));
        FUZZ_CHECK(keys == d.keys);
        FUZZ_CHECK(recs == d.recs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietTables();
    const auto parts = fuzz::splitParts(fuzz::asText(data, size), 2);
    if (parts.size() < 2) return 0;
    const std::string dir = fuzz::scratchDir();
    fuzz::writeFile(dir + "t.dbf", parts[0]);
    fuzz::writeFile(dir + "t.cdx", parts[1]);

    readIndexAlone(std::vector<char>(parts[1].begin(), parts[1].end()));

    auto t = Table::open(dir + "t.dbf", nullptr, true);
    if (!t) return 0;
    for (int i = 0; i < t->tagCount(); ++i) walkTag(*t, *t->tagAt(i));
    t->selectTag("");
    t->seek("A");
    checkRewrite(*t);
    return 0;
}
