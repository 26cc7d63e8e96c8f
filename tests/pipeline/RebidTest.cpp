// Monthly re-bids of one account (the same base name) through `tsbids --once` with the real
// cost-model program: each job's deliverables hold its own lines only.
#include <vector>

#include "tests/pipeline/SmallInstallation.h"

using namespace pipelinetest;

namespace {

class Rebid : public SmallInstallation {};

std::string headerOf(const std::string& bid) { return bid.substr(0, bid.find('\n') + 1); }

}  // namespace

// Three parts, then one: the second job's tables hold its five lines, not the earlier job's
// parts 2 and 3; a header-only job afterwards delivers nothing made of earlier tables (and,
// having no shipment, is not taken for a job that went through).
TEST_F(Rebid, FewerPartsThenNoneDeliverOnlyTheJobsOwnLines) {
    settings("Vantor MaxInput=10\r\n");
    const std::string out = home.path("output/");
    ASSERT_EQ(runJob("ACME_1126_NHR.TXT", bid(25, 3)), 0) << logText();
    EXPECT_EQ(FiguresOf(out + "ACMEHI.dbf").rows, 25);

    const std::string december = bid(5, 4);
    ASSERT_EQ(runJob("ACME_1226_NHR.TXT", december), 0) << logText();
    const Figures detail = FiguresOf(out + "ACMEHI.dbf");
    EXPECT_EQ(detail.rows, 5);
    EXPECT_EQ(FiguresOf(out + "ACMERaw.csv").rows, 5);
    EXPECT_DOUBLE_EQ(FiguresOf(out + "ACMEH.dbf").vol, detail.vol);
    for (const char* part : {"ACME2COST.dbf", "ACME3COST.dbf", "ACME2IMP.dbf", "ACME3IMP.dbf", "ACME2.txt", "ACME3.txt"})
        EXPECT_FALSE(fs::exists(home.path(std::string("TS/VTOut/") + part))) << part;

    const char* const delivered[] = {"output/ACMEHI.dbf", "output/ACMEH.dbf", "output/ACMERaw.csv"};
    std::vector<std::string> before;
    for (const char* name : delivered) before.push_back(home.read(name));
    ASSERT_NE(runJob("ACME_0127_NHR.TXT", headerOf(december)), 0) << logText();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(home.read(delivered[i]) == before[i]) << delivered[i];
    EXPECT_FALSE(fs::exists(home.path("TS/VTOut/ACME1COST.dbf")));
}

// A blank at the start of a job's name belongs to its base name all the way: the cost program
// writes the tables post-processing reads, and no table of the account without the blank.
TEST_F(Rebid, ABlankThatStartsTheNameStaysInEveryName) {
    settings("");
    ASSERT_EQ(runJob(" ACME_0312_NHA.TXT", bid(6, 5)), 0) << logText();
    EXPECT_TRUE(fs::exists(home.path("TS/VTOut/ ACME1COST.dbf")));
    EXPECT_FALSE(fs::exists(home.path("TS/VTOut/ACME1COST.dbf")));
    EXPECT_EQ(FiguresOf(home.path("output/ ACMEHI.dbf")).rows, 6);
    EXPECT_EQ(FiguresOf(home.path("output/ ACMERaw.csv")).rows, 6);
    EXPECT_FALSE(fs::exists(home.path("output/ACMEHI.dbf")));
}
