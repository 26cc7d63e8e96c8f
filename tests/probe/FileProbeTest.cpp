// The probe must see any other holder of a file, whatever it does with it, and never call a
// read-only or odd file free. Holders are child processes that signal once they hold the
// file and let go when told, so no test sleeps.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "util/FileProbe.h"

namespace fs = std::filesystem;

namespace {

// Makes a fresh directory under /tmp and removes it, with all its contents, on destruction.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/probe-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Writes the content to a file in the directory and returns the full path.
    std::string file(const std::string& name, const std::string& content = "x,y\n") const {
        std::string p = path_ + "/" + name;
        std::ofstream(p) << content;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Ways a child can hold the file: four open modes, a mapping whose descriptor is closed, and an
// O_PATH descriptor, which allows neither reading nor writing.
enum class Hold { Read, Write, ReadWrite, Append, MmapThenClose, PathOnly };

// A child that holds the file until the parent closes the release pipe.
class Holder {
public:
    // The child writes one byte on ready, '1' if it holds the file and '0' if not, then reads
    // release until the parent closes its end and read returns 0. The constructor waits for that
    // byte, so the file is already held when holding() is asked.
    Holder(const std::string& path, Hold how) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            // The child closes the ends it does not use; if it kept its own copy of release's
            // write end, its read would never reach end of file.
            close(ready[0]);
            close(release[1]);
            int fd = -1;
            void* map = nullptr;
            switch (how) {
                case Hold::Read: fd = open(path.c_str(), O_RDONLY); break;
                case Hold::Write: fd = open(path.c_str(), O_WRONLY); break;
                case Hold::ReadWrite: fd = open(path.c_str(), O_RDWR); break;
                case Hold::Append: fd = open(path.c_str(), O_WRONLY | O_APPEND); break;
                case Hold::PathOnly: fd = open(path.c_str(), O_PATH); break;
                case Hold::MmapThenClose:
                    fd = open(path.c_str(), O_RDONLY);
                    map = mmap(nullptr, 4, PROT_READ, MAP_SHARED, fd, 0);
                    // After the close, only the mapping keeps the file open; fd is set to 0 just
                    // to mark that the mapping succeeded.
                    close(fd);
                    fd = map == MAP_FAILED ? -1 : 0;
                    break;
            }
            char c = fd >= 0 ? '1' : '0';
            // _exit skips the exit handlers and test teardown the child inherited from the parent.
            if (write(ready[1], &c, 1) != 1) _exit(2);
            char r;
            while (read(release[0], &r, 1) > 0) {}
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char c = '0';
        // A read that fails, as when the child died, counts as not holding.
        if (read(ready[0], &c, 1) != 1) c = '0';
        close(ready[0]);
        holding_ = c == '1';
    }
    bool holding() const { return holding_; }
    // Closing the write end makes the child's read return 0 so that it exits, and waitpid reaps
    // it. A second call, as from the destructor, finds releaseFd_ at -1, and its waitpid on the
    // reaped child returns at once with an error.
    void release() {
        if (releaseFd_ >= 0) close(releaseFd_);
        releaseFd_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    ~Holder() { release(); }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool holding_ = false;
};

}  // namespace

// busyWhileHeld is what fileIsFree must report while the child holds the file: busy for every way
// except O_PATH.
struct HolderCase {
    const char* name;
    Hold how;
    bool busyWhileHeld;
};

class FileProbeHolders : public ::testing::TestWithParam<HolderCase> {};

TEST_P(FileProbeHolders, BusyWhileHeldFreeAfterwards) {
    ignoreLeaseSignals();
    TempDir dir;
    std::string path = dir.file("JOB_DHR.TXT");
    {
        Holder holder(path, GetParam().how);
        ASSERT_TRUE(holder.holding());
        // The file is probed twice, so the answer must not change from one probe to the next.
        for (int poll = 0; poll < 2; ++poll)
            EXPECT_EQ(fileIsFree(path), !GetParam().busyWhileHeld) << "poll " << poll;
        holder.release();
        // After release the file must be free, again on two probes.
        EXPECT_TRUE(fileIsFree(path));
        EXPECT_TRUE(fileIsFree(path));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, FileProbeHolders,
    ::testing::Values(HolderCase{"read", Hold::Read, true}, HolderCase{"write", Hold::Write, true},
                      HolderCase{"readwrite", Hold::ReadWrite, true},
                      HolderCase{"append", Hold::Append, true},
                      HolderCase{"mmap", Hold::MmapThenClose, true},
                      HolderCase{"opath", Hold::PathOnly, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FileProbe, FileKinds) {
    TempDir dir;
    struct Case {
        std::string path;
        bool free;
    };
    // Only writable regular files count as free, whether empty or not; read-only files, a
    // directory, a FIFO and a missing path must all be reported as not free.
    std::string plain = dir.file("plain.txt");
    std::string empty = dir.file("empty.txt", "");
    std::string ro = dir.file("ro.txt");
    chmod(ro.c_str(), 0444);
    std::string ownerRo = dir.file("ownerro.txt");
    chmod(ownerRo.c_str(), 0400);
    std::string folder = dir.path() + "/folder_DHR.TXT";
    fs::create_directory(folder);
    std::string fifo = dir.path() + "/fifo_DHR.TXT";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const Case cases[] = {{plain, true},   {empty, true}, {ro, false},
                          {ownerRo, false}, {folder, false}, {fifo, false},
                          {dir.path() + "/missing.txt", false}};
    alarm(10);   // a probe that blocked on the FIFO would hang the suite
    for (const Case& c : cases)
        for (int poll = 0; poll < 2; ++poll) EXPECT_EQ(fileIsFree(c.path), c.free) << c.path;
    // alarm(0) cancels the pending timer once all the probes have returned.
    alarm(0);
}

// A descriptor held by this same process counts as a holder too, and closing it frees the file.
TEST(FileProbe, OwnOtherDescriptorCountsAsBusy) {
    TempDir dir;
    std::string path = dir.file("mine.txt");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(fileIsFree(path));
    close(fd);
    EXPECT_TRUE(fileIsFree(path));
}
