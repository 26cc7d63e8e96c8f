/*
 * Exercises the file helpers that delete, copy, move and clear read-only bits, checking both the
 * resulting files and the exact error lines they write to the global log. Each test runs in its
 * own temporary folder, with a fresh log file installed as the global log in SetUp and removed in
 * TearDown, so logged() sees only that test's lines. Copy and move are also checked for leftover
 * temporaries beside the target, for replacing a link at the target rather than writing through
 * it, for deciding sameness by the file system, and for never showing a half-written target.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/FileUtil.h"
#include "util/JobNames.h"
#include "log/MessLog.h"
#include "tables/FreshFile.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class FileUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id plus the test name keeps separate tests and concurrent runs out of each
        // other's folders; remove_all first clears anything left from an earlier run under the
        // same name.
        dir = fs::temp_directory_path() /
              ("fileutil-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "log");
        // The log sits in a log subfolder, so names(dir) lists it as the single entry "log" beside
        // the files under test.
        log = std::make_unique<TMessLog>((dir / "log" / "t.log").string(), "", false, false,
                                         false, true);
        // Installing the log globally is what routes the helpers' error lines into t.log, where
        // logged() reads them.
        SetGlobalLog(log.get());
    }
    void TearDown() override {
        // The global pointer is cleared before the log is destroyed, so no helper is left pointing
        // at a freed log.
        SetGlobalLog(nullptr);
        log.reset();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }
    // The texts of the log lines written so far (time stamps cut off), header skipped.
    std::vector<std::string> logged() {
        std::vector<std::string> texts;
        std::istringstream in(ReadFile(dir / "log" / "t.log"));
        std::string line;
        while (std::getline(in, line)) {
            // A trailing carriage return is dropped, so texts compare the same whether the log
            // ends lines with CRLF or LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind(".....", 0) == 0) continue;
            // Every kept line is taken to begin with a 24-character time stamp, which substr(24)
            // cuts off.
            texts.push_back(line.substr(24));
        }
        return texts;
    }
    // Files left in a folder besides the expected ones (temporary copies, say).
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        // directory_iterator gives no fixed order, so the names are sorted to make the comparisons
        // stable.
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
    std::unique_ptr<TMessLog> log;
};

TEST_F(FileUtilTest, DeleteClearsReadOnlyAndLogsFailure) {
    fs::path f = dir / "ro.txt";
    WriteFile(f, "x");
    ::chmod(f.c_str(), 0444);
    // The delete succeeds even though chmod made the file 0444, so read-only bits do not stop it;
    // the second delete of the now missing file and the delete of a folder each fail with one log
    // line.
    EXPECT_TRUE(DeleteFileWithLog(f.string()));
    EXPECT_FALSE(fs::exists(f));
    EXPECT_FALSE(DeleteFileWithLog(f.string()));
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(DeleteFileWithLog((dir / "folder").string()));
    EXPECT_EQ(logged(), (std::vector<std::string>{"ERROR! DeleteFile(" + f.string() + ")",
                                                  "ERROR! DeleteFile(" + (dir / "folder").string() + ")"}));
}

TEST_F(FileUtilTest, ClearReadOnlyKeepsOtherBits) {
    fs::path f = dir / "ro.txt";
    WriteFile(f, "x");
    ::chmod(f.c_str(), 0454);
    // 0454 lacks the owner write bit; clearing read-only must give 0654, adding only 0200 and
    // leaving the group and other bits as they were.
    EXPECT_TRUE(ClearReadOnly(f.string()));
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0654u);
    EXPECT_FALSE(ClearReadOnly((dir / "missing").string()));
}

TEST_F(FileUtilTest, CopyReplacesTargetAndKeepsModeAndTime) {
    fs::path src = dir / "a.txt", dst = dir / "b.txt";
    WriteFile(src, "new content");
    WriteFile(dst, "old");
    ::chmod(src.c_str(), 0640);
    // Backdating the source by five hours makes the time check meaningful, since a freshly written
    // copy would otherwise carry about the same time anyway.
    fs::last_write_time(src, fs::last_write_time(src) - std::chrono::hours(5));
    EXPECT_TRUE(CopyFileWithLog(src.string(), dst.string()));
    EXPECT_EQ(ReadFile(dst), "new content");
    EXPECT_EQ(ReadFile(src), "new content");
    EXPECT_EQ(fs::last_write_time(dst), fs::last_write_time(src));
    EXPECT_EQ(fs::status(dst).permissions(), fs::status(src).permissions());
    // Only the two files and the log folder remain, so whatever replaced b.txt left no temporary
    // file in the folder.
    EXPECT_EQ(names(dir), (std::vector<std::string>{"a.txt", "b.txt", "log"}));
    EXPECT_TRUE(logged().empty());
}

TEST_F(FileUtilTest, CopyFailuresLogTheirLines) {
    const std::string src = (dir / "a.txt").string();
    const std::string missing = (dir / "none.txt").string();
    WriteFile(src, "data");

    // Missing source: the copy line only; the existing target is left as it is.
    WriteFile(dir / "keep.txt", "keep");
    EXPECT_FALSE(CopyFileWithLog(missing, (dir / "keep.txt").string()));
    EXPECT_EQ(ReadFile(dir / "keep.txt"), "keep");

    // A target that cannot be replaced (a folder stands there): the delete line and the copy line.
    fs::create_directories(dir / "taken" / "inner");
    EXPECT_FALSE(CopyFileWithLog(src, (dir / "taken").string()));
    // The folder and its content survive: the helper does not remove a directory to make room for
    // the copy.
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));

    // A target folder that does not exist: the copy line only.
    EXPECT_FALSE(CopyFileWithLog(src, (dir / "nofolder" / "x.txt").string()));

    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "ERROR! CopyFile(" + missing + " ," + (dir / "keep.txt").string() + ")",
                            "ERROR! DeleteFile(" + (dir / "taken").string() + ")",
                            "ERROR! CopyFile(" + src + " ," + (dir / "taken").string() + ")",
                            "ERROR! CopyFile(" + src + " ," + (dir / "nofolder" / "x.txt").string() + ")",
                        }));
    // None of the three failures leaves a temporary file behind, and the missing nofolder is not
    // created.
    EXPECT_EQ(names(dir), (std::vector<std::string>{"a.txt", "keep.txt", "log", "taken"}));
}

TEST_F(FileUtilTest, MoveReplacesTargetAndRemovesSource) {
    fs::path src = dir / "ACME_DHR.TXT", dst = dir / "sub" / "ACME.TXT";
    fs::create_directory(dir / "sub");
    WriteFile(src, "bid");
    WriteFile(dst, "older bid");
    EXPECT_TRUE(MoveFileWithLog(src.string(), dst.string()));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(ReadFile(dst), "bid");

    // Onto its own path: stays, true.
    EXPECT_TRUE(MoveFileWithLog(dst.string(), dst.string()));
    EXPECT_EQ(ReadFile(dst), "bid");

    // A missing source fails with the copy line and leaves the target.
    EXPECT_FALSE(MoveFileWithLog(src.string(), dst.string()));
    EXPECT_EQ(ReadFile(dst), "bid");
    // This single line is all the test has logged so far: the successful move and the move onto
    // itself wrote nothing.
    EXPECT_EQ(logged(), (std::vector<std::string>{"ERROR! CopyFile(" + src.string() + " ," +
                                                  dst.string() + ")"}));

    // A target that cannot be replaced keeps the source in place.
    WriteFile(src, "bid 2");
    fs::create_directories(dir / "taken" / "inner");
    // The failed move leaves the source with its new content, so a target that cannot be replaced
    // loses no data.
    EXPECT_FALSE(MoveFileWithLog(src.string(), (dir / "taken").string()));
    EXPECT_EQ(ReadFile(src), "bid 2");
}

// Sameness is the file system's: names that differ only in case or blanks are other files
// here, and are copied or moved like any; another name of the very file is the same file.
TEST_F(FileUtilTest, SameFileIsDecidedByTheFileSystemNotTheText) {
    const fs::path a = dir / "bid.txt";
    struct Case {
        const char* name;
        std::string target;
        bool same;
    };
    // same says whether the target resolves to a itself; a move then must keep a, since nothing is
    // moved away.
    const Case cases[] = {
        {"other case", (dir / "BID.TXT").string(), false},
        {"blank after", a.string() + " ", false},
        {"blanks around", (dir / "  bid.txt ").string(), false},
        {"exact path", a.string(), true},
        {"dot in the path", (dir / "." / "bid.txt").string(), true},
        {"hard link", (dir / "link.txt").string(), true},
    };
    for (const bool move : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(move ? "move, " : "copy, ") + c.name);
            // Everything but the log folder is removed before each case, so a hard link or
            // blank-named file from an earlier case cannot make the next target count as the same
            // file.
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename() != "log") fs::remove(e.path());
            WriteFile(a, "bid");
            // The hard link is made before the call, so the target names the very file a names and
            // counts as the same.
            if (std::string(c.name) == "hard link") fs::create_hard_link(a, c.target);
            // This target already exists with other content, so the case checks it is overwritten
            // like any other file.
            if (std::string(c.name) == "blanks around") WriteFile(c.target, "other file");
            EXPECT_TRUE(move ? MoveFileWithLog(a.string(), c.target)
                             : CopyFileWithLog(a.string(), c.target));
            EXPECT_EQ(ReadFile(c.target), "bid");
            // a survives every copy but a move only onto itself: a move onto BID.TXT removes a,
            // while a move onto dir/./bid.txt keeps it.
            EXPECT_EQ(fs::exists(a), !move || c.same);
        }
    }
    EXPECT_TRUE(logged().empty());
}

TEST_F(FileUtilTest, MoveAcrossFileSystems) {
    struct stat a, b;
    // The move must cross devices so it cannot be one rename; the test is skipped when /dev/shm is
    // missing or shares the temp folder's device.
    if (::stat("/dev/shm", &b) != 0 || ::stat(dir.c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    fs::path other = fs::path("/dev/shm") / ("fileutil-" + std::to_string(::getpid()));
    fs::create_directories(other);
    fs::path src = other / "bid.txt", dst = dir / "bid.txt";
    WriteFile(src, std::string(300000, 'x'));
    WriteFile(dst, "old");
    EXPECT_TRUE(MoveFileWithLog(src.string(), dst.string()));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(ReadFile(dst), std::string(300000, 'x'));
    // Only the moved file and the log remain in dir, so the cross-device copy left no temporary
    // beside the target.
    EXPECT_EQ(names(dir), (std::vector<std::string>{"bid.txt", "log"}));
    EXPECT_TRUE(logged().empty());
    fs::remove_all(other);
}

// A link at the target is replaced by the file, on every road a copy or move takes (the
// rename, the copy beside the target, the copy from another file system); the file it points
// at keeps what it holds, even when that is the source itself.
TEST_F(FileUtilTest, LinkAtTheTargetIsReplacedNotWrittenThrough) {
    struct stat a, b;
    // Without a second file system the third case's source lives in dir/src, and that case then
    // moves within one file system like the plain move.
    const bool shm = ::stat("/dev/shm", &b) == 0 && ::stat(dir.c_str(), &a) == 0 && a.st_dev != b.st_dev;
    const fs::path other = shm ? fs::path("/dev/shm") / ("fileutil-" + std::to_string(::getpid())) : dir / "src";
    const fs::path outside = dir / "outside";
    fs::create_directories(other);
    fs::create_directories(outside);
    const fs::path work = dir / "work";
    struct Case {
        const char* name;
        bool move;
        fs::path source;
        bool linkToSource;
    };
    const Case cases[] = {
        {"copy", false, work / "bid.txt", false},
        {"move", true, work / "bid.txt", false},
        {"move from another file system", true, other / "bid.txt", false},
        {"move onto a link to the source", true, work / "bid.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        WriteFile(c.source, "bid");
        WriteFile(outside / "kept.txt", "kept");
        const fs::path target = work / "t_bid.txt";
        // The target is a symbolic link to outside/kept.txt, or in the last case to the source
        // itself.
        fs::create_symlink(c.linkToSource ? c.source : outside / "kept.txt", target);
        EXPECT_TRUE(c.move ? MoveFileWithLog(c.source.string(), target.string())
                           : CopyFileWithLog(c.source.string(), target.string()));
        // The target must now be a regular file holding the source's text, and the file the link
        // pointed at must still hold "kept".
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(ReadFile(target), "bid");
        EXPECT_EQ(ReadFile(outside / "kept.txt"), "kept");
        EXPECT_EQ(fs::exists(c.source), !c.move);
        // bid.txt stays in work only after the copy; each move takes it away, and the cross-device
        // source never lay in work.
        const bool sourceLeft = !c.move && c.source.parent_path() == work;
        const std::vector<std::string> left = sourceLeft ? std::vector<std::string>{"bid.txt", "t_bid.txt"}
                                                         : std::vector<std::string>{"t_bid.txt"};
        EXPECT_EQ(names(work), left);
    }
    EXPECT_TRUE(logged().empty());
    fs::remove_all(other);
}

namespace {
// Collects the temporary names WriteNewFile opens, filled by recordName through the fresh-open
// hook.
std::vector<std::string> g_freshNames;
// Used as the open call: records the temporary name, then opens it with the same flags and mode so
// the write still goes ahead.
int recordName(const std::string&, const std::string& temp, int flags, mode_t mode) {
    g_freshNames.push_back(fs::path(temp).filename());
    return ::open(temp.c_str(), flags, mode);
}
}  // namespace

// The fresh names files are written under never pass for a job file, however the job cycle
// spells them, nor for a table.
TEST_F(FileUtilTest, FreshNamesAreNeverJobFiles) {
    g_freshNames.clear();
    // SetFreshOpen hands back the previous hook, which is put back right after the loop so later
    // writes open files normally.
    auto previous = tables::SetFreshOpen(&recordName);
    for (int i = 0; i < 2000; ++i) tables::WriteNewFile((dir / "x").string(), "", 0, 0644);
    tables::SetFreshOpen(previous);
    // Each WriteNewFile call opens through the hook once, so 2000 calls must record exactly 2000
    // names.
    ASSERT_EQ(g_freshNames.size(), 2000u);
    for (std::string name : g_freshNames) {
        EXPECT_EQ(name.rfind(".tsbids-", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
        EXPECT_FALSE(IsJobFile(name)) << name;
        // Upper-casing matters because IsJobFile rejects lower-case names such as acme_dhr.txt;
        // the names must stay non-job in either spelling.
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_FALSE(IsJobFile(name)) << name;
    }
}

// Someone watching the target while it is replaced sees the old file or the whole new one.
TEST_F(FileUtilTest, TargetIsNeverSeenHalfWritten) {
    fs::path src = dir / "big.txt", dst = dir / "target.txt";
    // 32 << 20 is 32 MiB, large enough that the copy lasts while the watcher samples the target
    // many times.
    const std::string big(32 << 20, 'n');
    WriteFile(src, big);
    WriteFile(dst, "old");
    std::atomic<bool> done{false};
    std::atomic<long> bad{0}, looks{0};
    std::thread watcher([&] {
        while (!done) {
            std::error_code ec;
            // The error_code overload keeps a moment without a target from throwing; such moments
            // count neither as looks nor as bad ones.
            auto size = fs::file_size(dst, ec);
            if (!ec) {
                ++looks;
                // Any size other than the old 3 bytes or the full new size means a partly written
                // file was visible under the target's name.
                if (size != 3 && size != big.size()) ++bad;
            }
        }
    });
    EXPECT_TRUE(CopyFileWithLog(src.string(), dst.string()));
    done = true;
    watcher.join();
    EXPECT_EQ(bad.load(), 0);
    // At least one look is required, so a watcher that never sampled cannot pass the test.
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(fs::file_size(dst), big.size());
}

TEST_F(FileUtilTest, WithoutAGlobalLogFailuresGoToStderr) {
    // With the global log that SetUp installed cleared, the same error line goes to stderr, ending
    // in a newline.
    SetGlobalLog(nullptr);
    const std::string missing = (dir / "none.txt").string();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(DeleteFileWithLog(missing));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR! DeleteFile(" + missing + ")\n");
}

}  // namespace
