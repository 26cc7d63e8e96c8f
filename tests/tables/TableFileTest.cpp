// Tables written and read through the layer: file layout, values of every type, movement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "TempDir.h"
#include "tables/CodeBase.h"
#include "tables/Table.h"
#include "tables/Util.h"

using tables::FieldDef;
using tables::Table;

namespace {
uint32_t le32(const char* p) {
    return static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8) |
           (static_cast<uint8_t>(p[2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24);
}
uint16_t le16(const char* p) { return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8)); }

class TableFileTest : public DataDirTest {};
}  // namespace

TEST_F(TableFileTest, WrittenFileHasTheDbaseLayout) {
    ASSERT_TRUE(Table::create(dir + "plain", {{"name", 'C', 12, 0}, {"amount", 'N', 10, 2}, {"day", 'D', 8, 0}}));
    TableHandle t = mOpen(data, dir + "plain", "");
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(d4appendBlank(t), 0);
        replace(t, "name", "row" + std::to_string(i));
        dreplace(t, "amount", i * 1.5);
    }
    ASSERT_EQ(d4close(t), 0);
    std::vector<char> f = readFile(dir + "plain.dbf");
    ASSERT_GE(f.size(), 32u);
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x03);
    EXPECT_EQ(le32(&f[4]), 3u);
    uint16_t headerLen = le16(&f[8]), recLen = le16(&f[10]);
    EXPECT_EQ(headerLen, 32 + 3 * 32 + 1);
    EXPECT_EQ(recLen, 1 + 12 + 10 + 8);
    EXPECT_EQ(f[headerLen - 1], 0x0D);
    EXPECT_EQ(static_cast<uint8_t>(f[29]), 0x03);  // Windows-1252
    ASSERT_EQ(f.size(), headerLen + 3u * recLen + 1);
    EXPECT_EQ(f.back(), 0x1A);
    // Second record: not deleted, name left-justified, amount right-justified.
    const char* r = &f[headerLen + recLen];
    EXPECT_EQ(r[0], ' ');
    EXPECT_EQ(std::string(r + 1, 12), "row1        ");
    EXPECT_EQ(std::string(r + 13, 10), "      1.50");
    EXPECT_EQ(std::string(r + 23, 8), "        ");
}

TEST_F(TableFileTest, ValuesOfEveryTypeComeBack) {
    ASSERT_TRUE(Table::create(dir + "all", {{"c", 'C', 8, 0}, {"n", 'N', 9, 3}, {"i", 'N', 6, 0},
                                            {"f", 'F', 12, 4}, {"l", 'L', 1, 0}, {"d", 'D', 8, 0},
                                            {"m", 'M', 10, 0}}));
    TableHandle t = mOpen(data, dir + "all.dbf", "");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4appendStart(t, 0), 0);
    EXPECT_EQ(f4memoAssign(d4field(t, "c"), "abc"), 0);
    EXPECT_EQ(dreplace(t, "n", -12.3456), 0);
    EXPECT_EQ(ireplace(t, "i", -42), 0);
    EXPECT_EQ(dreplace(t, "f", 3.14159), 0);
    EXPECT_EQ(replace(t, "l", "T"), 0);
    EXPECT_EQ(replace(t, "d", "20240229"), 0);
    EXPECT_EQ(replace(t, "m", std::string("line 1\r\nline 2 \x80\xff", 18)), 0);
    ASSERT_EQ(d4append(t), 0);
    ASSERT_EQ(d4appendBlank(t), 0);  // all blank
    EXPECT_EQ(d4recCountDo(t), 2);
    ASSERT_EQ(d4close(t), 0);

    t = mOpen(data, dir + "ALL", "");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4top(t), 0);
    EXPECT_EQ(fetch(t, "c"), "abc");
    EXPECT_EQ(f4memoStr(d4field(t, "c")), "abc     ");
    EXPECT_EQ(fetch(t, "n"), "-12.346");
    EXPECT_DOUBLE_EQ(dfetch(t, "n"), -12.346);
    EXPECT_EQ(ifetch(t, "i"), -42);
    EXPECT_EQ(fetch(t, "f"), "3.1416");
    EXPECT_TRUE(tfetch(t, "l"));
    EXPECT_EQ(fetch(t, "d"), "20240229");
    EXPECT_EQ(fetch(t, "m"), std::string("line 1\r\nline 2 \x80\xff", 18));
    EXPECT_EQ(f4memoStr(d4field(t, "m")), std::string("line 1\r\nline 2 \x80\xff", 18));
    EXPECT_EQ(f4type(d4field(t, "n")), 'N');
    EXPECT_EQ(f4type(d4fieldJ(t, 1)), 'C');
    EXPECT_EQ(f4type(d4fieldJ(t, 7)), 'M');

    ASSERT_EQ(d4skip(t, 1), 0);
    EXPECT_EQ(fetch(t, "c"), "");
    EXPECT_EQ(dfetch(t, "n"), 0.0);  // blank numbers read 0
    EXPECT_EQ(ifetch(t, "i"), 0);
    EXPECT_FALSE(tfetch(t, "l"));
    EXPECT_EQ(fetch(t, "l"), "");
    EXPECT_EQ(fetch(t, "d"), "");
    EXPECT_EQ(fetch(t, "m"), "");
    EXPECT_NE(d4skip(t, 1), 0);
    d4close(t);
    std::vector<char> f = readFile(dir + "all.dbf");
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0xF5);  // FoxPro 2.x with memo
}

TEST_F(TableFileTest, NumbersAreRightJustifiedAndOverflowIsAsterisksAndReported) {
    struct Case {
        int len, dec;
        double value;
        const char* stored;
        bool reported;
    } cases[] = {
        {5, 0, 12, "   12", false},
        {5, 0, -1234, "-1234", false},
        {5, 0, 123456, "*****", true},
        {5, 0, -12345, "*****", true},
        {6, 2, 1.005, "  1.00", false},  // 1.005 is stored as 1.00499999...
        {6, 2, 1.006, "  1.01", false},
        {6, 2, 999.995, "******", true},
        {6, 2, -0.001, "  0.00", false},
        {4, 1, 99.94, "99.9", false},
        {4, 1, 99.96, "****", true},
        {10, 3, 0.5, "     0.500", false},
    };
    std::vector<FieldDef> defs;
    for (size_t i = 0; i < std::size(cases); ++i)
        defs.push_back({"f" + std::to_string(i), 'N', cases[i].len, cases[i].dec});
    ASSERT_TRUE(Table::create(dir + "nums", defs));
    TableHandle t = mOpen(data, dir + "nums", "");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4appendBlank(t), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ErrorLines errors;
        std::string name = "f" + std::to_string(i);
        int rc = dreplace(t, name, cases[i].value);
        EXPECT_EQ(f4memoStr(d4field(t, name)), cases[i].stored) << "case " << i;
        EXPECT_EQ(rc != 0, cases[i].reported) << "case " << i;
        EXPECT_EQ(errors.any("does not fit field F" + std::to_string(i)), cases[i].reported) << "case " << i;
    }
    // Whole numbers through ireplace, and asterisks read back as 0.
    ErrorLines errors;
    EXPECT_NE(ireplace(t, "f0", 1234567), 0);
    EXPECT_EQ(f4memoStr(d4field(t, "f0")), "*****");
    EXPECT_EQ(dfetch(t, "f0"), 0.0);
    EXPECT_EQ(ireplace(t, "f1", 7), 0);
    EXPECT_EQ(f4memoStr(d4field(t, "f1")), "    7");
    d4close(t);
}

// Whole numbers are read in place when the text is plainly one; every text reads as the
// truncated number, as it would through the number it holds.
TEST_F(TableFileTest, WholeNumbersReadAsTheTruncatedNumber) {
    const std::vector<std::string> texts = {
        "5", "-5", "-0", "007", "  12  ", "12.9", "-12.9", " 12.", "", "+5", "1 2", "--5", "-", " - 5", "5abc",
        "1e3", "*****", std::string("\0\0 5", 4), std::string("5\0", 2), "123456789012345", "-123456789012345",
        "1234567890123456", "12345678901234567", "99999999999999999999", "9223372036854775807", "-9223372036854775809"};
    const std::vector<FieldDef> defs = {{"c", 'C', 20, 0}, {"n", 'N', 20, 0}, {"d", 'N', 20, 4}, {"f", 'F', 20, 2}};
    ASSERT_TRUE(Table::create(dir + "whole", defs));
    TableHandle t = mOpen(data, dir + "whole.dbf", "");
    ASSERT_NE(t, nullptr);
    for (size_t i = 0; i < 2 * texts.size(); ++i) ASSERT_EQ(d4appendBlank(t), 0);
    ASSERT_EQ(d4close(t), 0);
    // Each text once at the start of every field and once at its end, written as raw bytes.
    std::vector<char> file = readFile(dir + "whole.dbf");
    const size_t header = le16(file.data() + 8), width = le16(file.data() + 10);
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t f = 0; f < defs.size(); ++f)
            for (int atEnd = 0; atEnd < 2; ++atEnd) {
                char* field = file.data() + header + (2 * i + static_cast<size_t>(atEnd)) * width + 1 + 20 * f;
                std::memcpy(field + (atEnd ? 20 - texts[i].size() : 0), texts[i].data(), texts[i].size());
            }
    writeFile(dir + "whole.dbf", file);

    auto table = Table::open(dir + "whole.dbf");
    ASSERT_TRUE(table);
    for (long rec = 1; rec <= table->recCount(); ++rec) {
        ASSERT_EQ(table->go(rec), 0);
        for (int f = 0; f < table->fieldCount(); ++f) {
            const tables::Field* field = table->field(f);
            const double v = std::trunc(field->number());
            const long want = v != v ? 0
                              : v <= -9223372036854775808.0 ? std::numeric_limits<long>::min()
                              : v >= 9223372036854775808.0  ? std::numeric_limits<long>::max()
                                                            : static_cast<long>(v);
            EXPECT_EQ(field->integer(), want) << "\"" << texts[static_cast<size_t>(rec - 1) / 2] << "\" in "
                                              << field->name();
        }
    }
}

TEST_F(TableFileTest, LogicalsAndTextAssignments) {
    ASSERT_TRUE(Table::create(dir + "logic", {{"l", 'L', 1, 0}, {"n", 'N', 8, 2}, {"d", 'D', 8, 0}}));
    TableHandle t = mOpen(data, dir + "logic", "");
    struct Case {
        const char* in;
        char stored;
        bool value;
    } cases[] = {{"T", 'T', true}, {"t", 'T', true}, {"Y", 'T', true}, {"F", 'F', false},
                 {"n", 'F', false}, {"?", '?', false}, {"", ' ', false}};
    for (auto& c : cases) {
        d4appendBlank(t);
        replace(t, "l", c.in);
        EXPECT_EQ(f4memoStr(d4field(t, "l")), std::string(1, c.stored)) << c.in;
        EXPECT_EQ(tfetch(t, "l"), c.value) << c.in;
    }
    // Numbers given as text are reformatted to the field; non-numbers are refused.
    EXPECT_EQ(replace(t, "n", " 1.5 "), 0);
    EXPECT_EQ(f4memoStr(d4field(t, "n")), "    1.50");
    {
        ErrorLines errors;
        EXPECT_NE(replace(t, "n", "12abc"), 0);
        EXPECT_TRUE(errors.any("is not a number"));
        EXPECT_EQ(f4memoStr(d4field(t, "n")), "    1.50");
        EXPECT_NE(replace(t, "d", "2024-02-30"), 0);
    }
    EXPECT_EQ(replace(t, "d", "2024-02-28"), 0);
    EXPECT_EQ(fetch(t, "d"), "20240228");
    d4close(t);
}

TEST_F(TableFileTest, MovementAndRecordNumbers) {
    ASSERT_TRUE(Table::create(dir + "move", {{"k", 'N', 6, 0}}));
    TableHandle t = mOpen(data, dir + "move", "");
    EXPECT_NE(d4top(t), 0);  // empty
    EXPECT_EQ(d4recCountDo(t), 0);
    for (int i = 1; i <= 5; ++i) {
        d4appendBlank(t);
        ireplace(t, "k", i * 10);
    }
    std::vector<long> seen;
    for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) seen.push_back(ifetch(t, "k"));
    EXPECT_EQ(seen, (std::vector<long>{10, 20, 30, 40, 50}));
    EXPECT_EQ(d4go(t, 3), 0);
    EXPECT_EQ(ifetch(t, "k"), 30);
    EXPECT_EQ(d4skip(t, -1), 0);
    EXPECT_EQ(ifetch(t, "k"), 20);
    {
        ErrorLines errors;
        EXPECT_NE(d4go(t, 6), 0);
        EXPECT_NE(d4go(t, 0), 0);
        EXPECT_TRUE(errors.any("Record 6 is not in"));
        // No current record: assignments are refused, reads are blank.
        EXPECT_NE(ireplace(t, "k", 1), 0);
        EXPECT_EQ(fetch(t, "k"), "");
    }
    d4close(t);
}

TEST_F(TableFileTest, DeleteAndPack) {
    ASSERT_TRUE(Table::create(dir + "pk", {{"k", 'N', 6, 0}}));
    TableHandle t = mOpen(data, dir + "pk", "");
    for (int i = 1; i <= 10; ++i) {
        d4appendBlank(t);
        ireplace(t, "k", i);
    }
    // Delete the even ones while scanning; the scan still visits every record.
    int visited = 0;
    for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) {
        ++visited;
        if (ifetch(t, "k") % 2 == 0) {
            EXPECT_EQ(d4delete(t), 0);
        }
    }
    EXPECT_EQ(visited, 10);
    EXPECT_EQ(d4pack(t), 0);
    EXPECT_EQ(d4recCountDo(t), 5);
    std::vector<long> seen;
    for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) seen.push_back(ifetch(t, "k"));
    EXPECT_EQ(seen, (std::vector<long>{1, 3, 5, 7, 9}));
    d4close(t);
    std::vector<char> f = readFile(dir + "pk.dbf");
    EXPECT_EQ(le32(&f[4]), 5u);
    EXPECT_EQ(f.size(), le16(&f[8]) + 5u * le16(&f[10]) + 1);
    EXPECT_EQ(f.back(), 0x1A);
}

TEST_F(TableFileTest, MoreThan65535Records) {
    ASSERT_TRUE(Table::create(dir + "big", {{"k", 'N', 7, 0}, {"s", 'C', 5, 0}}));
    auto t = Table::open(dir + "big");
    ASSERT_TRUE(t);
    tables::Field* k = t->field("k");
    const long n = 70000;
    for (long i = 1; i <= n; ++i) {
        ASSERT_EQ(t->appendBlank(), 0);
        k->assignLong(i);
    }
    ASSERT_EQ(t->flush(), 0);
    t.reset();
    TableHandle h = mOpen(data, dir + "big", "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(d4recCountDo(h), n);
    EXPECT_EQ(d4go(h, 65537), 0);
    EXPECT_EQ(ifetch(h, "k"), 65537);
    EXPECT_EQ(d4go(h, n), 0);
    EXPECT_EQ(ifetch(h, "k"), n);
    long count = 0, sum = 0;
    for (int rc = d4top(h); rc == 0; rc = d4skip(h, 1)) {
        ++count;
        sum += ifetch(h, "k");
    }
    EXPECT_EQ(count, n);
    EXPECT_EQ(sum, n * (n + 1) / 2);
    d4close(h);
}

// Records read in order come from a read-ahead of their own: what it holds must follow the
// table's own writes, survive jumps and index builds, and be dropped when the table is packed.
TEST_F(TableFileTest, ReadsInOrderFollowWritesJumpsIndexBuildsAndPack) {
    ASSERT_TRUE(Table::create(dir + "ahead", {{"k", 'N', 7, 0}, {"s", 'C', 90, 0}}));
    const long n = 8000;   // about 780 KB: several read-aheads
    {
        auto t = Table::open(dir + "ahead");
        ASSERT_TRUE(t);
        for (long i = 1; i <= n; ++i) {
            ASSERT_EQ(t->appendBlank(), 0);
            t->field("k")->assignLong(i);
            t->field("s")->assign("r" + std::to_string(i));
        }
        ASSERT_EQ(t->flush(), 0);
    }
    auto t = Table::open(dir + "ahead");
    ASSERT_TRUE(t);
    tables::Field* k = t->field("k");
    tables::Field* s = t->field("s");
    // In order: every 7th record rewritten, every 13th deleted, each change read back at once
    // from a step back and again after the next record.
    long visited = 0;
    for (int rc = t->top(); rc == 0; rc = t->skip(1)) {
        const long i = ++visited;
        ASSERT_EQ(k->integer(), i);
        if (i % 7 == 0) {
            ASSERT_EQ(s->assign("w" + std::to_string(i)), 0);
        }
        if (i % 13 == 0) {
            ASSERT_EQ(t->deleteRecord(), 0);
        }
        if (i % 7 == 0 && i > 1) {
            ASSERT_EQ(t->skip(-1), 0);
            ASSERT_EQ(t->skip(1), 0);
            ASSERT_EQ(s->text(), "w" + std::to_string(i));
        }
    }
    ASSERT_EQ(visited, n);
    auto expectedText = [](long i) { return (i % 7 == 0 ? "w" : "r") + std::to_string(i); };
    // Jumps, and reads going on from a jump, between and across read-aheads.
    for (long rec : {1L, 8000L, 4000L, 3999L, 4001L, 4002L, 2L, 2700L, 2701L, 5600L, 5601L, 5602L}) {
        ASSERT_EQ(t->go(rec), 0) << rec;
        EXPECT_EQ(k->integer(), rec);
        EXPECT_EQ(s->text(), expectedText(rec)) << rec;
        EXPECT_EQ(t->deleted(), rec % 13 == 0) << rec;
    }
    // Building an index reads every record but leaves the current one as it was.
    ASSERT_EQ(t->go(4998), 0);
    ASSERT_EQ(t->skip(1), 0);
    ASSERT_EQ(t->skip(1), 0);
    const TagInfo byText[2] = {{"bytext", "s", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(t->buildTags(byText, true, ""), 0);
    EXPECT_EQ(k->integer(), 5000);
    EXPECT_EQ(s->text(), "r5000");
    // Packing moves records under a read-ahead taken just before.
    ASSERT_EQ(t->go(5599), 0);
    ASSERT_EQ(t->skip(1), 0);
    ASSERT_EQ(t->skip(1), 0);
    ASSERT_EQ(t->pack(), 0);
    std::vector<long> kept;
    for (long i = 1; i <= n; ++i)
        if (i % 13 != 0) kept.push_back(i);
    ASSERT_EQ(t->go(5601), 0);
    EXPECT_EQ(k->integer(), kept[5600]);
    auto readAll = [&](Table& table) {
        std::vector<long> seen;
        for (int rc = table.top(); rc == 0; rc = table.skip(1)) {
            seen.push_back(table.field("k")->integer());
            EXPECT_EQ(table.field("s")->text(), expectedText(seen.back()));
        }
        return seen;
    };
    EXPECT_EQ(readAll(*t), kept);
    ASSERT_EQ(t->go(4000), 0);
    EXPECT_EQ(k->integer(), kept[3999]);
    t.reset();
    auto again = Table::open(dir + "ahead");
    ASSERT_TRUE(again);
    EXPECT_EQ(readAll(*again), kept);
}

TEST_F(TableFileTest, FieldListAndCopyingFieldsByName) {
    ASSERT_TRUE(Table::create(dir + "src", {{"name", 'C', 10, 0}, {"vol", 'N', 8, 0}, {"cost", 'N', 10, 2},
                                            {"extra", 'C', 4, 0}}));
    ASSERT_TRUE(Table::create(dir + "dst", {{"vol", 'N', 12, 0}, {"name", 'C', 6, 0}, {"cost", 'N', 12, 4},
                                            {"other", 'N', 5, 0}}));
    TableHandle src = mOpen(data, dir + "src", "");
    d4appendBlank(src);
    replace(src, "name", "ACME CORP");
    ireplace(src, "vol", 1234);
    dreplace(src, "cost", -5.5);
    TableHandle dst = mOpen(data, dir + "dst", "");
    // Copy by name through text, as the result tables do.
    int previous = code4errFieldName(data, 0);
    EXPECT_EQ(previous, 1);
    ErrorLines errors;
    ASSERT_EQ(d4appendStart(dst, 0), 0);
    FieldInfo* info = d4fieldInfo(dst);
    ASSERT_NE(info, nullptr);
    int n = 0;
    for (FieldInfo* f = info; f->name; ++f, ++n) {
        FieldHandle s = d4field(src, f->name);
        if (s) f4memoAssign(d4field(dst, f->name), f4memoStr(s));
    }
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(info[0].name, "VOL");
    EXPECT_EQ(info[2].type, 'N');
    EXPECT_EQ(info[2].len, 12);
    EXPECT_EQ(info[2].dec, 4);
    u4freeDefault(info);
    ASSERT_EQ(d4append(dst), 0);
    code4errFieldName(data, previous);
    EXPECT_TRUE(errors.lines.empty());
    EXPECT_EQ(d4recCountDo(dst), 1);
    EXPECT_EQ(d4go(dst, 1), 0);
    EXPECT_EQ(fetch(dst, "name"), "ACME C");
    EXPECT_EQ(f4memoStr(d4field(dst, "vol")), "        1234");
    EXPECT_EQ(f4memoStr(d4field(dst, "cost")), "     -5.5000");
    EXPECT_EQ(f4memoStr(d4field(dst, "other")), "     ");
    d4close(src);
    d4close(dst);
}

TEST_F(TableFileTest, CharacterFieldsWiderThan255) {
    ASSERT_TRUE(Table::create(dir + "wide", {{"a", 'C', 300, 0}, {"b", 'N', 4, 0}}));
    TableHandle t = mOpen(data, dir + "wide", "");
    ASSERT_NE(t, nullptr);
    std::string text(299, 'x');
    text += 'y';
    d4appendBlank(t);
    replace(t, "a", text);
    ireplace(t, "b", 12);
    d4close(t);
    t = mOpen(data, dir + "wide", "");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(d4field(t, "a")->len(), 300);
    EXPECT_EQ(fetch(t, "a"), text);
    EXPECT_EQ(ifetch(t, "b"), 12);
    d4close(t);
}

TEST_F(TableFileTest, DbaseIvMemoFile) {
    // A dBASE IV table laid out by hand: one memo field whose block carries its own header.
    std::vector<char> dbf(32 + 32 + 1, 0);
    dbf[0] = static_cast<char>(0x8B);
    dbf[4] = 1;
    dbf[8] = 65;
    dbf[10] = 11;
    std::memcpy(&dbf[32], "NOTE", 4);
    dbf[32 + 11] = 'M';
    dbf[32 + 16] = 10;
    dbf[64] = 0x0D;
    const char rec[] = "          1";
    dbf.insert(dbf.end(), rec, rec + 11);
    dbf[65] = ' ';
    dbf.push_back(0x1A);
    writeFile(dir + "d4.dbf", dbf);
    std::vector<char> dbt(1024, 0);
    dbt[0] = 2;                    // next free block
    dbt[20] = 0;
    dbt[21] = 2;                   // block size 512
    const char head[] = {'\xFF', '\xFF', 0x08, 0x00, 13, 0, 0, 0};  // length includes the 8 bytes
    std::memcpy(&dbt[512], head, 8);
    std::memcpy(&dbt[520], "hello", 5);
    writeFile(dir + "d4.dbt", dbt);
    ErrorLines errors;
    TableHandle t = mOpen(data, dir + "d4", "");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fetch(t, "note"), "hello");
    ASSERT_EQ(replace(t, "note", "a longer memo text"), 0);
    d4close(t);
    t = mOpen(data, dir + "d4", "");
    EXPECT_EQ(fetch(t, "note"), "a longer memo text");
    d4close(t);
    EXPECT_TRUE(errors.lines.empty()) << errors.lines[0];
}
