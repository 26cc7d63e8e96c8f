// Bid processing on real files in a temporary program folder.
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
#include "claims/JobClaims.h"
#include "bid/LineReader.h"
#include "bid/PickupGroups.h"
#include "tests/support/FullDisk.h"
#include "core/JobStages.h"
#include "tests/support/SystemFixture.h"

using testsupport::Contains;
using testsupport::TestHome;
namespace fs = std::filesystem;

namespace {

// In the data lines below, the third column (Pieces) holds the piece count and the fourteenth
// (Date) holds the grouping key.
const std::string kHeader = "Origin,Dest,Pieces,Weight,Svc,Zone,Charge,X,Type,Shipper,OC,DC,Y,Date,Vol";

class BidProcessing : public testsupport::StartedSystem {};

}  // namespace

// Bytes are kept exactly, including spaces and LF line ends. The rated name is the upper-cased
// part before the first underscore plus .TXT (ACME_NH_.TXT becomes ACME.TXT).
TEST_F(BidProcessing, NoOptionsMovesTheBidUnchanged) {
    const std::string bid = kHeader + "\nK1A0B1, M5V 2T6 ,1,2\n";
    home.write("input/ACME_NH_.TXT", bid);
    EXPECT_TRUE(core::ProcessJob(system, "ACME_NH_.TXT"));
    EXPECT_FALSE(home.exists("input/ACME_NH_.TXT"));
    EXPECT_EQ(home.read("TS/Rated/ACME.TXT"), bid);
    auto texts = log();
    // Read where it was claimed; nothing of it is left there once the stage is done.
    const std::string claimed = system.Claims().Folder() + "ACME_NH_.TXT";
    EXPECT_FALSE(std::filesystem::exists(claimed));
    EXPECT_TRUE(Contains(texts, "ProcessTheBid: " + claimed));
    EXPECT_FALSE(Contains(texts, "Group by Date requested..."));
    EXPECT_FALSE(Contains(texts, "Rate Bid requested..."));
    EXPECT_TRUE(Contains(texts, "Main:  MoveFile(" + claimed + ", " +
                                    home.path("TS/Rated/ACME.TXT") + ")"));
    EXPECT_TRUE(Contains(texts, "Starting VantorTheBid"));
    EXPECT_EQ(shell.statuses.back(), "");
}

// A job whose bid cannot be put into the rated folder (a full disk) fails: the rated bid an
// earlier job of its name left there is not costed in its place.
TEST_F(BidProcessing, ABidThatCannotReachTheRatedFolderFailsAndNoEarlierOneStands) {
    if (!testsupport::FullDiskFor::available()) GTEST_SKIP() << "no /dev/full";
    // An earlier job's rated file is already in place. After this job fails, it is expected to be
    // gone rather than left to be costed.
    home.write("TS/Rated/ACME.TXT", kHeader + "\r\nearlier,job\r\n");
    home.write("input/ACME_NH_.TXT", kHeader + "\r\nK1A0B1,M5V2T6,1,2\r\n");
    {
        testsupport::FullDiskFor full("Rated/ACME.TXT");
        EXPECT_FALSE(core::ProcessJob(system, "ACME_NH_.TXT"));
    }
    EXPECT_FALSE(home.exists("TS/Rated/ACME.TXT"));
    auto texts = log();
    // No Format 11 line is logged, so the failed job never reached that step.
    EXPECT_FALSE(std::any_of(texts.begin(), texts.end(),
                             [](const std::string& t) { return t.find("Creating Format 11 file") != std::string::npos; }));
}

TEST_F(BidProcessing, GroupingCountsGroupsAndLines) {
    home.write("input/ACME_0312_DH_.TXT",
               kHeader + "\r\nA,B,2,1,,,,,,,,,,d1\r\nA,B,3,1,,,,,,,,,,D2\r\nA,B,abc,1,,,,,,,,,,D1\r\n\r\n");
    EXPECT_TRUE(core::ProcessJob(system, "ACME_0312_DH_.TXT"));
    auto texts = log();
    EXPECT_TRUE(Contains(texts, "Group by Date requested..."));
    // d1 and D1 are one group; the empty line forms the group of the empty key.
    EXPECT_TRUE(Contains(texts, "Closed: Groups: 3  Rated: 0  Total Lines: 4"));
    EXPECT_TRUE(home.exists("TS/Rated/ACME.TXT"));
    ASSERT_GE(shell.statuses.size(), 2u);
    // The first shell status is expected to report the grouping or rating pass.
    EXPECT_EQ(shell.statuses[0], "Group and/or Rate - L:1");
}

TEST_F(BidProcessing, RatedCopyRequotesLinesAndTakesTheBidsPlace) {
    // Lines without service and zone are copied, rewritten only by the joining rule.
    const std::vector<std::string> lines = {
        "a, b ,1,2",          "\"x,y\",\"say \"\"hi\"\"\",3",
        "",                   "two words,,",
        "ST JOHN\tX,1",       std::string(1 << 20, 'w') + ",1",
    };
    std::string bid = kHeader + "\r\n";
    // Even indexes end in LF and odd ones in CRLF. The last line, index 5 (the 1 MiB field), ends
    // in CRLF, and the resize drops its LF, leaving a lone CR at the end.
    for (size_t i = 0; i < lines.size(); ++i) bid += lines[i] + (i % 2 ? "\r\n" : "\n");
    bid.resize(bid.size() - 1);   // no final line feed
    // The file on disk is lower case while the job is named in upper case. The check below shows
    // that the lower-case file was taken and removed.
    home.write("input/big_nfr.txt", bid);
    EXPECT_TRUE(core::ProcessJob(system, "BIG_NFR.TXT"));

    std::string expected = kHeader + "\r\n";
    for (const auto& line : lines) expected += JoinCommaText(SplitCommaText(line)) + "\r\n";
    const std::string got = home.read("TS/Rated/BIG.TXT");
    // Sizes are compared first, and equality is tested as a bool, so a mismatch involving the 1
    // MiB line does not print both texts in full.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "rated copy differs from the re-joined lines";
    EXPECT_FALSE(home.exists("input/big_nfr.txt"));
    // The rated copy is built in the claims folder as t_ plus the job name plus .rated.part, then
    // moved into TS/Rated.
    const std::string ratedCopy = system.Claims().Folder() + "t_BIG_NFR.TXT.rated.part";
    EXPECT_FALSE(std::filesystem::exists(ratedCopy));
    auto texts = log();
    EXPECT_TRUE(Contains(texts, "Rate Bid requested..."));
    EXPECT_TRUE(Contains(texts, "Creating 'Rated' version: " + ratedCopy));
    EXPECT_TRUE(Contains(texts, "RateF:  MoveFile(" + ratedCopy + ", " + home.path("TS/Rated/BIG.TXT") + ")"));
    // All six lines count, including the empty one and the 1 MiB one.
    EXPECT_TRUE(Contains(texts, "Closed: Groups: 0  Rated: 0  Total Lines: 6"));
}

TEST_F(BidProcessing, HeaderOnlyAndEmptyFiles) {
    home.write("input/H_NFR.TXT", kHeader + "\n");
    home.write("input/E_NFR.TXT", "");
    EXPECT_TRUE(core::ProcessJob(system, "H_NFR.TXT"));
    EXPECT_TRUE(core::ProcessJob(system, "E_NFR.TXT"));
    // A header ending in LF is rewritten with CRLF, and an empty file stays empty. Both runs log
    // zero lines.
    EXPECT_EQ(home.read("TS/Rated/H.TXT"), kHeader + "\r\n");
    EXPECT_EQ(home.read("TS/Rated/E.TXT"), "");
    auto texts = log();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Closed: Groups: 0  Rated: 0  Total Lines: 0"), 2);
}

TEST_F(BidProcessing, FileHeldOpenElsewhereStaysForALaterCycle) {
    home.write("input/HELD_DHR.TXT", kHeader + "\n");
    // ready tells the parent that the child has the file open; release holds the child until the
    // parent has run the job.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        // The byte sent reports whether the open succeeded, but the parent only waits for it and
        // does not inspect it.
        int fd = open(home.path("input/HELD_DHR.TXT").c_str(), O_RDONLY);
        char c = fd >= 0 ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        char r;
        // read returns 0 only when the parent closes its write end of release, so the child keeps
        // the file open until then.
        while (read(release[0], &r, 1) > 0) {}
        _exit(0);
    }
    // Each side closes the ends it does not use. Otherwise the child's read on release would never
    // see end of file.
    close(release[0]);
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // The child is still holding the file open at this point, so ProcessJob is expected to fail
    // and leave the file in input.
    EXPECT_FALSE(core::ProcessJob(system, "HELD_DHR.TXT"));
    // Closing release lets the child exit, and waitpid reaps it.
    close(release[1]);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(home.exists("input/HELD_DHR.TXT"));
    EXPECT_TRUE(Contains(log(), "ERROR opening " + home.path("input/HELD_DHR.TXT") + " !"));
}

TEST_F(BidProcessing, VanishedFileIsAnOpeningError) {
    // No file was written, so the missing input produces the same opening error as a held one.
    EXPECT_FALSE(core::ProcessJob(system, "GONE_DHR.TXT"));
    EXPECT_TRUE(Contains(log(), "ERROR opening " + home.path("input/GONE_DHR.TXT") + " !"));
}

// Piece counts near the 64-bit limit count nothing and leave the other lines' sums intact;
// under the sanitizer build an overflowing sum would abort here.
TEST_F(BidProcessing, AbsurdPieceCountsAreNoNumbers) {
    // Keys D1 (four lines) and D2 (two lines) make two groups, and all six data lines count toward
    // the total.
    home.write("input/HUGE_DH_.TXT", kHeader + "\n" +
                                         "A,B,9223372036854775807,1,,,,,,,,,,D1\n"
                                         "A,B,9223372036854775807,1,,,,,,,,,,D1\n"
                                         "A,B,-9223372036854775808,1,,,,,,,,,,D1\n"
                                         "A,B,2147483647,1,,,,,,,,,,D2\n"
                                         "A,B,2147483647,1,,,,,,,,,,D2\n"
                                         "A,B,4,1,,,,,,,,,,D1\n");
    EXPECT_TRUE(core::ProcessJob(system, "HUGE_DH_.TXT"));
    EXPECT_TRUE(Contains(log(), "Closed: Groups: 2  Rated: 0  Total Lines: 6"));
}
