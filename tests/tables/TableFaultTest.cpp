// Damaged files: a clear error or a correct read, never a crash or an endless loop.
#include <gtest/gtest.h>

#include <random>

#include "TempDir.h"
#include "tables/CdxFile.h"
#include "tables/CodeBase.h"
#include "tables/Table.h"
#include "tables/Util.h"

using tables::Table;

namespace {
class TableFaultTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        data = OpenData();
        ASSERT_TRUE(Table::create(dir + "good", {{"name", 'C', 6, 0}, {"k", 'N', 5, 0}, {"note", 'M', 10, 0}}));
        TableHandle t = mOpen(data, dir + "good", "");
        for (int i = 1; i <= 6; ++i) {
            d4appendBlank(t);
            replace(t, "name", "n" + std::to_string(7 - i));
            ireplace(t, "k", i);
            if (i == 2) replace(t, "note", "second");
        }
        d4close(t);
        TagInfo tags[] = {{"name", "name", nullptr, 0, 0}, {"k", "str(k,5)", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        ASSERT_EQ(CreateIndex(data, dir + "good", tags), 0);
        dbf = readFile(dir + "good.dbf");
        cdx = readFile(dir + "good.cdx");
        fpt = readFile(dir + "good.fpt");
    }
    void TearDown() override {
        CloseData(data);
        TempDirTest::TearDown();
    }
    // Opens, scans in record and tag order and seeks; returns the records seen in record order
    // (-1 when the open failed).
    long exercise(const std::string& path) {
        TableHandle t = mOpen(data, path, "");
        if (!t) return -1;
        long n = 0;
        for (int rc = d4top(t); rc == 0 && n < 1000; rc = d4skip(t, 1)) {
            ++n;
            fetch(t, "name");
            fetch(t, "note");
            dfetch(t, "k");
        }
        if (t->tagCount() > 0) {
            d4seek(t, "n3");
            fetch(t, "name");
        }
        d4close(t);
        t = std::ifstream(path.substr(0, path.size() - 4) + ".cdx") ? mOpen(data, path, "name") : nullptr;
        if (t) {
            long m = 0;
            for (int rc = d4top(t); rc == 0 && m < 1000; rc = d4skip(t, 1)) ++m;
            EXPECT_LT(m, 1000);
            d4close(t);
        }
        return n;
    }
    DataHandle data = nullptr;
    std::vector<char> dbf, cdx, fpt;
};
}  // namespace

TEST_F(TableFaultTest, DamagedTablesGiveAnErrorOrACorrectRead) {
    const size_t headerLen = static_cast<uint8_t>(dbf[8]) | (static_cast<uint8_t>(dbf[9]) << 8);
    const size_t recLen = static_cast<uint8_t>(dbf[10]);
    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> damage;
        long records;        // -1: the open fails
        const char* error;   // part of the reported line, or "" for none
    } cases[] = {
        {"intact", [](std::vector<char>&) {}, 6, ""},
        {"count one high", [](std::vector<char>& f) { f[4] = 7; }, 6, "the header counts 7 records, the file holds 6"},
        {"count one low", [](std::vector<char>& f) { f[4] = 5; }, 5, ""},
        {"no end marker", [](std::vector<char>& f) { f.pop_back(); }, 6, ""},
        {"garbage after the last record", [](std::vector<char>& f) { f.insert(f.end(), 100, '\x55'); }, 6, ""},
        {"cut in the third record", [&](std::vector<char>& f) { f.resize(headerLen + 2 * recLen + 4); }, 2, "the file holds 2"},
        {"cut in the header", [&](std::vector<char>& f) { f.resize(headerLen - 10); }, -1, "not a dBASE table"},
        {"empty file", [](std::vector<char>& f) { f.clear(); }, -1, "not a dBASE table"},
        {"record length too small", [](std::vector<char>& f) { f[10] = 5; }, -1, "does not hold its fields"},
        {"record length larger", [&](std::vector<char>& f) { f[10] = static_cast<char>(recLen + 1); }, -2, ""},
        {"header length past the end", [](std::vector<char>& f) { f[8] = 0; f[9] = 0x7F; }, -1, "not a dBASE table"},
        {"unknown field type", [](std::vector<char>& f) { f[32 + 11] = 'Z'; }, 6, "unknown type 'Z'"},
        {"unknown version", [](std::vector<char>& f) { f[0] = 0x77; }, -1, "not a dBASE table"},
        {"no terminator", [&](std::vector<char>& f) { f[headerLen - 1] = 0; }, 6, ""},
    };
    for (auto& c : cases) {
        std::vector<char> f = dbf;
        c.damage(f);
        writeFile(dir + "t.dbf", f);
        writeFile(dir + "t.fpt", fpt);
        std::remove((dir + "t.cdx").c_str());
        ErrorLines errors;
        long n = exercise(dir + "t.dbf");
        if (c.records != -2) {
            EXPECT_EQ(n, c.records) << c.what;
        }
        if (*c.error) {
            EXPECT_TRUE(errors.any(c.error)) << c.what << ": " << (errors.lines.empty() ? "" : errors.lines[0]);
        } else if (c.records >= 0) {
            EXPECT_TRUE(errors.lines.empty()) << c.what << ": " << (errors.lines.empty() ? "" : errors.lines[0]);
        }
    }
}

TEST_F(TableFaultTest, MissingMemoFileAndBadIndexFile) {
    writeFile(dir + "m.dbf", dbf);
    {
        ErrorLines errors;
        TableHandle t = mOpen(data, dir + "m", "");
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(errors.any("Memo file"));
        d4go(t, 2);
        EXPECT_EQ(fetch(t, "note"), "");
        EXPECT_EQ(fetch(t, "name"), "n5");
        EXPECT_NE(replace(t, "note", "x"), 0);
        d4close(t);
    }
    const std::vector<std::vector<char>> badIndexes = {
        {}, std::vector<char>(100, 'x'), std::vector<char>(4096, 0), std::vector<char>(cdx.begin(), cdx.begin() + 1536)};
    for (size_t i = 0; i < badIndexes.size(); ++i) {
        writeFile(dir + "m.dbf", dbf);
        writeFile(dir + "m.fpt", fpt);
        writeFile(dir + "m.cdx", badIndexes[i]);
        ErrorLines errors;
        TableHandle t = mOpen(data, dir + "m", "");
        ASSERT_NE(t, nullptr) << i;
        EXPECT_TRUE(errors.any("is not a valid index file")) << i;
        EXPECT_NE(d4seek(t, "n1"), 0);
        d4close(t);
        EXPECT_EQ(mOpen(data, dir + "m", "name"), nullptr) << i;
        // CheckForTag replaces it with a working index.
        TagInfo tags[] = {{"name", "name", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        EXPECT_EQ(CheckForTag(data, dir + "m", tags), 0) << i;
        t = mOpen(data, dir + "m", "name");
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(d4seek(t, "n1"), 0);
        EXPECT_EQ(t->recNo(), 6);
        d4close(t);
    }
}

TEST_F(TableFaultTest, StaleIndexIsRebuiltNotTrusted) {
    // The table grew behind the index's back (written by a tool that ignores indexes).
    writeFile(dir + "s.dbf", dbf);
    writeFile(dir + "s.fpt", fpt);
    writeFile(dir + "s.cdx", cdx);
    {
        auto t = Table::open(dir + "s");
        t->selectTag("");
        t->appendBlank();
        t->field("name")->assign("a0");
        // Forget the index change: write the table only.
    }
    writeFile(dir + "s.cdx", cdx);
    ErrorLines errors;
    TableHandle t = mOpen(data, dir + "s", "name");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(errors.any("does not match the table"));
    ASSERT_EQ(d4top(t), 0);
    EXPECT_EQ(fetch(t, "name"), "a0");
    d4close(t);
}

TEST_F(TableFaultTest, RandomDamageNeverCrashes) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 250; ++round) {
        std::vector<char> f = dbf, c = cdx, m = fpt;
        std::vector<char>* target = round % 3 == 0 ? &f : (round % 3 == 1 ? &c : &m);
        int hits = 1 + static_cast<int>(rng() % 8);
        for (int h = 0; h < hits && !target->empty(); ++h) {
            size_t pos = rng() % std::min<size_t>(target->size(), round % 2 ? 64 : target->size());
            (*target)[pos] = static_cast<char>(rng());
        }
        if (rng() % 5 == 0 && !target->empty()) target->resize(rng() % target->size());
        writeFile(dir + "r.dbf", f);
        writeFile(dir + "r.cdx", c);
        writeFile(dir + "r.fpt", m);
        ErrorLines errors;
        exercise(dir + "r.dbf");
    }
}

// A damaged header may give a date or integer field another width than its type has: the
// values are read within the field's own bytes, and binary fields of a wrong width are not
// written.
TEST_F(TableFaultTest, FieldsOfOddWidthsStayWithinTheirBytes) {
    ErrorLines errors;
    ASSERT_TRUE(Table::create(dir + "odd", {{"name", 'C', 6, 0}, {"day", 'C', 3, 0}, {"n", 'C', 2, 0}}));
    {
        auto t = Table::open(dir + "odd");
        ASSERT_TRUE(t);
        t->appendBlank();
        t->field("day")->assign("201");
        t->field("n")->assign("12");
    }
    std::vector<char> bytes = readFile(dir + "odd.dbf");
    bytes[32 + 32 + 11] = 'D';        // day: a date field three bytes wide
    bytes[32 + 64 + 11] = 'I';        // n: an integer field two bytes wide, last in the record
    writeFile(dir + "odd.dbf", bytes);

    auto t = Table::open(dir + "odd");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->recordLength(), 12);
    // A copy of exactly the record's length, so a read past it is seen by the sanitizers.
    std::vector<char> rec(t->record(), t->record() + t->recordLength());
    const tables::Field* day = t->field("day");
    const tables::Field* n = t->field("n");
    EXPECT_EQ(day->numberIn(rec.data()), 0);
    EXPECT_EQ(day->textIn(rec.data()), "201");
    EXPECT_EQ(n->numberIn(rec.data()), 0);
    EXPECT_EQ(n->textIn(rec.data()), "");
    EXPECT_NE(t->field("n")->assignDouble(5), 0);
    EXPECT_EQ(std::string(t->record() + 10, 2), "12");
    EXPECT_TRUE(errors.any("has a width its type does not have"));
}

// Every tag of a compound index has a header of its own; a directory whose entries share one
// (a damaged file could make thousands of tags out of one header) is not taken as an index.
TEST_F(TableFaultTest, IndexDirectoryWithSharedTagHeadersIsRefused) {
    std::vector<tables::cdx::TagData> tags(2);
    tags[0].name = "ONE";
    tags[1].name = "TWO";
    for (auto& t : tags) {
        t.expression = "name";
        t.keyLen = 6;
    }
    std::vector<char> file = tables::cdx::build(tags);
    std::vector<tables::cdx::TagHeader> heads;
    std::string err;
    ASSERT_TRUE(tables::cdx::readDirectory(file, heads, err)) << err;
    ASSERT_EQ(heads.size(), 2u);

    // The directory is the last page, a single leaf: point its second entry at the first header.
    uint8_t* leaf = reinterpret_cast<uint8_t*>(file.data()) + file.size() - 512;
    const int recBits = leaf[20], bytes = leaf[23];
    ASSERT_EQ(leaf[2], 2);
    uint64_t v = 0;
    for (int b = bytes - 1; b >= 0; --b) v = (v << 8) | leaf[24 + bytes + b];
    v = (v & ~((1ULL << recBits) - 1)) | heads[0].offset;
    for (int b = 0; b < bytes; ++b) leaf[24 + bytes + b] = static_cast<uint8_t>(v >> (8 * b));

    EXPECT_FALSE(tables::cdx::readDirectory(file, heads, err));
    EXPECT_NE(err.find("has no header of its own"), std::string::npos) << err;
}
