// Writing phase of the cost model stage over a generated installation: records field by
// field, part files, log lines and the faults it must survive.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "costmodel/Format11Writer.h"
#include "costmodel/PostalTables.h"
#include "log/FormatSettings.h"
#include "tables/Util.h"
#include "CostModelFixture.h"

using namespace costtest;
using costmodel::Format11Writer;
using costmodel::VantorJob;
using testsupport::TestHome;

namespace {

// This header is the first line of every bid that write() stores, and the writer takes shipments
// from the second line on.
const std::string kHeader = "Origin,Dest,Pieces,Weight,Svc,Zone,Charge,X,Type,Shipper,OC,DC,Y,Date,Vol";
const std::vector<std::string> kNoKeys;
const std::vector<long long> kNoSums;

// Pads with leading zeros to five characters, so 301 gives 00301, while longer texts keep their
// last five. two does the same for two characters.
std::string five(const std::string& centre) { return ("00000" + centre).substr(centre.size()); }
std::string two(const std::string& rrdd) { return ("00" + rrdd).substr(rrdd.size()); }

// Runs the Format 11 writer alone, without the cost-model program, and reads its part files
// ACME1.txt, ACME2.txt and so on back from the rated folder.
class Format11 : public Installation {
protected:
    // Writes the bid into the rated folder and runs the writing phase alone.
    bool write(const std::string& body, const std::string& consolidation = "N",
               const std::vector<std::string>& keys = kNoKeys, const std::vector<long long>& sums = kNoSums) {
        // Each call overwrites ACME.TXT, so one test may write several bids in a row.
        home.write("TS/Rated/ACME.TXT", kHeader + "\r\n" + body);
        VantorJob job;
        job.bidFileName = "ACME.TXT";
        job.baseName = "ACME";
        job.consolidation = consolidation;
        // The job holds pointers to this call's keys and sums; they stay valid because Run
        // finishes before write returns.
        job.groupKeys = &keys;
        job.groupSums = &sums;
        job.costModel = "A";
        const StageContext& context = system->context();
        job.settings = &context.settings;
        Format11Writer writer(context, system->Tables, job);
        return writer.Run();
    }
    std::string part(int n) const { return TestHome::readFile(rated("ACME" + std::to_string(n) + ".txt")); }
    std::vector<std::vector<std::string>> records(int n) const { return format11Records(part(n)); }

    // Expected values are scanned from the table in record order rather than through its index, so
    // they do not share the writer's way of looking up.
    std::string postal(const std::string& key, const std::string& field) const {
        return scanField(table("Postal"), "postal", key, field);
    }
    // Town names come from Uszip by zip_code, while centre and rrdd come from USpostal by postal.
    std::string zip(const std::string& key, const std::string& field) const {
        return field == "city_name" ? scanField(table("Uszip"), "zip_code", key, field)
                                    : scanField(table("USpostal"), "postal", key, field);
    }
};

}  // namespace

// One line per case; each record is checked field by field against what the case names, and
// every field the layout leaves empty must be empty.
TEST_F(Format11, RecordsFieldByField) {
    // Zones come from the installation's service catalogue by abbreviation and market, and only
    // from package services, so each line names a zone that exists.
    const std::string jqtD = zoneOf("JQT", "D"), jqtS = zoneOf("JQT", "S"), jqtI = zoneOf("JQT", "I"),
                      bwqI = zoneOf("BWQ", "I");
    struct Case {
        std::string name, line;
        std::map<int, std::string> expect;
    };
    // M5V9Z9 is not in Postal under its full code, so its town and centre come from the area key
    // M5V***.
    const std::string k1aTown = postal("K1A0B1", "town"), m5vTown = postal("M5V***", "town");
    // Bid columns follow kHeader. In the first case, 25 over 2 pieces gives 12.500 in field 46,
    // column 7 goes to field 51 and column 8 to field 50. Fields 14 and 35 hold 3 when the origin
    // or destination is found and 1 when it is not.
    const std::vector<Case> cases = {
        {"domestic, origin by full code, destination by its area",
         "K1A0B1,M5V9Z9,2,25,," + jqtD + ",12.5,7730145,PKG,\"ACME LTD\",CA,CA,PO1,20261201,40",
         {{14, "3"}, {15, "CA"}, {16, five(postal("K1A0B1", "slic"))}, {17, "K1A0B1"}, {18, k1aTown},
          {20, "0"}, {22, "2"}, {23, "1"}, {24, "0"}, {26, "PO1"}, {27, ""}, {35, "3"}, {36, "CA"},
          {37, five(postal("M5V***", "slic"))}, {38, "M5V9Z9"}, {39, m5vTown}, {40, "00"}, {41, "1"},
          {42, "2"}, {43, "2"}, {44, "2"}, {45, "2"}, {46, "12.500"}, {48, "3"}, {49, "CAD"},
          {50, "7730145"}, {51, "12.5"}, {52, "1"}, {53, ""}, {54, "DOM"}, {55, "JQT"}, {56, "PKG"},
          {57, ""}, {58, "2"}, {62, "1"}, {67, "P/P"}, {75, "1"}}},
        {"origin written with a blank, in quotes", "\"k1a 0b1\",M5V9Z9,1,1,,,,,,,CA,CA",
         {{14, "3"}, {17, "K1A 0B1"}, {18, k1aTown}}},
        {"Canadian destination not in the table keeps its code", "K1A0B1,ZZZ999,1,1,,,,,,,CA,CA",
         {{35, "1"}, {36, "CA"}, {37, "00000"}, {38, "ZZZ999"}, {39, ""}, {54, "DOM"}}},
        {"Canada to the United States", "K1A0B1,90210,1,3,," + jqtS + ",,,PKG,,CA,US",
         {{35, "3"}, {36, "US"}, {37, five(zip("90210", "center"))}, {38, "90210"},
          {39, zip("90210", "city_name")}, {40, two(zip("90210", "rrdd"))}, {54, "TB"}, {55, "JQT"},
          {67, "P/P"}}},
        {"ZIP+4 is sought by its first five characters", "K1A0B1,90210-1234,1,3,,,,,,,CA,US",
         {{35, "3"}, {38, "90210-1234"}, {39, zip("90210", "city_name")}}},
        {"United States destination not in Uszip", "K1A0B1,00000,1,3,,,,,,,CA,US",
         {{35, "1"}, {36, "US"}, {37, "00000"}, {38, ""}, {39, ""}, {40, "00"}, {54, "TB"}}},
        {"a short ZIP matches no longer one", "K1A0B1,902,1,3,,,,,,,CA,US", {{35, "1"}, {38, ""}, {39, ""}}},
        {"United States to Canada", "10001,M5V9Z9,1,3,,,,,,,US,CA",
         {{14, "3"}, {15, "US"}, {16, five(zip("10001", "center"))}, {17, "10001"},
          {18, zip("10001", "city_name")}, {35, "3"}, {36, "CA"}, {54, "TB"}, {67, "F/C"}}},
        {"origin abroad", "SW1A1AA,M5V9Z9,1,3,,,,,,,GB,CA",
         {{14, "1"}, {15, "GB"}, {16, "00000"}, {17, ""}, {18, ""}, {54, "WW"}, {67, "F/C"}}},
        {"empty origin code is not found", ",M5V9Z9,1,3,,,,,,,CA,CA", {{14, "1"}, {16, "00000"}, {17, ""}, {18, ""}}},
        {"package abroad with JQT", "K1A0B1,75008,1,2,," + jqtI + ",,,PKG,,CA,FR",
         {{35, "1"}, {36, "FR"}, {38, "75008"}, {54, "WW"}, {55, "JQT"}, {56, "PKG"}, {57, "NDOC"}}},
        {"package abroad with BWQ", "K1A0B1,75008,1,2,," + bwqI + ",,,PKG,,CA,FR", {{55, "BWQ"}, {57, ""}}},
        {"package from the US abroad with BWQ", "10001,75008,1,2,," + bwqI + ",,,PKG,,US,FR",
         {{54, "TB"}, {55, "BWQ"}, {57, "NDOC"}, {67, "F/C"}}},
        {"a letter is never NDOC", "K1A0B1,75008,1,2,," + jqtI + ",,,LTR,,CA,FR", {{56, "LTR"}, {57, ""}}},
        {"pieces empty", "K1A0B1,M5V9Z9,,12.5,,,,,,,CA,CA", {{22, ""}, {42, "1"}, {44, "1"}, {46, "12.500"}}},
        {"pieces zero", "K1A0B1,M5V9Z9,0,12.5,,,,,,,CA,CA", {{22, "0"}, {42, "1"}, {46, "12.500"}}},
        {"pieces negative", "K1A0B1,M5V9Z9,-2,12.5,,,,,,,CA,CA", {{42, "1"}, {44, "1"}, {46, "12.500"}}},
        {"pieces not a number", "K1A0B1,M5V9Z9,abc,12.5,,,,,,,CA,CA", {{22, "ABC"}, {42, "1"}, {46, "12.500"}}},
        {"weight shared by the pieces", "K1A0B1,M5V9Z9,3,10,,,,,,,CA,CA", {{42, "3"}, {46, "3.333"}}},
        {"weight in exponent form", "K1A0B1,M5V9Z9,2,2.5E3,,,,,,,CA,CA", {{46, "1250.000"}}},
        {"eight significant digits", "K1A0B1,M5V9Z9,1,123456.78912,,,,,,,CA,CA", {{46, "123456.790"}}},
        {"huge weight", "K1A0B1,M5V9Z9,1,1.5E12,,,,,,,CA,CA", {{46, "1.5E12"}}},
        {"quoted comma and doubled quotes pass through", "K1A0B1,M5V9Z9,1,1,,,\"1,5\",\"A \"\"B\"\"\",,,CA,CA",
         {{50, "A \"B\""}, {51, "1,5"}}},
    };
    // The lines go into one bid in case order, so record i belongs to case i.
    std::string body;
    for (const Case& c : cases) body += c.line + "\r\n";
    // Lines that cannot be a shipment are left out: a weight that is no number, too few columns.
    body += "K1A0B1,M5V9Z9,2,heavy,,,,,,,CA,CA\r\nK1A0B1,M5V9Z9\r\n";
    ASSERT_TRUE(write(body));

    // Every field that some case may fill; any other field must stay empty in every record.
    const std::set<int> mayHold = {14, 15, 16, 17, 18, 20, 22, 23, 24, 26, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                                   44, 45, 46, 48, 49, 50, 51, 52, 54, 55, 56, 57, 58, 62, 67, 75};
    auto recs = records(1);
    // The two malformed lines at the end make no record, so the counts match.
    ASSERT_EQ(recs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(recs[i].size(), 84u);
        for (const auto& [field, value] : cases[i].expect) EXPECT_EQ(recs[i][field - 1], value) << "field " << field;
        // Field 75 numbers the records from 1 in bid order.
        EXPECT_EQ(recs[i][74], std::to_string(i + 1));
        for (int f = 1; f <= 84; ++f) {
            if (!mayHold.count(f)) {
                EXPECT_EQ(recs[i][f - 1], "") << "field " << f;
            }
        }
    }
    // The raw text: a town with blanks is quoted, a field without blanks, commas or quotes
    // never is.
    auto lines = crlfLines(part(1));
    // The first line of a part is its FORMAT 11 header, which format11Records skips.
    EXPECT_EQ(lines[0], "FORMAT 11");
    EXPECT_NE(lines[1].find(",\"" + k1aTown + "\","), std::string::npos);
    EXPECT_NE(lines[1].find(",K1A0B1,"), std::string::npos);
    EXPECT_EQ(lines[1].find("\"K1A0B1\""), std::string::npos);
    // The last case's account and charge are quoted again on the way out, with their doubled
    // quotes.
    EXPECT_NE(lines.back().find(",\"A \"\"B\"\"\",\"1,5\","), std::string::npos);
}

TEST_F(Format11, AccentedTownsPassThroughAsWindows1252) {
    // Area B0L of the installation holds an É (0xC9 in Windows-1252).
    const std::string town = postal("B0L***", "town");
    // Guards the installation data this test relies on.
    ASSERT_NE(town.find('\xC9'), std::string::npos);
    ASSERT_TRUE(write("K1A0B1,B0L1A0,1,1,,,,,,,CA,CA\r\n"));
    auto recs = records(1);
    ASSERT_EQ(recs.size(), 1u);
    // Index 38 is field 39, the destination town, compared byte for byte.
    EXPECT_EQ(recs[0][38], town);
    // Read back by Python's csv module over the bytes as Windows-1252.
    home.write("check.py",
               "import csv,sys\n"
               "rows=list(csv.reader(open(sys.argv[1],encoding='cp1252',newline='')))\n"
               "assert rows[0]==['FORMAT 11'],rows[0]\n"
               "assert all(len(r)==84 for r in rows[1:])\n"
               "sys.stdout.buffer.write(rows[1][38].encode('utf-8'))\n");
    // Needs python3 at /usr/bin. The script fails unless the header and the 84-field count hold,
    // then prints field 39 so the test can find the town in UTF-8.
    const std::string cmd = "/usr/bin/python3 " + home.path("check.py") + " " + rated("ACME1.txt") + " > " +
                            home.path("town.txt");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string seen = home.read("town.txt");
    EXPECT_NE(seen.find("H\xC3\x89" "BERT"), std::string::npos) << seen;   // É as UTF-8
}

TEST_F(Format11, PickupVolumeByConsolidation) {
    // Each line ends with a group key and a volume, and field 22 takes its pickup volume by the
    // consolidation rule.
    const std::string body = "K1A0B1,M5V9Z9,2,1,,,,,,,CA,CA,,D1,40\r\n"
                             "K1A0B1,M5V9Z9,3,1,,,,,,,CA,CA,,D2,50\r\n"
                             "K1A0B1,M5V9Z9,4,1,,,,,,,CA,CA,,d1,60\r\n"
                             "K1A0B1,M5V9Z9,5,1,,,,,,,CA,CA,,D3,70\r\n";
    struct Case {
        std::string consolidation;
        std::vector<std::string> volumes;
    };
    // D: the group's sum (D3 is no group key: its pieces); L: column 14; N and none: pieces.
    const Case cases[] = {{"D", {"6", "3", "6", "5"}}, {"L", {"40", "50", "60", "70"}},
                          {"N", {"2", "3", "4", "5"}}, {"", {"2", "3", "4", "5"}}};
    // Key d1 matches D1 and takes its sum of 6, so keys compare without regard to case. Sums pair
    // with keys by position.
    const std::vector<std::string> keys = {"D1", "D2"};
    const std::vector<long long> sums = {6, 3};
    // The same bid is rewritten for each consolidation.
    for (const Case& c : cases) {
        SCOPED_TRACE("consolidation " + c.consolidation);
        ASSERT_TRUE(write(body, c.consolidation, keys, sums));
        auto recs = records(1);
        ASSERT_EQ(recs.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(recs[i][21], c.volumes[i]);
    }
}

// With a maximum of 5, each part holds 4 records, so nine records fill parts of 4, 4 and 1. The
// log counts the header too, giving 5, 5 and 2 lines.
TEST_F(Format11, PartsFollowMaxInput) {
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "K1A0B1,M5V9Z9,1,1,,,,,,,CA,CA\r\n";
    system->VantorMaxInput = 5;
    ASSERT_TRUE(write(nine));
    const std::vector<size_t> sizes = {4, 4, 1};
    int record = 0;
    for (int p = 1; p <= 3; ++p) {
        auto recs = records(p);
        ASSERT_EQ(recs.size(), sizes[p - 1]) << "part " << p;
        for (auto& r : recs) EXPECT_EQ(r[74], std::to_string(++record));
    }
    EXPECT_FALSE(home.exists("TS/Rated/ACME4.txt"));
    auto texts = log();
    std::vector<std::string> created;
    for (auto& t : texts)
        if (t.rfind("Format 11 file Created.", 0) == 0) created.push_back(t);
    EXPECT_EQ(created, (std::vector<std::string>{"Format 11 file Created. 5 lines", "Format 11 file Created. 5 lines",
                                                  "Format 11 file Created. 2 lines"}));
    EXPECT_TRUE(contains(texts, "Creating Format 11 file " + rated("ACME3.txt")));

    // A setting of 1 or less still puts one record in every file.
    for (int max : {1, 0, -3}) {
        SCOPED_TRACE(max);
        system->VantorMaxInput = max;
        // Four columns are enough for a shipment line, unlike the two-column line rejected in
        // RecordsFieldByField.
        ASSERT_TRUE(write("A,B,1,1\r\nC,D,1,1\r\nE,F,1,1\r\n"));
        for (int p = 1; p <= 3; ++p) EXPECT_EQ(records(p).size(), 1u) << "part " << p;
    }
}

TEST_F(Format11, StatusEverySeventhRecordAndEmptyAtTheEnd) {
    std::string body;
    for (int i = 0; i < 15; ++i) body += "K1A0B1,M5V9Z9,1,1,,,,,,,CA,CA\r\n";
    // vantor runs the whole stage. With 10 as the maximum, part 1 holds 9 records, so record 14
    // lands in part 2, and L counts records across parts.
    system->VantorMaxInput = 10;
    system->progress.statuses.clear();
    home.write("TS/Rated/ACME.TXT", kHeader + "\r\n" + body);
    // No cost-model program: the stage still ends with an empty status.
    vantor("ACME.TXT", "N", kNoKeys, kNoSums, "A");
    ASSERT_GE(system->progress.statuses.size(), 2u);
    EXPECT_EQ(system->progress.statuses[0], "Fmt 9 - F:1 L:7");
    EXPECT_EQ(system->progress.statuses[1], "Fmt 9 - F:2 L:14");
    EXPECT_EQ(system->progress.statuses.back(), "");
    EXPECT_GE(system->progress.pumps, 2);
}

// A bid with only its header writes no part, logs no line naming Format 11 and never reaches the
// call.
TEST_F(Format11, HeaderOnlyBidMakesNoFileAndNoRun) {
    home.write("TS/Rated/ACME.TXT", kHeader + "\r\n");
    vantor("ACME.TXT", "N", kNoKeys, kNoSums, "A");
    EXPECT_FALSE(home.exists("TS/Rated/ACME1.txt"));
    auto texts = log();
    EXPECT_TRUE(contains(texts, "Starting VantorTheBid"));
    for (auto& t : texts) {
        EXPECT_EQ(t.find("Format 11"), std::string::npos) << t;
        EXPECT_NE(t, "Preparing to Call Vantor");
    }
    EXPECT_EQ(system->progress.statuses.back(), "");
}

// A missing bid is logged with its full path, and the stage stops before the call while still
// clearing the status.
TEST_F(Format11, MissingBidIsReported) {
    vantor("NONE.TXT", "N", kNoKeys, kNoSums, "A");
    auto texts = log();
    EXPECT_TRUE(contains(texts, "VTTB - ERROR Opening File: " + rated("NONE.TXT") + " !"));
    EXPECT_FALSE(contains(texts, "Preparing to Call Vantor"));
    EXPECT_EQ(system->progress.statuses.back(), "");
}

TEST_F(Format11, PartFilesThatCannotBeCreatedEndTheWritingPhase) {
    // Directories in the way fail the create also for root.
    for (int p = 1; p <= 3; ++p) fs::create_directories(rated("ACME" + std::to_string(p) + ".txt"));
    // Each part number that cannot be created is logged with the system's reason and the next
    // number is tried. After three failures the phase gives up, so ACME4 is never tried and write
    // returns false.
    EXPECT_FALSE(write("K1A0B1,M5V9Z9,1,1,,,,,,,CA,CA\r\n"));
    auto texts = log();
    EXPECT_EQ(count(texts, "Creating Format 11 file " + rated("ACME3.txt")), 1u);
    for (int p = 1; p <= 3; ++p)   // each failed part with its reason
        EXPECT_EQ(count(texts, "VTTB - ERROR Creating Format 11 file " + rated("ACME" + std::to_string(p) + ".txt") +
                                   ": Is a directory !"),
                  1u);
    EXPECT_FALSE(contains(texts, "Creating Format 11 file " + rated("ACME4.txt")));
    bool reported = false;
    for (auto& t : texts)
        if (t.rfind("VTTB - ERROR Cannot create Format 11 files", 0) == 0) reported = true;
    EXPECT_TRUE(reported);

    // One part in the way: the next number takes the lines, none is lost.
    fs::remove(rated("ACME1.txt"));
    // ACME2.txt stays a directory. With a maximum of 2 each part holds one record, so the second
    // record skips to ACME3.txt.
    fs::remove(rated("ACME3.txt"));
    system->VantorMaxInput = 2;
    EXPECT_TRUE(write("K1A0B1,A,1,1\r\nK1A0B1,B,1,1\r\n"));
    EXPECT_EQ(records(1).size(), 1u);
    ASSERT_EQ(records(3).size(), 1u);
    // Index 37 is field 38, the destination code as written.
    EXPECT_EQ(records(3)[0][37], "B");
}

// Without Uszip, United States destinations count as not found, and the open error is logged once
// for both records.
TEST_F(Format11, MissingPostalTableCountsAsNotFound) {
    for (const char* ext : {".dbf", ".cdx"}) fs::remove(table(std::string("Uszip") + ext));
    ASSERT_TRUE(write("K1A0B1,90210,1,1,,,,,,,CA,US\r\nK1A0B1,10001,1,1,,,,,,,CA,US\r\n"));
    auto recs = records(1);
    ASSERT_EQ(recs.size(), 2u);
    for (auto& r : recs) {
        EXPECT_EQ(r[34], "1");
        EXPECT_EQ(r[37], "");
        EXPECT_EQ(r[13], "3");   // the Canadian origin is still found
    }
    EXPECT_EQ(count(log(), "ERROR opening " + table("Uszip") + " !"), 1u);
}

// The Canadian lookup's three keys, in order, over a small table of our own.
TEST(PostalLookup, CanadianKeysInOrderAndWholeKeysOnly) {
    // Builds a Postal table of three records indexed on postal. t goes out of scope at the block's
    // end, before the lookup opens the table.
    testsupport::TestHome home;
    const std::vector<tables::FieldDef> fields = {{"postal", 'C', 6, 0}, {"slic", 'C', 5, 0}, {"town", 'C', 40, 0}};
    ASSERT_TRUE(tables::Table::create(home.path("Postal.dbf"), fields));
    {
        auto t = tables::Table::open(home.path("Postal.dbf"));
        const std::vector<std::vector<std::string>> rows = {
            {"K1A0B1", "11111", "FULL"}, {"K1A***", "22222", "AREA"}, {"H2X1Y0", "33333", "FIVE"}};
        for (auto& row : rows) {
            t->appendStart();
            for (int f = 0; f < 3; ++f) t->field(f)->assign(row[static_cast<size_t>(f)]);
            t->append();
        }
        const TagInfo tags[] = {{"postal", "postal", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        ASSERT_EQ(t->buildTags(tags, true, home.path("Postal.cdx")), 0);
        t->flush();
    }
    DataHandle data = OpenData();
    TMessLog log(home.path("lookup.log"), false, false, false, true);
    {
        // postal lives in an inner block, so it is destroyed before CloseData.
        costmodel::PostalTables postal(data, home.dir() + "/", log);
        struct Case {
            std::string code;
            bool found;
            std::string town;
        };
        const Case cases[] = {
            {"K1A0B1", true, "FULL"},   // first key
            {"K1A9Z9", true, "AREA"},   // second key: K1A***
            {"H2X1Y4", true, "FIVE"},   // third key: H2X1Y + 0
            {"K1A", true, "AREA"},      // K1AK1A, then K1A***
            {"H2X", false, ""},         // H2XH2X, H2X***, H2X0: no whole key
            {"", false, ""},            // an empty code matches nothing
            {"Z9Z9Z9", false, ""},
        };
        // The second round is answered from the keys remembered in the first.
        for (int round = 0; round < 2; ++round) {
            for (const Case& c : cases) {
                // A found entry is a pair whose second member is the town.
                const costmodel::PostalTables::Found* found = postal.Canada(c.code);
                EXPECT_EQ(found != nullptr, c.found) << c.code << " round " << round;
                if (found) {
                    EXPECT_EQ(found->second, c.town) << c.code << " round " << round;
                }
            }
        }
        // Both codes resolve to K1A***, and the equal pointers show one remembered entry per
        // record rather than per code.
        EXPECT_EQ(postal.Canada("K1A9Z9"), postal.Canada("K1A"));   // one record, one entry
    }
    CloseData(data);
}

// Below 10000 the text equals the %.3f form, even where rounding reaches 10000.000.
TEST(WeightPerPiece, ThreeDecimalsEightDigitsOrExponent) {
    // Below 10000: printf's own rounding of three decimals, ties included.
    for (double v : {0.0, 12.5, 3.3333333, 0.0005, 1.0005, 2.0005, 0.0015, 2.675, 1234.5675, 9998.9995,
                     -7.25, 1e-9, 9999.9996}) {
        char expect[64];
        std::snprintf(expect, sizeof expect, "%.3f", v);
        EXPECT_EQ(costmodel::WeightPerPiece(v), expect) << v;
    }
    // From 10000 on, the value is cut to eight significant digits and shown with three decimals,
    // so 12345.6789 gives 12345.679. Once rounding reaches 1E8, the exponent form is used with at
    // most eight significant digits and no trailing zeros: 99999999.6 gives 1E8 and 123456789
    // gives 1.2345679E8. -0.0001 gives 0.000 without a sign.
    const std::pair<double, const char*> cases[] = {
        {-0.0001, "0.000"},           {12345.6789, "12345.679"},    {123456.78912, "123456.790"},
        {99999999.4, "99999999.000"}, {99999999.6, "1E8"},          {123456789.0, "1.2345679E8"},
        {1.5e12, "1.5E12"},           {-2.5e10, "-2.5E10"},
    };
    for (auto& [v, text] : cases) EXPECT_EQ(costmodel::WeightPerPiece(v), text) << v;

    fmt_settings::FormatSettings comma;
    comma.decimalSeparator = ',';
    // The decimal separator setting applies to both forms, and the defaults are restored so later
    // tests start from them.
    fmt_settings::set(comma);
    EXPECT_EQ(costmodel::WeightPerPiece(12.5), "12,500");
    EXPECT_EQ(costmodel::WeightPerPiece(123456.78912), "123456,790");
    EXPECT_EQ(costmodel::WeightPerPiece(1.5e12), "1,5E12");
    fmt_settings::set(fmt_settings::FormatSettings{});
}
