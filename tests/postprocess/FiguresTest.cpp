// Cost and profit figures worked by hand: detail rows, running per-piece averages of the
// group rows, the summary's component sums, and the removal of empty rows.
#include "postprocess/CostFigures.h"
#include "postprocess/PostProcessFixture.h"
#include "postprocess/ResultTables.h"
#include "tables/Util.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace pptest;

namespace {
const char* const kJob = "ACME_0312_NH_.TXT";
}  // namespace

// Two records of one group (4 pieces, then 1), and a third of another model on the second line.
TEST_F(PostProcessTest, FiguresOfDetailGroupAndSummaryRows) {
    writeRated("ACME.TXT", {"K1A0B1,M5V3L9,4,10,,5,12.5,7,PKG,\"ACME INC\",CA,CA,,20261201,3",
                            "K1A0B1,M5V3L9,1,2,,5,3,7,PKG,OTHER,CA,US,,20261201,3"});
    WriteCostTable(costPath("ACME", 1),
                   {{15341, "1", 4, {{"brd", 10}, {"bro", 6}, {"pu", 1}, {"ls", 2}, {"cso", 3}, {"noo", 1},
                                     {"dis", 2}, {"net_rev", 100}, {"weight", 2.5}, {"cube", 3}}},
                    {15341, "2", 1, {{"brd", 5}, {"weight", 2}, {"cube", 6}}},
                    {15347, "2", 4, {{"brd", 10}, {"bro", 6}, {"weight", 2.5}}}});
    postProcess(kJob, kEveryPart);

    // Detail rows of H: the record's own sums and figures.
    auto detail = ReadDbf(home.path("output/ACMEHI.dbf"));
    ASSERT_EQ(detail.size(), 2u);
    const Record& d1 = detail[0];
    EXPECT_EQ(d1.at("mth"), "0312");
    EXPECT_EQ(d1.at("shipper"), "ACME INC");
    EXPECT_EQ(d1.at("products"), "PKG");
    EXPECT_EQ(d1.at("zone"), "5");
    EXPECT_EQ(d1.at("service"), system.GetZoneService(5, false, false));
    const std::pair<const char*, double> d1Expected[] = {
        {"vol", 4},   {"ship", 1},    {"brkge", 16},   {"pickup", 1},  {"l_sort", 2},   {"c_sort", 3},
        {"nop", 1},   {"gs", 2},      {"dis", 2},      {"wgt", 10},    {"cube", 3},     {"ocost", 10},
        {"tcost", 0}, {"dcost", 10},  {"revenue", 100}, {"expense", 25}, {"profit", 75}, {"op_ratio", 0.25},
        {"acc_rev", 0}, {"acprofit", 75}, {"aopratio", 0.25}};
    for (auto& [field, v] : d1Expected) EXPECT_DOUBLE_EQ(Num(d1, field), v) << field;
    // Revenue 0: the ratios are 0 and the profit is the negative expense.
    const Record& d2 = detail[1];
    EXPECT_EQ(d2.at("shipper"), "OTHER");
    const std::pair<const char*, double> d2Expected[] = {{"brkge", 5}, {"wgt", 2}, {"expense", 5}, {"profit", -5},
                                                         {"op_ratio", 0}, {"aopratio", 0}, {"acprofit", -5}};
    for (auto& [field, v] : d2Expected) EXPECT_DOUBLE_EQ(Num(d2, field), v) << field;

    // The summary row of H: the group averaged (brd (2.5 x 4 + 5) / 5 = 3, bro 1.5 x 4 / 5),
    // then summed; cube averaged per record: (3 + 6) / 2.
    auto summary = ReadDbf(home.path("output/ACMEH.dbf"));
    ASSERT_EQ(summary.size(), 1u);
    const Record& s = summary[0];
    EXPECT_EQ(s.at("shipper"), "ACME INC");   // the first shipper of the group
    const std::pair<const char*, double> sExpected[] = {
        {"vol", 5},     {"ship", 2},    {"brkge", 4.2},  {"pickup", 0.2}, {"l_sort", 0.4}, {"c_sort", 0.6},
        {"nop", 0.2},   {"gs", 0.4},    {"dis", 0.4},    {"revenue", 20}, {"wgt", 2.4},    {"cube", 4.5},
        {"ocost", 2},   {"dcost", 3},   {"expense", 6},  {"profit", 14},  {"op_ratio", 0.3}, {"acc_rev", 0},
        {"acprofit", 14}, {"aopratio", 0.3}};
    for (auto& [field, v] : sExpected) EXPECT_NEAR(Num(s, field), v, 1e-9) << field;

    // M: one record of 4 pieces folded into a new group row: brd 2.5, bro 1.5, wgt 2.5.
    auto mSummary = ReadDbf(home.path("output/ACMEM.dbf"));
    ASSERT_EQ(mSummary.size(), 1u);
    EXPECT_EQ(mSummary[0].at("shipper"), "OTHER");
    EXPECT_DOUBLE_EQ(Num(mSummary[0], "brkge"), 4.0);
    EXPECT_DOUBLE_EQ(Num(mSummary[0], "wgt"), 2.5);
    EXPECT_DOUBLE_EQ(Num(mSummary[0], "vol"), 4);
    auto mDetail = ReadDbf(home.path("output/ACMEMI.dbf"));
    ASSERT_EQ(mDetail.size(), 1u);
    EXPECT_DOUBLE_EQ(Num(mDetail[0], "wgt"), 10);
    EXPECT_FALSE(home.exists("output/ACMEF.dbf"));
}

// The group row itself (component basis), caught before the work table is deleted.
TEST_F(PostProcessTest, GroupRowKeepsRunningPerPieceAverages) {
    using namespace postprocess;
    ServiceNames services(system.Tables);
    ResultTables tables(system.Data, system.DataDir, services, true);
    const std::string stem = system.BidResultsDir + "UNITResH";
    ResultSet set = tables.CreateResultTables(stem);
    ASSERT_TRUE(set.group.get() && set.summary.get() && set.detail.get());

    auto record = [](double brd, double bro, double cube) {
        CostRecord r{};
        r.brd = brd;
        r.bro = bro;
        r.cube = cube;
        return r;
    };
    struct Step {
        const char* zone;
        long pieces;
        CostRecord rec;
    };
    const Step steps[] = {{"5", 4, record(10, 6, 3)},   // new row: 2.5, 1.5
                          {"5", 1, record(5, 0, 6)},    // (2.5 x 4 + 5) / 5 = 3; cube 4.5
                          {"7", 0, record(8, 2, 2)},    // pieces 0 in a new row: averages stay blank
                          {"7", 3, record(6, 3, 4)},    // V 0: 6 / 3 = 2
                          {"7", -3, record(99, 99, 0)}};   // V + P = 0: unchanged
    for (const Step& s : steps) {
        tables.AddResultGroup(set.group, "SHIP", s.zone, "PKG", "0312");
        AverageIntoGroup(set.group, s.rec, s.pieces);
    }
    ASSERT_EQ(d4recCountDo(set.group.get()), 2);
    WriteGroupRows(set.group);
    const ResultFields& g = set.group.fields;
    ASSERT_EQ(d4seek(set.group.get(), GroupKey("PKG", "5")), 0);
    EXPECT_DOUBLE_EQ(g.num(R::brd), 3);
    EXPECT_DOUBLE_EQ(g.num(R::bro), 1.2);
    EXPECT_DOUBLE_EQ(g.num(R::cube), 4.5);
    EXPECT_EQ(g.whole(R::vol), 5);
    EXPECT_EQ(g.whole(R::ship), 2);
    ASSERT_EQ(d4seek(set.group.get(), GroupKey("PKG", "7")), 0);
    EXPECT_DOUBLE_EQ(g.num(R::brd), 2);
    EXPECT_DOUBLE_EQ(g.num(R::bro), 1);
    EXPECT_DOUBLE_EQ(g.num(R::cube), 2);   // 2, then (4 + 2 x 1) / 2 = 3, then (0 + 3 x 2) / 3
    EXPECT_EQ(g.whole(R::vol), 0);
    EXPECT_EQ(g.whole(R::ship), 3);

    // Finishing: the zone 7 row has vol 0 but ship 3, so it stays without figures.
    EXPECT_TRUE(FinishTable(set.group, Basis::Component));
    ASSERT_EQ(d4recCountDo(set.group.get()), 2);
    ASSERT_EQ(d4seek(set.group.get(), GroupKey("PKG", "5")), 0);
    EXPECT_DOUBLE_EQ(g.num(R::expense), 4.2);
    EXPECT_DOUBLE_EQ(g.num(R::profit), -4.2);
    EXPECT_DOUBLE_EQ(g.num(R::op_ratio), 0);
    ASSERT_EQ(d4seek(set.group.get(), GroupKey("PKG", "7")), 0);
    EXPECT_EQ(fetch(set.group.get(), "expense"), "");
}

// Group rows fold at full precision until they are written: text for text, a held row is
// what writing the exact running averages once gives, over fields of several widths and
// decimals, one too narrow for its sums (asterisks), one that is not a number and one missing,
// with negative, zero and large figures and pieces. Rows past the held ones are written through
// on every fold; their counts are the same.
TEST_F(PostProcessTest, HeldGroupRowsAreTheExactAveragesWrittenOnce) {
    using namespace postprocess;
    {
        auto t = tables::Table::open(home.path("Data/TSsResults1.dbf"));
        ASSERT_TRUE(t);
        std::vector<tables::FieldDef> defs;
        for (int i = 0; i < t->fieldCount(); ++i) {
            tables::Field* f = t->field(i);
            tables::FieldDef d{f->name(), f->type(), f->len(), f->dec()};
            if (d.name == "NOX") continue;
            if (d.name == "BRD") d = {d.name, 'N', 6, 2};
            if (d.name == "BRO") d = {d.name, 'N', 5, 0};
            if (d.name == "PD") d = {d.name, 'F', 10, 3};
            if (d.name == "DL") d = {d.name, 'C', 10, 0};
            if (d.name == "WGT") d = {d.name, 'N', 8, 1};
            if (d.name == "CUBE") d = {d.name, 'N', 7, 3};
            if (d.name == "NOO") d = {d.name, 'N', 16, 4};
            defs.push_back(d);
        }
        t.reset();
        fs::remove(home.path("Data/TSsResults1.dbf"));
        ASSERT_TRUE(tables::Table::create(home.path("Data/TSsResults1.dbf"), defs));
    }
    tables::setErrorReporter([](const std::string&) {});   // nox is missing; narrow fields overflow
    ServiceNames services(system.Tables);
    ResultTables tables(system.Data, system.DataDir, services, true);
    ResultSet held = tables.CreateResultTables(system.BidResultsDir + "HELD");
    ResultSet through = tables.CreateResultTables(system.BidResultsDir + "THRU");
    ResultSet exact = tables.CreateResultTables(system.BidResultsDir + "EXACT");
    ASSERT_TRUE(held.group.get() && through.group.get() && exact.group.get());
    through.group.heldRows = 0;

    // The averages by the formula, in doubles: f := (f * V + x) / (V + P), unless V + P is 0;
    // cube := (cube + cube of the row * S) / (S + 1).
    const R averaged[] = {R::brd, R::bro, R::pd, R::dl, R::noo, R::nod, R::nox, R::o_other, R::d_other,
                          R::dis, R::adv, R::igs, R::cgs, R::iis, R::gs, R::pickup, R::l_sort, R::cso,
                          R::cst, R::csd, R::gfo, R::gft, R::gfd, R::aro, R::art, R::ard, R::afo,
                          R::aft, R::afd, R::ocost, R::tcost, R::dcost, R::g_rev, R::revenue, R::wgt};
    struct Exact {
        double f[std::size(averaged)] = {};
        bool given = false;
        double cube = 0;
        long vol = 0, ship = 0;
    };
    std::map<std::string, Exact> rows;
    std::vector<std::string> zones;   // in the order their rows were added

    uint64_t seed = 99;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 11;
    };
    auto figure = [&] {
        const double r = static_cast<double>(next() % 2000001) / 1000000.0 - 0.6;   // -0.6 .. 1.4
        return r * std::pow(10.0, static_cast<double>(next() % 6));
    };
    for (int i = 0; i < 600; ++i) {
        CostRecord c{};
        for (double* v : {&c.brd, &c.bro, &c.pd, &c.dl, &c.noo, &c.nod, &c.nox, &c.o_other, &c.d_other, &c.dis,
                          &c.adv, &c.igs, &c.cgs, &c.iis, &c.pu, &c.ls, &c.cso, &c.cst, &c.csd, &c.gfo, &c.gft,
                          &c.gfd, &c.aro, &c.art, &c.ard, &c.afo, &c.aft, &c.afd, &c.net_rev, &c.gross_rev,
                          &c.weight, &c.cube})
            *v = std::round(figure() * 10000.0) / 10000.0;
        const long pieces = static_cast<long>(next() % 8) - 2;   // -2 .. 5
        const std::string zone = std::to_string(2 + next() % 4);
        for (ResultSet* set : {&held, &through}) {
            tables.AddResultGroup(set->group, "SHIP", zone, "PKG", "0312");
            AverageIntoGroup(set->group, c, pieces);
        }
        const double x[] = {c.brd, c.bro, c.pd, c.dl, c.noo, c.nod, c.nox, c.o_other, c.d_other, c.dis,
                            c.adv, c.igs, c.cgs, c.iis, c.gs(), c.pu, c.ls, c.cso, c.cst, c.csd,
                            c.gfo, c.gft, c.gfd, c.aro, c.art, c.ard, c.afo, c.aft, c.afd, c.ocost(),
                            c.tcost(), c.dcost(), c.gross_rev, c.net_rev, c.weight * static_cast<double>(pieces)};
        static_assert(std::size(x) == std::size(averaged));
        if (!rows.count(zone)) zones.push_back(zone);
        Exact& e = rows[zone];
        const double total = static_cast<double>(e.vol + pieces);
        if (total != 0) {
            for (size_t k = 0; k < std::size(x); ++k) e.f[k] = (e.f[k] * static_cast<double>(e.vol) + x[k]) / total;
            e.given = true;
        }
        e.cube = (c.cube + e.cube * static_cast<double>(e.ship)) / static_cast<double>(e.ship + 1);
        e.vol += pieces;
        e.ship += 1;
    }
    WriteGroupRows(held.group);
    for (const std::string& zone : zones) {
        const Exact& e = rows[zone];
        tables.AddResultGroup(exact.group, "SHIP", zone, "PKG", "0312");
        const ResultFields& f = exact.group.fields;
        if (e.given)
            for (size_t k = 0; k < std::size(averaged); ++k) f.put(averaged[k], e.f[k]);
        f.put(R::cube, e.cube);
        f.putWhole(R::vol, e.vol);
        f.putWhole(R::ship, e.ship);
    }
    tables::setErrorReporter(nullptr);

    TableHandle a = held.group.get(), b = exact.group.get(), c = through.group.get();
    ASSERT_EQ(d4recCountDo(a), 4);
    ASSERT_EQ(d4recCountDo(b), 4);
    ASSERT_EQ(d4recCountDo(c), 4);
    int asterisks = 0;
    for (long rec = 1; rec <= d4recCountDo(a); ++rec) {
        ASSERT_EQ(d4go(a, rec), 0);
        ASSERT_EQ(d4go(b, rec), 0);
        ASSERT_EQ(d4go(c, rec), 0);
        for (int j = 0; j < a->fieldCount(); ++j) {
            const std::string text = a->field(j)->text();
            EXPECT_EQ(text, b->field(j)->text()) << "record " << rec << " field " << a->field(j)->name();
            if (text.find('*') != std::string::npos) ++asterisks;
        }
        for (const char* count : {"vol", "ship"}) EXPECT_EQ(a->field(count)->text(), c->field(count)->text());
    }
    EXPECT_GT(asterisks, 0);   // the narrow fields did overflow
}

// A template of four decimals (an installation made before the group and summary templates
// had more): the averages of a group of many records are its records' totals over its pieces
// within the field's last decimal, however many records were folded one by one.
TEST_F(PostProcessTest, ManyFoldsKeepTheAverageWithinItsLastDecimal) {
    using namespace postprocess;
    for (const char* tmpl : {"TSsResults", "TSsResults1"}) {
        auto t = tables::Table::open(home.path(std::string("Data/") + tmpl + ".dbf"));
        ASSERT_TRUE(t);
        std::vector<tables::FieldDef> defs;
        for (int i = 0; i < t->fieldCount(); ++i) {
            tables::Field* f = t->field(i);
            const bool amount = f->type() == 'N' && f->dec() > 4;
            defs.push_back({f->name(), f->type(), amount ? 16 : f->len(), amount ? 4 : f->dec()});
        }
        t.reset();
        fs::remove(home.path(std::string("Data/") + tmpl + ".dbf"));
        ASSERT_TRUE(tables::Table::create(home.path(std::string("Data/") + tmpl + ".dbf"), defs));
    }
    ServiceNames services(system.Tables);
    ResultTables tables(system.Data, system.DataDir, services, true);
    ResultSet set = tables.CreateResultTables(system.BidResultsDir + "MANY");
    ASSERT_TRUE(set.group.get());
    long vol = 0;
    double brd = 0, revenue = 0, wgt = 0;   // the totals of the records
    uint64_t seed = 7;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 11;
    };
    for (int i = 0; i < 20000; ++i) {
        CostRecord c{};
        const long pieces = 1 + static_cast<long>(next() % 5);
        c.brd = static_cast<double>(next() % 400000) / 10000.0;   // 0 .. 39.9999, four decimals
        c.net_rev = static_cast<double>(next() % 20000) / 100.0;
        c.weight = static_cast<double>(next() % 30000) / 1000.0;
        tables.AddResultGroup(set.group, "SHIP", "101", "PKG", "1226");
        AverageIntoGroup(set.group, c, pieces);
        vol += pieces;
        brd += c.brd;
        revenue += c.net_rev;
        wgt += c.weight * static_cast<double>(pieces);
    }
    WriteGroupRows(set.group);
    ASSERT_EQ(d4seek(set.group.get(), GroupKey("PKG", "101")), 0);
    const ResultFields& g = set.group.fields;
    ASSERT_EQ(g.whole(R::vol), vol);
    const double v = static_cast<double>(vol);
    EXPECT_NEAR(g.num(R::brd), brd / v, 0.00005 + 1e-12);
    EXPECT_NEAR(g.num(R::revenue), revenue / v, 0.00005 + 1e-12);
    EXPECT_NEAR(g.num(R::wgt), wgt / v, 0.00005 + 1e-12);
}

// Rows whose vol is not above 0 and whose ship is 0 go; the table is packed only then.
TEST_F(PostProcessTest, FinishTableRemovesEmptyRowsAndPacksOnlyWhenOneWasMet) {
    using namespace postprocess;
    struct Row {
        double vol;
        long ship;
        bool deleted;
    };
    struct Case {
        std::vector<Row> rows;
        bool hasData;
        long countAfter;
    };
    const Case cases[] = {
        {{{2, 1, false}, {0, 0, false}, {-1, 0, false}, {0, 4, false}}, true, 2},
        // A row marked deleted earlier stays while nothing calls for a pack...
        {{{2, 1, false}, {3, 1, true}}, true, 2},
        // ...and goes with the pack an empty row brings.
        {{{2, 1, false}, {3, 1, true}, {0, 0, false}}, true, 1},
        {{{0, 2, false}}, false, 1},
        {{}, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = system.BidResultsDir + "FIN" + std::to_string(n++);
        ASSERT_EQ(CopyStru(system.DataDir + "TSsResults1", path), 0);
        ResultTable t;
        t.table = OwnedTable(mOpen(system.Data, path, ""));
        t.fields = TakeResultFields(t.get(), {});
        for (const Row& r : c.rows) {
            d4appendBlank(t.get());
            t.fields.put(R::vol, r.vol);
            t.fields.putWhole(R::ship, r.ship);
            t.fields.put(R::revenue, 10);
            if (r.deleted) d4delete(t.get());
        }
        EXPECT_EQ(FinishTable(t, Basis::Component), c.hasData) << n;
        EXPECT_EQ(d4recCountDo(t.get()), c.countAfter) << n;
        for (int rc = d4top(t.get()); rc == 0; rc = d4skip(t.get(), 1)) {
            if (t.fields.num(R::vol) > 0) {
                EXPECT_DOUBLE_EQ(t.fields.num(R::profit), 10) << n;
            }
        }
    }
}

// With summary and group templates that name the shipper "name", group and summary rows
// carry it there; detail rows keep "shipper".
TEST_F(PostProcessTest, TemplatesWithNameInsteadOfShipper) {
    for (const char* tmpl : {"TSsResults", "TSsResults1"}) {
        auto t = tables::Table::open(home.path(std::string("Data/") + tmpl + ".dbf"));
        ASSERT_TRUE(t);
        std::vector<tables::FieldDef> defs;
        for (int i = 0; i < t->fieldCount(); ++i) {
            tables::Field* f = t->field(i);
            defs.push_back({f->name() == "SHIPPER" ? "NAME" : f->name(), f->type(), f->len(), f->dec()});
        }
        t.reset();
        fs::remove(home.path(std::string("Data/") + tmpl + ".dbf"));
        ASSERT_TRUE(tables::Table::create(home.path(std::string("Data/") + tmpl + ".dbf"), defs));
    }
    writeRated("ACME.TXT", {"A,B,1,1,,5,1,7,PKG,\"O'HARA & \"\"SONS\"\"\",CA,CA,,20261201,3"});
    WriteCostTable(costPath("ACME", 1), {{15341, "1", 1, {{"net_rev", 5}}}});
    postProcess(kJob, kEveryPart);
    auto summary = ReadDbf(home.path("output/ACMEH.dbf"));
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("name"), "O'HARA & \"SONS\"");
    EXPECT_EQ(summary[0].count("shipper"), 0u);
    auto detail = ReadDbf(home.path("output/ACMEHI.dbf"));
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0].at("shipper"), "O'HARA & \"SONS\"");
    // The workbook's "shipper" column names no field of these tables: left as the template has it.
    EXPECT_TRUE(fs::exists(home.path("output/ACMEHR1.xls")));
}

// Values worked out as stored, without reading the field back, are what the field reads.
TEST_F(PostProcessTest, StoredNumberIsWhatTheFieldReadsBack) {
    const std::string path = system.BidResultsDir + "STORED.dbf";
    ASSERT_TRUE(tables::Table::create(path, {{"a", 'N', 16, 4}, {"b", 'N', 12, 4}, {"c", 'N', 6, 2},
                                             {"d", 'N', 5, 0}, {"f", 'F', 10, 3},
                                             {"g", 'N', 18, 10}}));
    auto t = tables::Table::open(path);
    ASSERT_TRUE(t);
    t->appendBlank();
    std::vector<double> values = {0, 0.5, -0.5, 2.5, 1.005, -0.00004, -0.00005, 99.995, 999.995, -99.99,
                                  12345.6789, 1e10, -1e10, 9e15, 1e300, 0.1 + 0.2, 1.0 / 3, -2.0 / 3};
    uint64_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double r = static_cast<double>(seed >> 11) / 9007199254740992.0;
        const int scale = static_cast<int>(seed % 9);
        values.push_back((r - 0.3) * std::pow(10.0, scale - 2));
    }
    tables::setErrorReporter([](const std::string&) {});   // overflows are meant here
    for (int j = 0; j < t->fieldCount(); ++j) {
        tables::Field* f = t->field(j);
        for (double v : values) {
            f->assignDouble(v);
            double stored = 0;
            if (postprocess::StoredNumber(*f, v, stored)) {
                EXPECT_EQ(stored, f->number()) << f->name() << " " << v;
            }
        }
    }
    tables::setErrorReporter(nullptr);
}
