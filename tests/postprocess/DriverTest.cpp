// The post-process driver: which cost tables are read, in which order records are visited,
// where they go, how far the rated bid is read, and which files stay, move or go.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "postprocess/CostIndexes.h"
#include "postprocess/PostProcessFixture.h"
#include "postprocess/SidePass.h"
#include "tests/support/FullDisk.h"

using namespace pptest;

namespace {

const char* const kJob = "ACME_0312_AH_.TXT";

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The table layer's reports while alive, from whichever thread makes them.
class CaughtReports {
public:
    CaughtReports() {
        tables::setErrorReporter([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(text);
        });
    }
    ~CaughtReports() { tables::setErrorReporter(nullptr); }
    std::vector<std::string> Taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> reports_;
};

// Rated lines whose shipper is S<n> and zone <n>, so a row shows which line it came from.
std::vector<std::string> numberedLines(int n) {
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i)
        lines.push_back("K1A0B1,M5V3L9,1,1,," + std::to_string(i) + ",1,7,PKG,S" + std::to_string(i) + ",CA,CA,,20261201,1");
    return lines;
}

// A record whose net_rev names it, so a raw row or detail row shows which record it came from.
CostRow rec(long model, const std::string& misc1, double id) { return {model, misc1, 1, {{"net_rev", id}}, {}}; }

// A record of the model (15341 unless given) for each of n lines.
std::vector<CostRow> recordPerLine(int n, long model = 15341) {
    std::vector<CostRow> records;
    for (int i = 1; i <= n; ++i) records.push_back(rec(model, std::to_string(i), 1));
    return records;
}

std::vector<std::string> column(const std::vector<Record>& rows, const std::string& field) {
    std::vector<std::string> values;
    for (auto& r : rows) values.push_back(r.at(field));
    return values;
}

std::vector<double> numbers(const std::vector<Record>& rows, const std::string& field) {
    std::vector<double> values;
    for (auto& r : rows) values.push_back(Num(r, field));
    return values;
}

}  // namespace

// Records out of misc1 order, equal misc1 for two models, an unknown model, a gap, misc1 past
// the bid's last line, and misc1 that is negative or not a number.
TEST_F(PostProcessTest, RecordsVisitedInMisc1OrderAndPairedWithTheirLines) {
    writeRated("ACME.TXT", numberedLines(6));
    WriteCostTable(costPath("ACME", 1), {rec(15341, "4", 4),    rec(15341, "1", 1), rec(15347, "1", 11),
                                         rec(99999, "2", 2),    rec(15345, " 9", 9), rec(15341, "-3", 30),
                                         rec(15341, "x", 31)});
    postProcess(kJob, kEveryPart);

    // Lines 1 to 6 once each; the gap (2, 3) with the figures of the record that reached past
    // it (4); the unknown model read nothing; lines 5 and 6 with record 9.
    auto raw = ReadCsv(home.path("output/ACMERaw.csv"));
    ASSERT_EQ(raw.size(), 7u);
    EXPECT_EQ(raw[0][0], "orig_cc");
    std::vector<std::string> shippers, lineNos, revenues;
    for (size_t i = 1; i < raw.size(); ++i) {
        ASSERT_EQ(raw[i].size(), 20u);
        lineNos.push_back(raw[i][1]);
        shippers.push_back(raw[i][2]);
        revenues.push_back(raw[i][13]);
    }
    EXPECT_EQ(lineNos, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(shippers, (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5", "S6"}));
    EXPECT_EQ(revenues, (std::vector<std::string>{"1.00", "4.00", "4.00", "4.00", "9.00", "9.00"}));

    // H: -3 and x (0) before any line was read, then 1 on line 1 and 4 on line 4.
    auto h = ReadDbf(home.path("output/ACMEHI.dbf"));
    EXPECT_EQ(numbers(h, "revenue"), (std::vector<double>{30, 31, 1, 4}));
    EXPECT_EQ(column(h, "shipper"), (std::vector<std::string>{"", "", "S1", "S4"}));
    EXPECT_EQ(column(h, "products"), (std::vector<std::string>{"PKG", "PKG", "PKG", "PKG"}));
    // M: the second record of line 1 uses the line read for the first.
    auto m = ReadDbf(home.path("output/ACMEMI.dbf"));
    EXPECT_EQ(column(m, "shipper"), (std::vector<std::string>{"S1"}));
    // F: past the last line the current line is empty.
    auto f = ReadDbf(home.path("output/ACMEFI.dbf"));
    EXPECT_EQ(column(f, "shipper"), (std::vector<std::string>{""}));
    EXPECT_EQ(column(f, "zone"), (std::vector<std::string>{""}));

    // Groups: the empty-zone group and zones 1 and 4 in H, by group key in the summary.
    auto summary = ReadDbf(home.path("output/ACMEH.dbf"));
    EXPECT_EQ(column(summary, "zone"), (std::vector<std::string>{"", "1", "4"}));
    EXPECT_EQ(numbers(summary, "vol"), (std::vector<double>{2, 1, 1}));
    EXPECT_EQ(numbers(summary, "revenue"), (std::vector<double>{30.5, 1, 4}));
}

// With every model costed, a share of the records is folded on a side pass of its own; its
// records meet the same shipment lines as the others: the line index runs on across cost tables,
// records of equal misc1 share a line, misc1 past the bid's end meets an empty line, and the
// record that reaches a new line (of whichever model) gives the raw row its figures.
TEST_F(PostProcessTest, EveryModelMeetsTheSameLinesWhenAllAreCosted) {
    writeRated("ACME.TXT", numberedLines(8));
    const long h = 15341, m = 15347, f = 15345;
    // One record per model with the same misc1 and figure; the leader comes first.
    auto triple = [&](std::vector<CostRow>& rows, const std::string& misc1, double fig, long leader) {
        rows.push_back(rec(leader, misc1, fig));
        for (long model : {h, m, f})
            if (model != leader) rows.push_back(rec(model, misc1, fig));
    };
    std::vector<CostRow> first, second;
    triple(first, "2", 1, f);
    triple(first, "-1", 2, m);
    triple(first, "x", 3, h);
    triple(first, "2", 4, m);
    first.push_back(rec(99999, "4", 99));
    triple(first, "5", 5, f);
    first.push_back(rec(h, "6", 10));   // reaches line 6 for every model
    triple(second, "3", 6, f);
    triple(second, "7", 7, m);
    triple(second, "12", 8, f);
    triple(second, "12", 9, m);
    WriteCostTable(costPath("ACME", 1), first);
    WriteCostTable(costPath("ACME", 2), second);
    postProcess("ACME_0312_AA_.TXT", kEveryPart);

    struct Expected {
        const char* letter;
        std::vector<double> revenues;
        std::vector<std::string> shippers, zones;
        std::vector<double> vol;
    };
    const std::vector<std::string> shippers = {"", "", "S2", "S2", "S5", "S6", "S7", "", ""};
    const std::vector<Expected> cases = {
        {"H", {2, 3, 1, 4, 5, 10, 6, 7, 8, 9}, {"", "", "S2", "S2", "S5", "S6", "S6", "S7", "", ""},
         {"", "2", "5", "6", "7"}, {4, 2, 1, 2, 1}},
        {"M", {2, 3, 1, 4, 5, 6, 7, 8, 9}, shippers, {"", "2", "5", "6", "7"}, {4, 2, 1, 1, 1}},
        {"F", {2, 3, 1, 4, 5, 6, 7, 8, 9}, shippers, {"", "2", "5", "6", "7"}, {4, 2, 1, 1, 1}},
    };
    for (const Expected& e : cases) {
        auto detail = ReadDbf(home.path(std::string("output/ACME") + e.letter + "I.dbf"));
        EXPECT_EQ(numbers(detail, "revenue"), e.revenues) << e.letter;
        EXPECT_EQ(column(detail, "shipper"), e.shippers) << e.letter;
        auto summary = ReadDbf(home.path(std::string("output/ACME") + e.letter + ".dbf"));
        EXPECT_EQ(column(summary, "zone"), e.zones) << e.letter;
        EXPECT_EQ(numbers(summary, "vol"), e.vol) << e.letter;
    }
    auto raw = ReadCsv(home.path("output/ACMERaw.csv"));
    ASSERT_EQ(raw.size(), 9u);
    std::vector<std::string> revenues;
    for (size_t i = 1; i < raw.size(); ++i) revenues.push_back(raw[i][13]);
    EXPECT_EQ(revenues, (std::vector<std::string>{"1.00", "1.00", "5.00", "5.00", "5.00", "10.00", "7.00", "8.00"}));
}

// A side pass stopped while cost tables wait for it (an error in the main pass came between)
// finishes the one it reads, closes the others unread and ends with its owner instead of
// waiting for ever; it names every table it was handed, once, so that each is left as read.
TEST_F(PostProcessTest, SidePassStoppedWithTablesWaitingEndsWithItsOwner) {
    using namespace postprocess;
    constexpr int kLines = 20000;
    writeRated("ACME.TXT", numberedLines(kLines));
    CostIndexes indexes(system.Data);
    std::vector<std::string> paths;
    for (int part = 1; part <= 3; ++part) {
        paths.push_back(costPath("ACME", part));
        WriteCostTable(paths.back(), recordPerLine(kLines));
        indexes.Build(paths.back());
    }
    ServiceNames services(system.Tables);
    ResultTables tables(system.Data, system.DataDir, services, true);
    std::array<ResultSet, 3> sets;
    sets[0] = tables.CreateResultTables(system.BidResultsDir + "ACMEResH");
    ModelRoute route{{system.HistoricalModel, system.MarginalModel, system.FutureModel}};
    auto side = std::make_unique<SidePass>(system.Tables, route, SidePass::Share{3, 0, 0}, "1226", system.DataDir, true);
    ASSERT_TRUE(side->Open(home.path("TS/Rated/ACME.TXT")));
    for (const std::string& path : paths) ASSERT_TRUE(side->Take(path, sets));
    std::vector<std::string> left;
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    std::thread([&] {
        left = side->Stop();
        side.reset();
        ended.set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the side pass still waits";
        std::_Exit(1);
    }
    EXPECT_EQ(left, paths);
    // The table it was reading is whole in the detail table, the others left no row there.
    sets[0].detail.table.close();
    const auto detail = ReadDbf(system.BidResultsDir + "ACMEResHI.dbf");
    EXPECT_EQ(detail.size() % kLines, 0u);
    EXPECT_LT(detail.size(), paths.size() * kLines);
}

// What the side pass's tables report is passed on, once, before the run returns, however far
// the passes drew apart: a figure too wide for the future model's detail rows in each of two
// cost tables.
TEST_F(PostProcessTest, SidePassReportsArePassedOnBeforeTheRunReturns) {
    CaughtReports caught;
    writeRated("ACME.TXT", numberedLines(4));
    auto wide = [](const std::string& misc1) {
        return CostRow{15345, misc1, 10000, {{"weight", 99999999.9}, {"net_rev", std::stod(misc1)}}, {}};
    };
    WriteCostTable(costPath("ACME", 1), {rec(15341, "1", 1), rec(15347, "1", 1), wide("1"), rec(15341, "2", 2)});
    WriteCostTable(costPath("ACME", 2), {rec(15341, "3", 3), rec(15347, "3", 3), wide("3")});
    postProcess("ACME_0312_AA_.TXT", kEveryPart);
    const std::vector<std::string> reports = caught.Taken();
    const auto wideReports = std::count_if(reports.begin(), reports.end(), [](const std::string& r) {
        return r.find("does not fit field WGT") != std::string::npos && r.find("ACMEResFI") != std::string::npos;
    });
    EXPECT_EQ(wideReports, 2);
    EXPECT_EQ(numbers(ReadDbf(home.path("output/ACMEFI.dbf")), "revenue"), (std::vector<double>{1, 3}));
}

// The series ends at the first missing part; the line index runs on from one table to the
// next; lines after the highest misc1 are not read; the header is written once.
TEST_F(PostProcessTest, CostTablesInPartOrderUpToTheFirstGap) {
    writeRated("ACME.TXT", numberedLines(6));
    WriteCostTable(costPath("ACME", 1), {rec(15341, "1", 1), rec(15341, "2", 2)});
    WriteCostTable(costPath("ACME", 2), {rec(15341, "3", 3)});
    WriteCostTable(costPath("ACME", 4), {rec(15341, "5", 5)});
    postProcess(kJob, kEveryPart);

    const std::string raw = home.read("output/ACMERaw.csv");
    auto rows = ReadCsv(home.path("output/ACMERaw.csv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 4);
    EXPECT_EQ(rows[3][2], "S3");   // table 2 went on with line 3
    EXPECT_EQ(numbers(ReadDbf(home.path("output/ACMEHI.dbf")), "revenue"), (std::vector<double>{1, 2, 3}));

    // Cost tables stay without their index files; part 4 was not touched.
    EXPECT_EQ(files("TS/VTOut"), (std::vector<std::string>{"ACME1COST.dbf", "ACME2COST.dbf", "ACME4COST.dbf"}));
    // A model without records leaves nothing; work files all gone.
    EXPECT_EQ(files("output"),
              (std::vector<std::string>{".keep", "ACMEH.dbf", "ACMEHI.dbf", "ACMEHR1.xls", "ACMERaw.csv"}));
    EXPECT_TRUE(files("TS/BidResults").empty());
    auto texts = log();
    EXPECT_TRUE(contains(texts, "Bid Processed.  Starting the Post Process..."));
    EXPECT_TRUE(contains(texts, "Post Process Complete"));
    // The workbook was made from the installation's template and moved.
    EXPECT_FALSE(contains(texts, "ERROR! CopyFile(" + system.BidResultsDir + "ACMEResHR1.xls ," +
                                    system.OutputDir + "ACMEHR1.xls)"));
}

// Only the cost tables of the parts given are read: tables an earlier job of the base name
// left beside them, before or after, join nothing.
TEST_F(PostProcessTest, OnlyTheJobsOwnPartsAreRead) {
    writeRated("ACME.TXT", numberedLines(4));
    WriteCostTable(costPath("ACME", 1), {rec(15341, "1", 1)});
    WriteCostTable(costPath("ACME", 2), {rec(15341, "2", 2)});
    WriteCostTable(costPath("ACME", 3), {rec(15341, "3", 3)});
    costmodel::CostParts parts;
    parts.written = true;
    parts.made = parts.ran = {2};
    postProcess(kJob, parts);
    EXPECT_EQ(numbers(ReadDbf(home.path("output/ACMEHI.dbf")), "revenue"), (std::vector<double>{2}));

    fs::remove(home.path("output/ACMEHI.dbf"));
    parts.written = false;   // the writing phase failed: nothing at all
    postProcess(kJob, parts);
    EXPECT_FALSE(home.exists("output/ACMEHI.dbf"));
    parts = costmodel::CostParts{};
    parts.written = true;   // a header-only bid: no part
    postProcess(kJob, parts);
    EXPECT_FALSE(home.exists("output/ACMEHI.dbf"));
}

// A model number that two settings share goes to the first of historical, marginal, future;
// deliverables of an earlier run are replaced.
TEST_F(PostProcessTest, SharedModelNumberAndEarlierDeliverables) {
    system.MarginalModel = system.HistoricalModel;
    home.write("output/ACMEH.dbf", "an earlier run");
    home.write("output/ACMEM.dbf", "an earlier run");
    writeRated("ACME.TXT", numberedLines(2));
    WriteCostTable(costPath("ACME", 1), {rec(15341, "1", 1), rec(15345, "2", 2)});
    postProcess(kJob, kEveryPart);
    EXPECT_EQ(ReadDbf(home.path("output/ACMEH.dbf")).size(), 1u);
    EXPECT_EQ(ReadDbf(home.path("output/ACMEF.dbf")).size(), 1u);
    EXPECT_EQ(home.read("output/ACMEM.dbf"), "an earlier run");   // M had no data: nothing delivered
    EXPECT_FALSE(home.exists("output/ACMEMI.dbf"));
}

// Parts that exist but cannot be read are passed over and the series goes on.
TEST_F(PostProcessTest, UnreadableCostTablesArePassedOver) {
    writeRated("ACME.TXT", numberedLines(3));
    const std::string notATable(200, 'x');
    home.write("TS/VTOut/ACME1COST.dbf", notATable);
    WriteCostTable(costPath("ACME", 2), {rec(15341, "1", 1)}, "misc1");
    WriteCostTable(costPath("ACME", 3), {rec(15341, "1", 1)}, "model_id");   // every record model 0
    WriteCostTable(costPath("ACME", 4), {rec(15341, "2", 2)});
    postProcess(kJob, kEveryPart);
    EXPECT_EQ(home.read("TS/VTOut/ACME1COST.dbf"), notATable);
    auto raw = ReadCsv(home.path("output/ACMERaw.csv"));
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[1][2], "S1");
    EXPECT_EQ(raw[2][2], "S2");
    EXPECT_EQ(numbers(ReadDbf(home.path("output/ACMEHI.dbf")), "revenue"), (std::vector<double>{2}));
    EXPECT_TRUE(files("TS/BidResults").empty());
    EXPECT_TRUE(contains(log(), "Post Process Complete"));
}

// A rated bid with fewer lines than the cost tables name; pieces 0 and negative.
TEST_F(PostProcessTest, ShortRatedBidAndOddPieces) {
    writeRated("ACME.TXT", {"A,B,1,1,,3,1,7,LTR,ONE,US,MX,,20261201,1"});
    WriteCostTable(costPath("ACME", 1), {{15341, "1", 0, {{"net_rev", 7}, {"cube", 2}}},
                                         {15341, "2", -2, {{"net_rev", 5}}},
                                         {15341, "3", 2, {{"net_rev", 3}}},
                                         {15341, "3", 1, {{"net_rev", 9}}}});
    postProcess(kJob, kEveryPart);
    auto raw = ReadCsv(home.path("output/ACMERaw.csv"));
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[1][5], "TB");      // from the US, whatever the destination
    EXPECT_EQ(raw[1][11], "LTR");
    EXPECT_EQ(raw[1][16], "0");
    auto detail = ReadDbf(home.path("output/ACMEHI.dbf"));
    EXPECT_EQ(numbers(detail, "vol"), (std::vector<double>{0, -2, 2, 1}));
    EXPECT_EQ(column(detail, "products"), (std::vector<std::string>{"LTR", "PKG", "PKG", "PKG"}));
    // LTR 3 (pieces 0): averages blank, cube averaged, one shipment. The empty line's group:
    // 5 / -2, then V + P = 0 leaves it, then (-2.5 x 0 + 9) / 1.
    auto summary = ReadDbf(home.path("output/ACMEH.dbf"));
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(column(summary, "products"), (std::vector<std::string>{"LTR", "PKG"}));
    EXPECT_EQ(numbers(summary, "ship"), (std::vector<double>{1, 3}));
    EXPECT_EQ(numbers(summary, "vol"), (std::vector<double>{0, 1}));
    EXPECT_EQ(numbers(summary, "revenue"), (std::vector<double>{0, 9}));
    EXPECT_EQ(numbers(summary, "cube"), (std::vector<double>{2, 0}));
    EXPECT_EQ(summary[0].at("revenue"), "");   // never averaged: blank
    EXPECT_EQ(summary[0].at("expense"), "");   // vol 0, ship 1: kept, no figures
}

TEST_F(PostProcessTest, FailuresBeforeTheCostTables) {
    // No first cost table: nothing at all.
    writeRated("ACME.TXT", numberedLines(1));
    postProcess(kJob, kEveryPart);
    EXPECT_FALSE(home.exists("output/ACMERaw.csv"));

    // The rated bid is missing: an empty raw export and one line saying why.
    WriteCostTable(costPath("NONE", 1), {rec(15341, "1", 1)});
    postProcess("NONE_0312_AH_.TXT", kEveryPart);
    EXPECT_EQ(home.read("output/NONERaw.csv"), "");
    EXPECT_TRUE(files("TS/BidResults").empty());

    // The raw export cannot be created.
    WriteCostTable(costPath("ACME", 1), {rec(15341, "1", 1)});
    system.OutputDir = home.path("no such folder/");
    postProcess(kJob, kEveryPart);
    EXPECT_TRUE(files("TS/BidResults").empty());

    auto texts = log();
    EXPECT_TRUE(contains(texts, "ERROR opening the rated bid " + system.RatedDir + "NONE.TXT !"));
    EXPECT_TRUE(contains(texts, "ERROR creating the raw export " + home.path("no such folder/ACMERaw.csv") + " !"));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Post Process Complete"), 3);
}

// A long bid: its rows go to the export's writer in batches; every line keeps its place and
// its own record's figures.
TEST_F(PostProcessTest, LongRawExportKeepsEveryRowInItsPlace) {
    constexpr int kLines = 7000;
    writeRated("ACME.TXT", numberedLines(kLines));
    std::vector<CostRow> records;
    for (int i = 1; i <= kLines; ++i) records.push_back(rec(15341, std::to_string(i), i));
    WriteCostTable(costPath("ACME", 1), records);
    postProcess(kJob, kEveryPart);
    auto raw = ReadCsv(home.path("output/ACMERaw.csv"));
    ASSERT_EQ(raw.size(), static_cast<size_t>(kLines) + 1);
    for (int i = 1; i <= kLines; ++i) {
        ASSERT_EQ(raw[i].size(), 20u) << i;
        ASSERT_EQ(raw[i][1], std::to_string(i));
        ASSERT_EQ(raw[i][2], "S" + std::to_string(i));
        ASSERT_EQ(raw[i][13], std::to_string(i) + ".00");
    }
}

// The file fails while rows are still being written (more than one buffer of them): the run
// ends with the error and the tables hold what was folded into them.
TEST_F(PostProcessTest, RawExportFailingMidwayEndsTheRunWithTheTablesClosed) {
    if (!testsupport::FullDiskFor::available()) GTEST_SKIP() << "no /dev/full";
    constexpr int kLines = 30000;
    writeRated("ACME.TXT", numberedLines(kLines));
    WriteCostTable(costPath("ACME", 1), recordPerLine(kLines));
    testsupport::FullDiskFor full("/ACMERaw.csv");
    EXPECT_ANY_THROW(postProcess(kJob, kEveryPart));
    // The run stopped early; the group rows were written and their table closed: readable,
    // with the lines folded so far.
    EXPECT_LT(ReadDbf(system.BidResultsDir + "ACMEResHI.dbf").size(), static_cast<size_t>(kLines));
    auto group = ReadDbf(system.BidResultsDir + "ACMEResHR1.dbf");
    ASSERT_FALSE(group.empty());
    for (double vol : numbers(group, "vol")) EXPECT_GT(vol, 0);
}

// The same with a share of the records on the side pass: it ends before the tables it fills
// are written and closed.
TEST_F(PostProcessTest, RawExportFailingMidwayEndsTheSidePassToo) {
    if (!testsupport::FullDiskFor::available()) GTEST_SKIP() << "no /dev/full";
    constexpr int kLines = 30000;
    writeRated("ACME.TXT", numberedLines(kLines));
    std::vector<CostRow> records;
    for (int i = 1; i <= kLines; ++i) {
        records.push_back(rec(15341, std::to_string(i), 1));
        records.push_back(rec(15347, std::to_string(i), 2));
        records.push_back(rec(15345, std::to_string(i), 3));
    }
    WriteCostTable(costPath("ACME", 1), records);
    testsupport::FullDiskFor full("/ACMERaw.csv");
    EXPECT_ANY_THROW(postProcess("ACME_0312_AA_.TXT", kEveryPart));
    for (const char* letter : {"H", "M", "F"}) {
        EXPECT_FALSE(ReadDbf(system.BidResultsDir + "ACMERes" + letter + "I.dbf").empty()) << letter;
        auto group = ReadDbf(system.BidResultsDir + "ACMERes" + letter + "R1.dbf");
        ASSERT_FALSE(group.empty()) << letter;
        for (double vol : numbers(group, "vol")) EXPECT_GT(vol, 0) << letter;
    }
}

// A detail table that can no longer be written (a full disk; here a limit on file sizes)
// ends the run with the error, as the raw export does, instead of a table short of rows
// delivered as whole: whether the write fails while rows are still added or only when the
// last of them go to the file, and whether the main pass or the side pass writes the table.
// The reason is logged, not once per row.
TEST_F(PostProcessTest, DetailTableThatCannotBeWrittenEndsTheRun) {
    struct Case {
        int lines;   // detail rows of 6.9 and 17 MB; 4 MB can be written
        long model;
        const char* job;
        const char* letter;
    };
    const Case cases[] = {
        {12000, 15341, kJob, "H"},
        {30000, 15341, kJob, "H"},
        {12000, 15345, "ACME_0312_AA_.TXT", "F"},   // the future model's rows are the side pass's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + c.letter);
        writeRated("ACME.TXT", numberedLines(c.lines));
        WriteCostTable(costPath("ACME", 1), recordPerLine(c.lines, c.model));
        CaughtReports caught;
        rlimit was{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);   // the write fails instead
        rlimit limit = was;
        limit.rlim_cur = 4u << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_ANY_THROW(postProcess(c.job, kEveryPart));
        setrlimit(RLIMIT_FSIZE, &was);
        std::signal(SIGXFSZ, oldHandler);

        const std::string detail = system.BidResultsDir + "ACMERes" + c.letter + "I.dbf";
        const auto reports = caught.Taken();
        const auto said = std::count_if(reports.begin(), reports.end(), [&](const std::string& text) {
            return text.find("ERROR! Cannot write to " + detail) != std::string::npos;
        });
        EXPECT_GE(said, 1);
        EXPECT_LE(said, 3);
        EXPECT_FALSE(home.exists(std::string("output/ACME") + c.letter + "I.dbf"));
        EXPECT_LT(ReadDbf(detail).size(), static_cast<size_t>(c.lines));
        for (const auto& e : fs::directory_iterator(system.BidResultsDir)) fs::remove(e.path());
    }
}

// An error writing the raw export ends the run; the result tables it had open are closed
// (their records written) before the error reaches the job cycle.
TEST_F(PostProcessTest, RawExportWriteErrorClosesTheTables) {
    if (!testsupport::FullDiskFor::available()) GTEST_SKIP() << "no /dev/full";
    writeRated("ACME.TXT", numberedLines(3));
    WriteCostTable(costPath("ACME", 1), {rec(15341, "1", 1), rec(15341, "2", 2), rec(15341, "3", 3)});
    testsupport::FullDiskFor full("/ACMERaw.csv");
    EXPECT_ANY_THROW(postProcess(kJob, kEveryPart));
    EXPECT_EQ(numbers(ReadDbf(system.BidResultsDir + "ACMEResHI.dbf"), "revenue"), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(numbers(ReadDbf(system.BidResultsDir + "ACMEResHR1.dbf"), "revenue"), (std::vector<double>{1, 2, 3}));
}

// The next cost table's index is built while the current one is read: what that build
// reports still comes after everything the current table reports, and the index of a table
// whose turn never came does not stay behind when an error ends the run.
TEST_F(PostProcessTest, IndexBuiltAheadReportsInItsTurnAndGoesWithTheRun) {
    CaughtReports caught;
    writeRated("ACME.TXT", numberedLines(3));
    WriteCostTable(costPath("ACME", 1), {rec(15341, "1", 1)}, "brd");   // reported when it is read
    home.write("TS/VTOut/ACME2COST.dbf", std::string(200, 'x'));        // reported by its index build
    WriteCostTable(costPath("ACME", 3), {rec(15341, "2", 2)});
    postProcess(kJob, kEveryPart);
    const std::vector<std::string> reports = caught.Taken();
    auto names = [&](size_t i, const char* table) { return reports[i].find(table) != std::string::npos; };
    size_t lastOfFirst = 0, firstOfSecond = reports.size();
    for (size_t i = 0; i < reports.size(); ++i) {
        if (names(i, "ACME1COST")) lastOfFirst = i;
        if (names(i, "ACME2COST") && firstOfSecond == reports.size()) firstOfSecond = i;
    }
    ASSERT_TRUE(names(lastOfFirst, "ACME1COST"));
    ASSERT_LT(firstOfSecond, reports.size());
    EXPECT_LT(lastOfFirst, firstOfSecond);
    EXPECT_EQ(numbers(ReadDbf(home.path("output/ACMEHI.dbf")), "revenue"), (std::vector<double>{1, 2}));

    if (!testsupport::FullDiskFor::available()) GTEST_SKIP() << "no /dev/full";
    constexpr int kLines = 30000;
    writeRated("ACME.TXT", numberedLines(kLines));
    WriteCostTable(costPath("ACME", 1), recordPerLine(kLines));
    WriteCostTable(costPath("ACME", 2), {rec(15341, std::to_string(kLines), 2)});
    fs::remove(home.path("TS/VTOut/ACME3COST.dbf"));
    testsupport::FullDiskFor full("/ACMERaw.csv");
    EXPECT_ANY_THROW(postProcess(kJob, kEveryPart));
    for (std::string f : files("TS/VTOut")) {
        std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::toupper(c); });
        EXPECT_NE(f, "ACME2COST.CDX");
    }
}
