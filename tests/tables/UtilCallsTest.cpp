// The utility calls: names without regard to case, structure copies, repairs, text helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempDir.h"
#include "tables/CodeBase.h"
#include "tables/PathCase.h"
#include "tables/Table.h"
#include "tables/Util.h"

using tables::Table;

namespace {
class UtilCallsTest : public DataDirTest {};
bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

TEST(UtilText, IsNumber) {
    struct Case {
        const char* text;
        bool number;
    } cases[] = {{"1299", true}, {"0099", true}, {"12A9", false}, {"", false}, {" 12 ", true},
                 {"-1.5", true}, {"+3", true},   {"1.2.3", false}, {".5", true}, {"5.", true},
                 {"-", false},   {".", false},   {"1e5", false},  {"1 2", false}};
    for (auto& c : cases) EXPECT_EQ(IsNumber(c.text), c.number) << '"' << c.text << '"';
}

TEST(UtilText, CopyLeftAndRight) {
    EXPECT_EQ(CopyLeft("K1A0B1", 3), "K1A");
    EXPECT_EQ(CopyRight("K1A0B1", 3), "0B1");
    EXPECT_EQ(CopyLeft("ab", 5), "ab");
    EXPECT_EQ(CopyRight("ab", 5), "ab");
    EXPECT_EQ(CopyLeft("ab", 0), "");
    EXPECT_EQ(CopyRight("ab", -1), "");
}

TEST_F(UtilCallsTest, FileNamesResolveWithoutRegardToCase) {
    ASSERT_TRUE(Table::create(dir + "USpostal", {{"postal", 'C', 5, 0}}));
    TagInfo zip[2] = {{"ZIP", "postal", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CreateIndex(data, dir + "USpostal", zip), 0);
    EXPECT_TRUE(exists(dir + "USpostal.cdx"));
    EXPECT_EQ(tables::resolvePathNoCase(dir + "uspostal.DBF"), dir + "USpostal.dbf");
    EXPECT_TRUE(tables::fileExistsNoCase(dir + "Uspostal.dbf"));
    EXPECT_FALSE(tables::fileExistsNoCase(dir + "Uspostal2.dbf"));
    ::mkdir((dir + "Sub").c_str(), 0777);
    ASSERT_TRUE(Table::create(dir + "Sub/A1COST", {{"misc1", 'C', 5, 0}}));
    EXPECT_EQ(tables::resolvePathNoCase(dir + "sub/a1Cost.dbf"), dir + "Sub/A1COST.dbf");
    EXPECT_EQ(tables::resolvePathNoCase(dir + "nothing/here"), dir + "nothing/here");

    TableHandle t = mOpen(data, dir + "Uspostal", "zip");
    ASSERT_NE(t, nullptr);
    d4close(t);
    // An index made under another spelling lands beside the table and is found again.
    TagInfo misc[2] = {{"misc", "val(misc1)", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CreateIndex(data, dir + "Sub/A1Cost", misc), 0);
    t = mOpen(data, dir + "Sub/a1cost.dbf", "MISC");
    ASSERT_NE(t, nullptr);
    d4close(t);
    EXPECT_EQ(CheckForTag(data, dir + "Sub/A1COST.DBF", misc), 0);  // given with its extension
    EXPECT_FALSE(exists(dir + "Sub/A1COST.DBF.cdx"));
    // A base name with a dot in it is no extension: ".dbf" is added everywhere alike.
    ::mkdir((dir + "v.1").c_str(), 0777);
    ASSERT_TRUE(Table::create(dir + "v.1/ACME.V2Res", {{"products", 'C', 6, 0}}));
    EXPECT_TRUE(exists(dir + "v.1/ACME.V2Res.dbf"));
    ASSERT_EQ(CopyStru(dir + "v.1/ACME.V2Res", dir + "v.1/ACME.V2ResH"), 0);
    EXPECT_TRUE(exists(dir + "v.1/ACME.V2ResH.dbf"));
    TagInfo group[2] = {{"group", "products", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CreateIndex(data, dir + "v.1/ACME.V2ResH", group), 0);
    EXPECT_TRUE(exists(dir + "v.1/ACME.V2ResH.cdx"));
    t = mOpen(data, dir + "v.1/ACME.V2ResH", "group");
    ASSERT_NE(t, nullptr);
    d4close(t);
}

TEST_F(UtilCallsTest, UnknownFieldNamesReportedUnlessSwitchedOff) {
    ASSERT_TRUE(Table::create(dir + "f", {{"name", 'C', 5, 0}}));
    TableHandle t = mOpen(data, dir + "f", "");
    d4appendBlank(t);
    {
        ErrorLines errors;
        EXPECT_EQ(d4field(t, "shipper"), nullptr);
        EXPECT_EQ(fetch(t, "shipper"), "");
        EXPECT_EQ(dfetch(t, "shipper"), 0.0);
        EXPECT_NE(replace(t, "shipper", "x"), 0);
        ASSERT_EQ(errors.lines.size(), 4u);
        EXPECT_EQ(errors.lines[0], "ERROR! Unknown field name shipper in " + dir + "f.dbf");
    }
    EXPECT_EQ(code4errFieldName(data, 0), 1);
    {
        ErrorLines errors;
        EXPECT_EQ(d4field(t, "shipper"), nullptr);
        EXPECT_EQ(ifetch(t, "shipper"), 0);
        EXPECT_TRUE(errors.lines.empty());
    }
    EXPECT_EQ(code4errFieldName(data, 1), 0);
    EXPECT_NE(d4field(t, "NAME"), nullptr);
    {
        // Positions past the last field: no field, no report.
        ErrorLines errors;
        EXPECT_EQ(d4fieldJ(t, 2), nullptr);
        EXPECT_EQ(f4type(d4fieldJ(t, 49)), '\0');
        EXPECT_TRUE(errors.lines.empty());
    }
    // The data handle closed before the table: the table still works and closes.
    code4errFieldName(data, 0);
    CloseData(data);
    data = OpenData();
    {
        ErrorLines errors;
        EXPECT_EQ(d4field(t, "shipper"), nullptr);
        EXPECT_EQ(errors.lines.size(), 1u);
    }
    EXPECT_EQ(replace(t, "name", "x"), 0);
    EXPECT_EQ(d4close(t), 0);
}

TEST_F(UtilCallsTest, CopyStruMakesAnEmptyTableWithTheTemplatesFields) {
    ASSERT_TRUE(Table::create(dir + "TSsResults", {{"products", 'C', 6, 0}, {"zone", 'C', 3, 0},
                                                   {"vol", 'N', 10, 0}, {"note", 'M', 10, 0}}));
    TableHandle tpl = mOpen(data, dir + "TSsResults", "");
    d4appendBlank(tpl);
    replace(tpl, "products", "PKG");
    d4close(tpl);
    // A left-over table and index of the same name are replaced.
    ASSERT_TRUE(Table::create(dir + "BIDResH", {{"x", 'C', 1, 0}}));
    writeFile(dir + "BIDResH.cdx", std::vector<char>(2048, 'x'));
    ASSERT_EQ(CopyStru(dir + "tssresults", dir + "BIDResH"), 0);
    EXPECT_FALSE(exists(dir + "BIDResH.cdx"));
    EXPECT_TRUE(exists(dir + "BIDResH.fpt"));
    TableHandle t = mOpen(data, dir + "BIDResH", "");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(d4recCountDo(t), 0);
    FieldInfo* info = d4fieldInfo(t);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info[0].name, "PRODUCTS");
    EXPECT_STREQ(info[3].name, "NOTE");
    EXPECT_EQ(info[4].name, nullptr);
    u4freeDefault(info);
    d4appendBlank(t);
    EXPECT_EQ(replace(t, "note", "memo"), 0);
    d4close(t);
    ErrorLines errors;
    EXPECT_NE(CopyStru(dir + "missing", dir + "other"), 0);
    EXPECT_TRUE(errors.any("Cannot open table"));
}

TEST_F(UtilCallsTest, FixCorruptDbfMakesCountSizeAndMarkerAgree) {
    ASSERT_TRUE(Table::create(dir + "c", {{"k", 'N', 4, 0}}));
    TableHandle t = mOpen(data, dir + "c", "");
    for (int i = 1; i <= 4; ++i) {
        d4appendBlank(t);
        ireplace(t, "k", i);
    }
    d4close(t);
    const std::vector<char> good = readFile(dir + "c.dbf");
    const size_t headerLen = 32 + 32 + 1, recLen = 5;
    struct Case {
        const char* what;
        std::function<std::vector<char>(std::vector<char>)> damage;
        long records;
    } cases[] = {
        {"intact", [](std::vector<char> f) { return f; }, 4},
        {"count one low", [](std::vector<char> f) { f[4] = 3; return f; }, 4},
        {"count one high", [](std::vector<char> f) { f[4] = 5; return f; }, 4},
        {"count zero", [](std::vector<char> f) { f[4] = 0; return f; }, 4},
        {"no end marker", [](std::vector<char> f) { f.pop_back(); return f; }, 4},
        {"garbage after marker", [](std::vector<char> f) { f.insert(f.end(), 7, 'G'); return f; }, 4},
        {"half a record at the end", [&](std::vector<char> f) { f.pop_back(); f.insert(f.end(), {' ', '1', '2'}); return f; }, 4},
        {"records past the count", [&](std::vector<char> f) { f.pop_back(); f.insert(f.end(), {' ', ' ', ' ', ' ', '5'}); f[4] = 4; return f; }, 5},
        {"last record cut", [&](std::vector<char> f) { f.resize(f.size() - 3); return f; }, 3},
    };
    for (auto& c : cases) {
        writeFile(dir + "c.dbf", c.damage(good));
        ASSERT_EQ(FixCorruptDbf(dir + "c.dbf", 0), 0) << c.what;
        std::vector<char> f = readFile(dir + "c.dbf");
        ASSERT_EQ(f.size(), headerLen + c.records * recLen + 1) << c.what;
        EXPECT_EQ(f[4], c.records) << c.what;
        EXPECT_EQ(f.back(), 0x1A) << c.what;
        TableHandle h = mOpen(data, dir + "c", "");
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_EQ(d4recCountDo(h), c.records) << c.what;
        long sum = 0;
        for (int rc = d4top(h); rc == 0; rc = d4skip(h, 1)) sum += ifetch(h, "k");
        EXPECT_EQ(sum, c.records * (c.records + 1) / 2) << c.what;
        d4close(h);
    }
}
