// Writes that fail part way, which a real disk will not do on demand: this executable's own
// pwrite passes every write to the kernel except the one it is told to fail.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "TempDir.h"
#include "tables/Table.h"

namespace {
size_t g_failWriteOf = 0;   // the next write of at least this many bytes fails (0: none)
// Writes of exactly this many bytes: those made on another thread than the test's take
// 100 ms; both kinds are counted.
std::atomic<size_t> g_slowWriteOf{0};
std::atomic<int> g_writesOnTestThread{0}, g_writesElsewhere{0};
std::thread::id g_testThread;
}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
    if (g_failWriteOf && n >= g_failWriteOf) {
        g_failWriteOf = 0;
        errno = EIO;
        return -1;
    }
    if (g_slowWriteOf && n == g_slowWriteOf) {
        if (std::this_thread::get_id() == g_testThread) {
            ++g_writesOnTestThread;
        } else {
            ++g_writesElsewhere;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buf, n, off));
}

using tables::Table;

namespace {
class WriteFaultTest : public TempDirTest {};
}  // namespace

// A pack whose first chunk cannot be written fails and leaves every record where it was; it
// must not go on as if the records after that chunk had been dealt with.
TEST_F(WriteFaultTest, PackWithAFailedWriteLosesNoRecord) {
    constexpr long kRecords = 20000;   // about 1 MB: several chunks
    ASSERT_TRUE(Table::create(dir + "big", {{"k", 'N', 10, 0}, {"pad", 'C', 40, 0}}));
    {
        auto t = Table::open(dir + "big.dbf");
        ASSERT_TRUE(t);
        for (long i = 1; i <= kRecords; ++i) {
            ASSERT_EQ(t->appendStart(), 0);
            t->field("k")->assignLong(i);
            ASSERT_EQ(t->append(), 0);
        }
        ASSERT_EQ(t->flush(), 0);   // nothing left to write but the pack's own chunks
        ASSERT_EQ(t->go(1), 0);
        ASSERT_EQ(t->deleteRecord(), 0);
        g_failWriteOf = 64u << 10;   // the records moved down, a chunk at a time
        EXPECT_NE(t->pack(), 0);
        EXPECT_EQ(g_failWriteOf, 0u);
    }
    auto t = Table::open(dir + "big.dbf");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->recCount(), kRecords);
    ASSERT_EQ(t->go(kRecords), 0);
    EXPECT_EQ(t->field("k")->integer(), kRecords);
}

// A streamed append whose block cannot be written (on the writing thread or, when that is
// busy, through the page cache) is reported, and the appends or the flush after it fail.
TEST_F(WriteFaultTest, StreamedAppendWithAFailedWriteIsReported) {
    ASSERT_TRUE(Table::create(dir + "streamed", {{"k", 'N', 10, 0}, {"pad", 'C', 40, 0}}));
    ErrorLines errors;
    bool failed = false;
    {
        auto t = Table::open(dir + "streamed.dbf");
        ASSERT_TRUE(t);
        g_failWriteOf = tables::DirectWriter::kChunk;   // the first whole chunk
        ASSERT_TRUE(t->streamAppends());
        for (long i = 1; i <= 100000 && !failed; ++i) {   // about 5 MB: two chunks
            ASSERT_EQ(t->appendStart(), 0);
            t->field("k")->assignLong(i);
            failed = t->append() != 0;
        }
        if (!failed) failed = t->flush() != 0;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(g_failWriteOf, 0u);
    EXPECT_TRUE(errors.any("ERROR! Cannot write to " + dir + "streamed.dbf"));
}

// While the streaming thread is still writing a chunk, the next full chunk goes through the
// page cache at once; the file is whole either way.
TEST_F(WriteFaultTest, StreamedAppendsGoOnWhileTheStreamingThreadIsBusy) {
    constexpr long kRecords = 200000;   // 51-byte records, about 10 MB: five chunks
    ASSERT_TRUE(Table::create(dir + "slow", {{"k", 'N', 10, 0}, {"pad", 'C', 40, 0}}));
    g_testThread = std::this_thread::get_id();
    g_slowWriteOf = tables::DirectWriter::kChunk;
    {
        auto t = Table::open(dir + "slow.dbf");
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->streamAppends());
        for (long i = 1; i <= kRecords; ++i) {
            ASSERT_EQ(t->appendStart(), 0);
            t->field("k")->assignLong(i);
            ASSERT_EQ(t->append(), 0);
        }
        EXPECT_EQ(t->flush(), 0);
    }
    g_slowWriteOf = 0;
    EXPECT_GE(g_writesElsewhere.load(), 1);
    EXPECT_GE(g_writesOnTestThread.load(), 1);
    auto t = Table::open(dir + "slow.dbf");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->recCount(), kRecords);
    long seen = 0, inPlace = 0;
    for (int rc = t->top(); rc == 0; rc = t->skip(1))
        if (t->field("k")->integer() == ++seen) ++inPlace;
    EXPECT_EQ(inPlace, kRecords);
}
