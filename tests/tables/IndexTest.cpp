// Compound index tags: building, scanning in tag order, seeking, upkeep while writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "TempDir.h"
#include "tables/CodeBase.h"
#include "tables/Table.h"
#include "tables/Tag.h"
#include "tables/Util.h"

using tables::Table;

namespace {
class IndexTest : public DataDirTest {
protected:
    // A table of (text, misc1) rows.
    void makeTable(const std::string& name, const std::vector<std::pair<std::string, std::string>>& rows) {
        ASSERT_TRUE(Table::create(dir + name, {{"products", 'C', 6, 0}, {"zone", 'C', 3, 0},
                                               {"misc1", 'C', 10, 0}, {"amount", 'N', 10, 2}}));
        TableHandle t = mOpen(data, dir + name, "");
        ASSERT_NE(t, nullptr);
        for (auto& [text, misc] : rows) {
            d4appendBlank(t);
            replace(t, "products", text);
            replace(t, "misc1", misc);
        }
        d4close(t);
    }
    std::vector<long> scan(TableHandle t) {
        std::vector<long> recs;
        for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) recs.push_back(t->recNo());
        return recs;
    }
    TagInfo groupTag[2] = {{"group", "products+zone", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    TagInfo miscTag[2] = {{"misc", "val(misc1)", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
};
}  // namespace

TEST_F(IndexTest, NumericKeysOrderAsNumbersWithEqualKeysInRecordOrder) {
    makeTable("cost", {{"a", "10"}, {"b", " 2"}, {"c", "-3.5"}, {"d", ""}, {"e", "2"}, {"f", "abc"},
                       {"g", "-100"}, {"h", "7x"}, {"i", "2.0"}, {"j", "0.5"}});
    ASSERT_EQ(CreateIndex(data, dir + "cost", miscTag), 0);
    TableHandle t = mOpen(data, dir + "cost", "misc");
    ASSERT_NE(t, nullptr);
    // val(): -100, -3.5, blank 0, "abc" 0, 0.5, 2, 2, 2.0, 7 ("7x" reads its leading 7), 10
    EXPECT_EQ(scan(t), (std::vector<long>{7, 3, 4, 6, 10, 2, 5, 9, 8, 1}));
    EXPECT_EQ(seek(t, "2"), 0);
    EXPECT_EQ(t->recNo(), 2);
    EXPECT_EQ(d4seek(t, "-3.5"), 0);
    EXPECT_EQ(t->recNo(), 3);
    EXPECT_NE(d4seek(t, "3"), 0);   // not there: positioned on the next greater (7)
    EXPECT_EQ(t->recNo(), 8);
    EXPECT_NE(d4seek(t, "11"), 0);  // past the end
    d4close(t);
}

TEST_F(IndexTest, CharacterKeysPaddedAndPrefixSeeks) {
    makeTable("grp", {{"PKG", ""}, {"LTR", ""}, {"PKG", ""}, {"", ""}, {"LTRX", ""}, {"LT", ""}});
    // zones
    {
        TableHandle t = mOpen(data, dir + "grp", "");
        const char* zones[] = {"5", "2", "10", "", "1", "3"};
        int i = 0;
        for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) replace(t, "zone", zones[i++]);
        d4close(t);
    }
    ASSERT_EQ(CreateIndex(data, dir + "grp", groupTag), 0);
    TableHandle t = mOpen(data, dir + "grp", "GROUP");
    ASSERT_NE(t, nullptr);
    // keys: "         " (4), "LT    3  " (6), "LTR   2  " (2), "LTRX  1  " (5), "PKG   10 " (3), "PKG   5  " (1)
    EXPECT_EQ(scan(t), (std::vector<long>{4, 6, 2, 5, 3, 1}));
    struct Case {
        const char* key;
        bool found;
        long rec;  // current record afterwards (0: end)
    } cases[] = {
        {"LTR   2  ", true, 2}, {"LTR", true, 2},  {"LT", true, 6},       {"LTRX", true, 5},
        {"PKG   1", true, 3},   {"PKG   5", true, 1}, {"PKG   6", false, 0}, {"A", false, 6},
        {"", true, 4},          {"         ", true, 4}, {"Z", false, 0},   {"ltr", false, 0},
    };
    for (auto& c : cases) {
        int rc = d4seek(t, c.key);
        EXPECT_EQ(rc == 0, c.found) << '"' << c.key << '"';
        if (c.rec) {
            EXPECT_EQ(t->recNo(), c.rec) << '"' << c.key << '"';
        } else {
            EXPECT_TRUE(t->eof()) << '"' << c.key << '"';
        }
    }
    d4close(t);
}

TEST_F(IndexTest, TagsFollowAppendsReplacesAndPack) {
    makeTable("res", {});
    ASSERT_EQ(CreateIndex(data, dir + "res", groupTag), 0);
    // The group table: no tag selected, rows in record order, seeks on its one tag.
    TableHandle t = mOpen(data, dir + "res", "");
    ASSERT_NE(t, nullptr);
    auto addGroup = [&](const char* products, const char* zone) {
        char key[32];
        std::snprintf(key, sizeof key, "%-6s%-3s", products, zone);
        if (d4seek(t, key) == 0) return false;
        EXPECT_EQ(d4appendBlank(t), 0);
        replace(t, "products", products);
        replace(t, "zone", zone);
        return true;
    };
    EXPECT_TRUE(addGroup("PKG", "5"));
    EXPECT_TRUE(addGroup("LTR", "5"));
    EXPECT_FALSE(addGroup("PKG", "5"));
    EXPECT_EQ(t->recNo(), 1);
    EXPECT_TRUE(addGroup("PKG", "12"));
    EXPECT_TRUE(addGroup("LTR", "2"));
    EXPECT_FALSE(addGroup("LTR", "2"));
    EXPECT_EQ(t->recNo(), 4);
    EXPECT_EQ(scan(t), (std::vector<long>{1, 2, 3, 4}));  // record order
    // A key field changed: the tag follows.
    ASSERT_EQ(d4go(t, 2), 0);
    replace(t, "zone", "9");
    EXPECT_NE(d4seek(t, "LTR   5  "), 0);
    EXPECT_EQ(d4seek(t, "LTR   9  "), 0);
    EXPECT_EQ(t->recNo(), 2);
    ASSERT_EQ(d4close(t), 0);

    // Written on close: another open reads the same order; delete and pack renumber it.
    t = mOpen(data, dir + "res", "group");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(scan(t), (std::vector<long>{4, 2, 3, 1}));  // LTR 2, LTR 9, PKG 12, PKG 5
    ASSERT_EQ(d4go(t, 2), 0);
    d4delete(t);
    ASSERT_EQ(d4pack(t), 0);
    EXPECT_EQ(scan(t), (std::vector<long>{3, 2, 1}));
    EXPECT_EQ(d4seek(t, "LTR   2"), 0);
    EXPECT_EQ(t->recNo(), 3);
    ASSERT_EQ(d4close(t), 0);
    t = mOpen(data, dir + "res", "group");
    EXPECT_EQ(scan(t), (std::vector<long>{3, 2, 1}));
    d4close(t);
}

TEST_F(IndexTest, ScanInTagOrderWhileWritingNonKeyFields) {
    makeTable("sum", {{"PKG", ""}, {"LTR", ""}, {"EXP", ""}});
    ASSERT_EQ(CreateIndex(data, dir + "sum", groupTag), 0);
    TableHandle t = mOpen(data, dir + "sum", "group");
    std::vector<std::string> order;
    for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) {
        order.push_back(fetch(t, "products"));
        dreplace(t, "amount", 1.25);
        if (fetch(t, "products") == "LTR") d4delete(t);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"EXP", "LTR", "PKG"}));
    ASSERT_EQ(d4pack(t), 0);
    EXPECT_EQ(d4recCountDo(t), 2);
    d4close(t);
}

TEST_F(IndexTest, ChangingTheKeyOfTheCurrentRecordKeepsTheScanOnIt) {
    makeTable("mv", {{"A", ""}, {"C", ""}, {"E", ""}});
    TagInfo tag[2] = {{"p", "products", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CreateIndex(data, dir + "mv", tag), 0);
    TableHandle t = mOpen(data, dir + "mv", "p");
    ASSERT_EQ(d4top(t), 0);
    replace(t, "products", "D");  // A -> D: now between C and E
    ASSERT_EQ(d4skip(t, 1), 0);
    EXPECT_EQ(fetch(t, "products"), "E");
    EXPECT_NE(d4skip(t, 1), 0);
    d4close(t);
}

TEST_F(IndexTest, UniqueDescendingAndFilteredTags) {
    makeTable("ud", {{"B", "1"}, {"A", "2"}, {"B", "3"}, {"C", "-1"}, {"A", "5"}});
    TagInfo tags[] = {{"u", "products", nullptr, 1, 0},
                      {"d", "val(misc1)", nullptr, 0, 1},
                      {"f", "upper(products)", "val(misc1) > 1", 0, 0},
                      {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CreateIndex(data, dir + "ud", tags), 0);
    TableHandle t = mOpen(data, dir + "ud", "u");
    EXPECT_EQ(scan(t), (std::vector<long>{2, 1, 4}));  // first record of each key
    d4close(t);
    t = mOpen(data, dir + "ud", "d");
    EXPECT_EQ(scan(t), (std::vector<long>{5, 3, 2, 1, 4}));
    d4close(t);
    t = mOpen(data, dir + "ud", "f");
    EXPECT_EQ(scan(t), (std::vector<long>{2, 5, 3}));
    // A record that comes into the filter through a replace joins the tag.
    ASSERT_EQ(d4go(t, 4), 0);
    replace(t, "misc1", "7");
    EXPECT_EQ(scan(t), (std::vector<long>{2, 5, 3, 4}));
    d4close(t);
    t = mOpen(data, dir + "ud", "f");
    EXPECT_EQ(scan(t), (std::vector<long>{2, 5, 3, 4}));
    d4close(t);
}

TEST_F(IndexTest, CheckForTagAddsWhatIsMissingAndKeepsTheRest) {
    makeTable("chk", {{"B", "2"}, {"A", "1"}});
    ASSERT_EQ(CreateIndex(data, dir + "chk", groupTag), 0);
    ASSERT_EQ(CheckForTag(data, dir + "chk", miscTag), 0);
    auto t = Table::open(dir + "chk");
    ASSERT_EQ(t->tagCount(), 2);
    EXPECT_NE(t->tag("GROUP"), nullptr);
    EXPECT_NE(t->tag("misc"), nullptr);
    t.reset();
    // A tag of the same name on another expression is rebuilt.
    TagInfo changed[2] = {{"GROUP", "zone+products", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CheckForTag(data, dir + "chk", changed), 0);
    t = Table::open(dir + "chk");
    ASSERT_NE(t->tag("group"), nullptr);
    EXPECT_EQ(t->tag("group")->name(), "GROUP");
    EXPECT_EQ(t->tag("group")->expression(), "zone+products");
    EXPECT_EQ(t->tagCount(), 2);
    t.reset();
    // Names longer than the file holds are cut to 10 characters, and found again so.
    TagInfo longName[2] = {{"products_zone", "products+zone", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CheckForTag(data, dir + "chk", longName), 0);
    std::vector<char> withLong = readFile(dir + "chk.cdx");
    ASSERT_EQ(CheckForTag(data, dir + "chk", longName), 0);
    EXPECT_EQ(readFile(dir + "chk.cdx"), withLong);
    TableHandle h = mOpen(data, dir + "chk", "Products_Zone");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->selectedTag()->name(), "PRODUCTS_Z");
    d4close(h);
    // Asking again changes nothing in the file.
    std::vector<char> before = readFile(dir + "chk.cdx");
    ASSERT_EQ(CheckForTag(data, dir + "chk", changed), 0);
    EXPECT_EQ(readFile(dir + "chk.cdx"), before);
}

TEST_F(IndexTest, SeekWithoutAnyTagFailsClearly) {
    makeTable("none", {{"A", "1"}});
    TableHandle t = mOpen(data, dir + "none", "");
    ErrorLines errors;
    EXPECT_NE(d4seek(t, "A"), 0);
    EXPECT_TRUE(errors.any("without an index tag"));
    EXPECT_EQ(mOpen(data, dir + "none", "nosuch"), nullptr);
    EXPECT_TRUE(errors.any("Tag nosuch not found"));
    d4close(t);
}

TEST_F(IndexTest, ManyRandomKeysStaySortedAndSeekable) {
    ASSERT_TRUE(Table::create(dir + "rnd", {{"code", 'C', 8, 0}, {"n", 'N', 12, 3}}));
    auto t = Table::open(dir + "rnd");
    std::mt19937 rng(7);
    std::vector<std::string> codes;
    tables::Field* code = t->field("code");
    tables::Field* num = t->field("n");
    const int n = 50000;
    for (int i = 0; i < n; ++i) {
        t->appendBlank();
        char buf[16];
        std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(rng() % 1000000));
        codes.push_back(buf);
        code->assign(buf);
        num->assignDouble((static_cast<double>(rng() % 2000001) - 1000000) / 1000.0);
    }
    TagInfo tags[] = {{"code", "code", nullptr, 0, 0}, {"num", "n", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(t->buildTags(tags, true, ""), 0);
    // Half of the keys changed after the build, through the table.
    for (long r = 1; r <= n; r += 2) {
        t->go(r);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(rng() % 1000000));
        codes[static_cast<size_t>(r - 1)] = buf;
        code->assign(buf);
    }
    t->flush();
    t.reset();
    t = Table::open(dir + "rnd");
    code = t->field("code");
    num = t->field("n");
    ASSERT_TRUE(t->selectTag("num"));
    double prev = -1e18;
    long count = 0;
    for (int rc = t->top(); rc == 0; rc = t->skip()) {
        EXPECT_LE(prev, num->number());
        prev = num->number();
        ++count;
    }
    EXPECT_EQ(count, n);
    ASSERT_TRUE(t->selectTag("code"));
    std::vector<std::string> sorted = codes;
    std::sort(sorted.begin(), sorted.end());
    size_t i = 0;
    for (int rc = t->top(); rc == 0; rc = t->skip(), ++i) ASSERT_EQ(code->text(), sorted[i]);
    for (int k = 0; k < 2000; ++k) {
        const std::string& c = codes[rng() % codes.size()];
        ASSERT_EQ(t->seek(c), 0);
        EXPECT_EQ(code->text(), c);
    }
}

TEST_F(IndexTest, ManyAppendsAndReplacesWithTheTagOpen) {
    makeTable("app", {{"M", "1"}});
    TagInfo tags[] = {{"p", "products", nullptr, 0, 0}, {"m", "val(misc1)", "val(misc1) >= 0", 0, 0},
                      {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CreateIndex(data, dir + "app", tags), 0);
    auto t = Table::open(dir + "app");
    tables::Field* p = t->field("products");
    tables::Field* m = t->field("misc1");
    std::mt19937 rng(5);
    std::vector<std::string> prods = {"M"};
    std::vector<long> miscs = {1};
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(t->appendBlank(), 0);
        std::string s = std::to_string(rng() % 100000);
        long v = static_cast<long>(rng() % 2000) - 1000;
        p->assign(s);
        m->assignLong(v);
        if (i % 7 == 6) {  // change an earlier appended record
            long r = 2 + static_cast<long>(rng() % static_cast<unsigned>(i));
            t->go(r);
            s = "x" + std::to_string(r);
            p->assign(s);
            prods[static_cast<size_t>(r - 1)] = s;
            t->go(t->recCount());
        }
        prods.push_back(p->text());
        miscs.push_back(v);
        if (i % 1000 == 0) {  // seeks in between merge what is pending
            t->selectTag("p");
            EXPECT_EQ(t->seek(prods.back()), 0);
            t->selectTag("");
            t->go(t->recCount());
        }
    }
    ASSERT_EQ(t->flush(), 0);
    t.reset();
    for (int pass = 0; pass < 2; ++pass) {  // in memory, then from the written file
        t = Table::open(dir + "app");
        p = t->field("products");
        m = t->field("misc1");
        ASSERT_TRUE(t->selectTag("p"));
        std::vector<std::pair<std::string, long>> want;
        for (size_t i = 0; i < prods.size(); ++i) want.emplace_back(prods[i], static_cast<long>(i + 1));
        std::sort(want.begin(), want.end());
        size_t i = 0;
        for (int rc = t->top(); rc == 0; rc = t->skip(), ++i) {
            ASSERT_LT(i, want.size());
            ASSERT_EQ(p->text(), want[i].first);
            ASSERT_EQ(t->recNo(), want[i].second);
        }
        EXPECT_EQ(i, want.size());
        ASSERT_TRUE(t->selectTag("m"));
        long count = 0, prev = -1;
        for (int rc = t->top(); rc == 0; rc = t->skip(), ++count) {
            ASSERT_GE(m->integer(), prev);
            prev = m->integer();
        }
        EXPECT_EQ(count, std::count_if(miscs.begin(), miscs.end(), [](long v) { return v >= 0; }));
        t.reset();
    }
}

TEST_F(IndexTest, SkippingBackwardsAndFromASeekInTagOrder) {
    makeTable("nav", {{"C", ""}, {"A", ""}, {"D", ""}, {"B", ""}});
    TagInfo tag[2] = {{"p", "products", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CreateIndex(data, dir + "nav", tag), 0);
    TableHandle t = mOpen(data, dir + "nav", "p");
    ASSERT_EQ(d4seek(t, "B"), 0);
    ASSERT_EQ(d4skip(t, 1), 0);
    EXPECT_EQ(fetch(t, "products"), "C");
    EXPECT_EQ(d4skip(t, -2), 0);
    EXPECT_EQ(fetch(t, "products"), "A");
    EXPECT_NE(d4skip(t, -1), 0);  // before the first: stays on it
    EXPECT_EQ(fetch(t, "products"), "A");
    EXPECT_NE(d4skip(t, 10), 0);
    EXPECT_TRUE(t->eof());
    ASSERT_EQ(d4skip(t, -1), 0);  // from the end back onto the last
    EXPECT_EQ(fetch(t, "products"), "D");
    ASSERT_EQ(d4go(t, 1), 0);      // a go keeps the tag order for the next skip
    ASSERT_EQ(d4skip(t, 1), 0);
    EXPECT_EQ(fetch(t, "products"), "D");
    d4close(t);
}
