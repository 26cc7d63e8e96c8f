// The readers and writers of bid processing, and its pick-up groups, on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <climits>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/CommaText.h"
#include "bid/LineReader.h"
#include "bid/PickupGroups.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestHome.h"

using testsupport::TestHome;
namespace fs = std::filesystem;

TEST(PickupGroupsTest, SumsPerKeyInFirstSeenOrder) {
    PickupGroups g;
    const std::pair<const char*, long long> lines[] = {{"A", 2}, {"B", 3}, {"A", 4}, {"", 0}, {"B", -2}};
    for (auto& [key, pieces] : lines) g.add(key, pieces);
    EXPECT_EQ(g.keys(), (std::vector<std::string>{"A", "B", ""}));
    EXPECT_EQ(g.sums(), (std::vector<long long>{6, 1, 0}));
}

// Column 2 is read as every reader of the bid reads a number: beyond 32 bits it is none.
TEST(PickupGroupsTest, PiecesBeyond32BitsCountNothing) {
    const std::pair<const char*, long long> cases[] = {
        {"7", 7},   {"-2", -2}, {"+3", 3}, {"abc", 0}, {"", 0}, {"1.5", 0},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"2147483648", 0}, {"-2147483649", 0},
        {"9223372036854775807", 0}, {"-9223372036854775808", 0}, {"99999999999999999999", 0},
    };
    for (auto& [text, pieces] : cases) EXPECT_EQ(PiecesOfLine(text), pieces) << text;
}

// Sums that would leave the range of their type stop at its limit (no undefined overflow).
TEST(PickupGroupsTest, SumsStopAtTheLimitsInsteadOfOverflowing) {
    PickupGroups g;
    g.add("A", LLONG_MAX - 1);
    g.add("A", 5);
    g.add("B", LLONG_MIN + 1);
    g.add("B", -5);
    g.add("A", -1);   // from the limit on, the sum counts on as usual
    EXPECT_EQ(g.sums(), (std::vector<long long>{LLONG_MAX - 1, LLONG_MIN}));
}

// The reader sizes its buffer by the file at opening: lines longer than that, and a file that
// grew after it was opened, still come out whole.
TEST(LineReaderTest, LinesLongerThanTheFirstBufferAndAGrowingFile) {
    char tmpl[] = "/tmp/linereader-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/bid.txt";
    const std::string longLine(100000, 'x');
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("head\r\n", f);
        std::fclose(f);
    }
    LineReader reader;
    ASSERT_TRUE(reader.open(path));
    {
        FILE* f = std::fopen(path.c_str(), "ab");
        std::fputs((longLine + "\n\r\nshort\r").c_str(), f);
        std::fclose(f);
    }
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"head", longLine, "", "short"}));
    reader.close();
    std::remove(path.c_str());
    rmdir(tmpl);
}

// The writer's file takes its name only when closed whole: until then, and for good when the
// disk fills or the writing is abandoned, the name holds what it held, a link included (whose
// file is never written). Nothing of the writing stays beside it.
TEST(BufferedWriterTest, FileTakesItsNameOnlyWhenClosedWhole) {
    TestHome home;
    home.write("outside.txt", "kept");
    home.write("out/old.txt", "old");
    fs::create_symlink(home.path("outside.txt"), home.path("out/link.txt"));
    struct Case {
        const char* name;
        bool fullDisk, abandon;
    };
    const Case cases[] = {{"closed", false, false}, {"abandoned", false, true}, {"full disk", true, false}};
    for (const Case& c : cases) {
        for (const char* target : {"out/old.txt", "out/link.txt"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + target);
            if (c.fullDisk && !testsupport::FullDiskFor::available()) continue;
            const std::string path = home.path(target);
            const std::string before = fs::is_symlink(path) ? "link" : home.read(target);
            auto full = c.fullDisk ? std::make_unique<testsupport::FullDiskFor>(target + 3) : nullptr;
            {
                BufferedWriter out;
                ASSERT_TRUE(out.create(path));
                auto write = [&] {
                    out.buffer() = std::string(3 << 20, 'n');   // more than a block: written before the close
                    out.flushIfFull();
                    out.buffer() += "end";
                };
                if (c.fullDisk) {
                    EXPECT_ANY_THROW(write());   // the writer is dropped as an error leaves it
                } else {
                    write();
                    EXPECT_EQ(fs::is_symlink(path) ? "link" : home.read(target), before);
                    if (c.abandon) out.abandon();
                    else out.close();
                }
            }
            full.reset();
            const bool whole = !c.abandon && !c.fullDisk;
            EXPECT_EQ(fs::is_symlink(path), !whole && before == "link");
            if (whole) {
                EXPECT_EQ(home.read(target), std::string(3 << 20, 'n') + "end");
            } else if (before != "link") {
                EXPECT_EQ(home.read(target), before);
            }
            EXPECT_EQ(home.read("outside.txt"), "kept");
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(home.path("out"))) names.push_back(e.path().filename());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"link.txt", "old.txt"}));
            // Back as it was for the next case.
            fs::remove(path);
            if (before == "link") fs::create_symlink(home.path("outside.txt"), path);
            else home.write(target, before);
        }
    }
}

