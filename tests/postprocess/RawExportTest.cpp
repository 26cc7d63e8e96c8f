// The raw export: its bytes, its columns as Python's csv module reads them, the market rule,
// the number texts and the brackets of the centres.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "util/TextUtil.h"
#include "postprocess/PostProcessFixture.h"
#include "postprocess/RawExport.h"
#include "postprocess/ResultTables.h"

using namespace pptest;

TEST(StripBracketsTest, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"[YOW]", "YOW"}, {"YOW", "YOW"},   {"[YOW", "YOW"},  {"YOW]", "YOW"},
        {"", ""},         {"A]B[C", "A"},    {"x[Y]z", "Y"},   {"[]", ""},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(postprocess::StripBrackets("[]", in), out) << in;
    const std::string longValue = "[" + std::string(150, 'a');
    EXPECT_EQ(postprocess::StripBrackets("[]", longValue), std::string(99, 'a'));
}

TEST(FixedTextTest, SameTextAsFormatFixed) {
    const double values[] = {0,      12.3,    -12.3,  3,        10,       0.125,   2.675,    1.005,
                             -0.004, 1e15,    -1e-9,  123456.785, 99999999999.995, 0.5,   1.5,   2.5,
                             -2.5,   1.115,   7e22,   std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (double v : values)
        for (int dec : {0, 1, 2}) EXPECT_EQ(postprocess::FixedText(v, dec), FormatFixed(v, dec)) << v << " " << dec;
}

// Figures as the cost tables hold them (a few decimals) and arbitrary doubles, halves and
// near-halves among them: the text is the exactly rounded one.
TEST(FixedTextTest, ExactlyRoundedOverManyValues) {
    uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 11;
    };
    for (int i = 0; i < 200000; ++i) {
        const int dec = static_cast<int>(next() % 3);
        double v;
        switch (i % 4) {
        case 0: v = static_cast<double>(static_cast<int64_t>(next() % 2000000000) - 1000000000) / 10000.0; break;
        case 1: v = (static_cast<double>(next() % 100000) + 0.5) / std::pow(10.0, dec); break;   // halves
        case 2: v = std::nextafter(static_cast<double>(next() % 100000) / 1000.0 + 0.0005, (i & 8) ? 1e9 : -1e9); break;
        default: v = std::ldexp(static_cast<double>(next()), -static_cast<int>(next() % 60)) * ((i & 16) ? -1 : 1); break;
        }
        char ref[400];
        auto [end, ec] = std::to_chars(ref, ref + sizeof ref, v, std::chars_format::fixed, dec);
        ASSERT_EQ(ec, std::errc());
        std::string expected(ref, end);
        if (expected[0] == '-' && expected.find_first_not_of("-0.") == std::string::npos) expected.erase(0, 1);
        ASSERT_EQ(postprocess::FixedText(v, dec), expected) << std::hexfloat << v << " " << dec;
    }
}

TEST(GroupKeyTest, ProductsSixAndZoneThree) {
    EXPECT_EQ(postprocess::GroupKey("LTR", "5"), "LTR   5  ");
    EXPECT_EQ(postprocess::GroupKey("PKG", ""), "PKG      ");
    EXPECT_EQ(postprocess::GroupKey("PKG", "1234"), "PKG   1234");
}

TEST_F(PostProcessTest, RawExportRowsAndColumns) {
    // A domestic package zone of the installation, and a zone no service covers.
    auto svc = std::find_if(system.Tables.Services.begin(), system.Tables.Services.end(),
                            [](const TServiceRec& s) { return s.market == "D" && !s.letter; });
    ASSERT_NE(svc, system.Tables.Services.end());
    const std::string zone = std::to_string(svc->szone);
    writeRated("ACME.TXT", {"K1A0B1,M5V3L9,3,30,JQT," + zone + ",12,7,pkg,\"ACME INC\",ca,CA,,20261201,3",
                            "K1A0B1,M5V3L9,3,30,JQT,99999,12,7,LTR,\"SAY \"\"HI\"\"\",CA,US,,20261201,3",
                            "K1A0B1,M5V3L9,3,30,JQT,99999,12,7,LTR,\xC9TOILE,CA,FR,,20261201,3",
                            "K1A0B1,M5V3L9,3,30,JQT,99999,12,7,LTR,SOLO,MX,CA,,20261201,3",
                            "",
                            "K1A0B1,M5V3L9,3,30,JQT,99999,12,7,LTR,LAST,US,FR,,20261201,3"});
    CostRow first{15341, "1", 3, {{"shipments", 1}, {"pu_vol", 4}, {"net_rev", 12.3}, {"gross_rev", 20.456}, {"weight", 10}},
                  {{"ocenter", "[YOW]"}, {"dcenter", "YYZ]"}, {"opostal", "K1A0B1"}, {"dpostal", "M5V 3L9"}}};
    CostRow second{15341, "2", 2, {{"net_rev", -1.5}, {"weight", 2.25}}, {{"ocenter", "[A,B]"}}};
    CostRow rest{15341, "6", 1, {}, {}};
    WriteCostTable(costPath("ACME", 1), {first, second});
    WriteCostTable(costPath("ACME", 2), {rest});
    postProcess("ACME_NH_.TXT", kEveryPart);

    const std::string raw = home.read("output/ACMERaw.csv");
    const std::string header =
        "orig_cc,line_no,shipper,num_shipmt,dest_cc,market,service,zone,diata,rev_zone,type,products,"
        "tot_pu_vol,net_rev,gros_rev,acc_rev,volumes,weight,spost,tpost\r\n";
    ASSERT_EQ(raw.substr(0, header.size()), header);
    std::string abbr, code, dest;
    bool letter = false;
    rating::GetLineService(system.Tables, {"", "", "", "", "", zone}, abbr, code, dest, letter);
    EXPECT_FALSE(abbr.empty());
    const std::string row1 = "YOW,1,\"ACME INC\",1,YYZ,DOM," + abbr + "," + zone + ",CA," + zone +
                             ",PKG,PKG,4,12.30,20.46,,3,10.0,K1A0B1,\"M5V 3L9\"\r\n";
    const std::string row2 = "\"A,B\",2,\"SAY \"\"HI\"\"\",0,,TB,,99999,US,99999,LTR,LTR,0,-1.50,0.00,,2,2.3,,\r\n";
    ASSERT_GT(raw.size(), header.size() + row1.size() + row2.size());
    EXPECT_EQ(raw.substr(header.size(), row1.size()), row1);
    EXPECT_EQ(raw.substr(header.size() + row1.size(), row2.size()), row2);
    EXPECT_EQ(raw.find("\"\""), raw.find("\"\"HI"));   // no empty column written as ""

    auto rows = ReadCsv(home.path("output/ACMERaw.csv"));
    // Header once, then lines 1 to 6 over both tables but the empty line 5: it cannot be a
    // shipment, so it has no cost record and no row.
    ASSERT_EQ(rows.size(), 6u);
    const std::pair<int, std::vector<std::string>> expected[] = {
        {3, {"\xC9TOILE", "WW", "FR", "LTR"}},   // Canadian to abroad
        {4, {"SOLO", "WW", "CA", "LTR"}},        // from neither CA nor US
        {5, {"LAST", "TB", "FR", "LTR"}},        // line 6 of the bid, the 5th row
    };
    for (auto& [i, cols] : expected) {
        ASSERT_EQ(rows[i].size(), 20u) << i;
        EXPECT_EQ(rows[i][1], std::to_string(i)) << i;
        // csv decoded the file as Latin-1 and printed UTF-8.
        std::string shipper = cols[0] == "\xC9TOILE" ? "\xC3\x89TOILE" : cols[0];
        EXPECT_EQ(rows[i][2], shipper) << i;
        EXPECT_EQ(rows[i][5], cols[1]) << i;
        EXPECT_EQ(rows[i][8], cols[2]) << i;
        EXPECT_EQ(rows[i][11], cols[3]) << i;
    }
    // Lines 3 to 6 carry the figures of the record of line 6 (table 2).
    EXPECT_EQ(rows[3][16], "1");
    EXPECT_EQ(rows[5][13], "0.00");
}

// A text column that a spreadsheet would take for a formula gets a leading apostrophe inside
// its field; numbers, negative ones included, stay as they are.
TEST_F(PostProcessTest, RawExportTextThatLooksLikeAFormulaStaysText) {
    struct Case {
        std::string shipperField, shipper;   // as the bid line has it, as csv reads it back
    };
    const Case cases[] = {
        {"=1+2", "'=1+2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\"+41 CORP\"", "'+41 CORP"},
        {"\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"", "'=HYPERLINK(\"HTTP://X\",\"Y\")"},
        {"-5", "'-5"},
        {"A=B", "A=B"},
    };
    std::vector<std::string> lines;
    std::vector<CostRow> records;
    for (size_t i = 0; i < std::size(cases); ++i) {
        lines.push_back("K1A0B1,M5V3L9,3,30,JQT,99999,12,7,PKG," + cases[i].shipperField + ",CA,US,,20261201,3");
        records.push_back(CostRow{15341, std::to_string(i + 1), 1, {{"net_rev", -1.5}},
                                  {{"ocenter", "-YOW"}, {"opostal", "=2*3"}, {"dpostal", "\tM5V"}}});
    }
    writeRated("ACME.TXT", lines);
    WriteCostTable(costPath("ACME", 1), records);
    postProcess("ACME_NH_.TXT", kEveryPart);

    auto rows = ReadCsv(home.path("output/ACMERaw.csv"));
    ASSERT_EQ(rows.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].shipperField);
        const auto& row = rows[i + 1];
        ASSERT_EQ(row.size(), 20u);
        EXPECT_EQ(row[2], cases[i].shipper);
        EXPECT_EQ(row[0], "'-YOW");
        EXPECT_EQ(row[18], "'=2*3");
        EXPECT_EQ(row[19], "'\tM5V");
        EXPECT_EQ(row[13], "-1.50");   // a number is not guarded
    }
}
