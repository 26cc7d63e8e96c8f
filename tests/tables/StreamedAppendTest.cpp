// Tables whose appends are streamed past the page cache: the file is, byte for byte, the one
// the same calls leave without streaming, whatever reads, edits, packs and flushes come
// between the appends.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TempDir.h"
#include "tables/Table.h"

using tables::Table;

namespace {
class StreamedAppendTest : public TempDirTest {};

// Appends `count` records numbered from `first` (a pad that changes with the number).
void AppendNumbered(Table& t, long first, long count) {
    for (long k = first; k < first + count; ++k) {
        ASSERT_EQ(t.appendStart(), 0);
        t.field("k")->assignLong(k);
        t.field("pad")->assign(std::string(static_cast<size_t>(k % 37), static_cast<char>('a' + k % 26)));
        ASSERT_EQ(t.append(), 0);
    }
}
}  // namespace

TEST_F(StreamedAppendTest, FileIsTheOneTheSameCallsLeaveUnstreamed) {
    // 51-byte records: several 2 MB chunks, none ending on a record's end.
    const std::vector<tables::FieldDef> fields = {{"k", 'N', 10, 0}, {"pad", 'C', 40, 0}};
    const std::function<void(Table&)> steps[] = {
        [](Table& t) { AppendNumbered(t, 1, 70000); },
        [](Table& t) {   // a record read back from what went to the file
            ASSERT_EQ(t.go(12345), 0);
            EXPECT_EQ(t.field("k")->integer(), 12345);
        },
        [](Table& t) { AppendNumbered(t, 70001, 50000); },
        [](Table& t) {   // edits: of a record written, one still held for its block, one not yet given
            for (long r : {5L, 100000L, 119990L}) {
                ASSERT_EQ(t.go(r), 0);
                t.field("pad")->assign("edited " + std::to_string(r));
            }
            ASSERT_EQ(t.go(1), 0);
        },
        [](Table& t) { EXPECT_EQ(t.flush(), 0); },
        [](Table& t) { AppendNumbered(t, 120001, 45000); },
        [](Table& t) {   // records removed: the appends go on from a new end
            for (long r : {2L, 60000L, 130000L}) {
                ASSERT_EQ(t.go(r), 0);
                ASSERT_EQ(t.deleteRecord(), 0);
            }
            ASSERT_EQ(t.pack(), 0);
        },
        [](Table& t) { AppendNumbered(t, 165001, 3000); },
    };
    for (const bool streamed : {false, true}) {
        const std::string path = dir + (streamed ? "streamed.dbf" : "plain.dbf");
        ASSERT_TRUE(Table::create(path, fields));
        auto t = Table::open(path);
        ASSERT_TRUE(t);
        if (streamed) ASSERT_TRUE(t->streamAppends());
        for (auto& step : steps) step(*t);
    }
    const std::vector<char> plain = readFile(dir + "plain.dbf"), streamed = readFile(dir + "streamed.dbf");
    ASSERT_EQ(plain.size(), streamed.size());
    EXPECT_TRUE(plain == streamed);
    auto t = Table::open(dir + "streamed.dbf");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->recCount(), 167997);
    ASSERT_EQ(t->go(t->recCount()), 0);
    EXPECT_EQ(t->field("k")->integer(), 168000);
}
