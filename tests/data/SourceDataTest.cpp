// Reading the public source data: splitting, code page, repair of damaged rows, centres.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "data/mkdata/ResultLayout.h"
#include "data/mkdata/SourceData.h"

namespace {

TEST(SourceData, SplitsCsvRecords) {
    struct Case { const char* line; std::vector<std::string> fields; };
    const Case cases[] = {
        {"A0A,Ferryland,Newfoundland and Labrador,47.0,-52.9",
         {"A0A", "Ferryland", "Newfoundland and Labrador", "47.0", "-52.9"}},
        {"BQ,\"Bonaire, Sint Eustatius and Saba\"", {"BQ", "Bonaire, Sint Eustatius and Saba"}},
        {"X,\"say \"\"hi\"\"\",", {"X", "say \"hi\"", ""}},
        {"a,,b\r", {"a", "", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(mkdata::SplitCsvRecord(c.line), c.fields) << c.line;
}

TEST(SourceData, ConvertsUtf8ToUpperCaseWindows1252) {
    struct Case { const char* utf8; const char* cp1252; };
    const Case cases[] = {
        {"Saint-\xC3\x89mile", "SAINT-\xC9MILE"},                 // É stays É
        {"Montr\xC3\xA9""al", "MONTR\xC9""AL"},                   // é -> É
        {"C\xC3\xB4te-nord", "C\xD4TE-NORD"},                     // ô -> Ô
        {"\xC5\x93uvre \xE2\x82\xAC", "\x8C""UVRE \x80"},         // œ -> Œ, € -> 0x80
        {"\xC3\xBF", "\x9F"},                                     // ÿ -> Ÿ
        {"T\xC3\xBCrkiye \xE4\xB8\xAD", "T\xDCRKIYE ?"},          // CJK has no code point
        {"bad \xC3", "BAD ?"},                                    // cut sequence
    };
    for (const Case& c : cases)
        EXPECT_EQ(mkdata::UpperCp1252(mkdata::Utf8ToCp1252(c.utf8)), c.cp1252) << c.utf8;
    EXPECT_EQ(mkdata::Utf8ToCp1252("Qu\xC3\xA9""bec"), "Qu\xE9""bec");
}

TEST(SourceData, DistanceBandsOfTenMiles) {
    struct Case { double miles; const char* band; };
    const Case cases[] = {{0, "00"}, {9.9, "00"}, {10, "01"}, {123.4, "12"}, {989.9, "98"},
                          {990, "99"}, {4000, "99"}};
    for (const Case& c : cases) EXPECT_EQ(mkdata::DistanceBand(c.miles), c.band) << c.miles;
    // Montreal to Toronto, about 313 miles in a straight line.
    EXPECT_NEAR(mkdata::DistanceMiles(45.5017, -73.5673, 43.6532, -79.3832), 313, 5);
}

class MiniSources : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tsbids-sources-XXXXXX";
        dir_ = std::string(mkdtemp(tmpl)) + "/";
        Write("terminals.csv",
              "number,name,country,region,latitude,longitude\n"
              "30110,Ottawa,CA,ON,45.4215,-75.6972\n"
              "30610,Windsor,CA,ON,42.3149,-83.0364\n"
              "20210,Montr\xC3\xA9""al,CA,QC,45.5017,-73.5673\n"
              "80210,Detroit,US,MI,42.3314,-83.0458\n"
              "80120,New York,US,NY,40.7128,-74.0060\n");
        // K0C lost its province to a comma in its name: columns shifted, longitude lost.
        Write("ca_fsa.csv",
              "fsa,city,province,latitude,longitude\n"
              "K0A,Ottawa Valley,Ontario,45.2,-75.9\n"
              "K0B,Prescott,Ontario,45.4,-74.8\n"
              "K0C,Stormont,Dundas and Glengarry United Counties (Alexandria),,45.2228\n"
              "N9A,Windsor Central,Ontario,42.3320,-83.0460\n"   // at the Detroit hub
              "H2X,Montr\xC3\xA9""al Centre,Quebec,45.51,-73.57\n"
              // accented letters lost upstream (U+FFFD)
              "H3E,L'\xEF\xBF\xBDle-des-soeurs,Quebec,45.46,-73.54\n"
              "G0P,Centre-du- Qu\xEF\xBF\xBD""bec-est (saint-val\xEF\xBF\xBDre),Quebec,45.86,-71.65\n"
              "G0X,Mauricie (\xEF\xBF\xBD),Quebec,46.5,-72.7\n");
        Write("us_zip.csv",
              "zip,city,state,latitude,longitude\n"
              "48226,Detroit,MI,42.3150,-83.0365\n"   // at the Windsor terminal
              "10001,New York,NY,40.75,-73.99\n"
              "12345,Schenectady,NY,42.81,-73.94\n");
        Write("countries.csv", "code,name\nCA,Canada\nCI,C\xC3\xB4te d'Ivoire\nBQ,\"Bonaire, Saba\"\n");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + name, std::ios::binary) << text;
    }
    std::string dir_;
};

TEST_F(MiniSources, GivesEveryAreaAndZipTheNearestTerminalOfItsCountry) {
    mkdata::SourceData data = mkdata::LoadSourceData(dir_);
    ASSERT_EQ(data.areas.size(), 8u);
    ASSERT_EQ(data.zips.size(), 3u);
    EXPECT_EQ(data.terminals[2].name, "MONTR\xC9""AL");

    // An area across the river from Detroit is served from Windsor, a zip across the river
    // from Windsor from Detroit: the nearest terminal of the same country.
    EXPECT_EQ(data.areas[3].slic, "30610");
    EXPECT_EQ(data.areas[4].slic, "20210");
    EXPECT_EQ(data.areas[4].town, "MONTR\xC9""AL CENTRE");
    EXPECT_EQ(data.areas[0].slic, "30110");
    EXPECT_EQ(data.zips[0].center, "80210");
    EXPECT_EQ(data.zips[0].rrdd, "00");
    EXPECT_EQ(data.zips[1].center, "80120");
    // Schenectady is about 140 miles from the New York hub.
    EXPECT_EQ(data.zips[2].center, "80120");
    EXPECT_EQ(data.zips[2].rrdd, "14");

    EXPECT_EQ(data.countries[1].name, "C\xF4te d'Ivoire");   // as in the source, not upper case
    EXPECT_EQ(data.countries[2].name, "Bonaire, Saba");
}

TEST_F(MiniSources, RepairsAnAreaWhoseColumnsShifted) {
    mkdata::SourceData data = mkdata::LoadSourceData(dir_);
    const mkdata::Area& k0c = data.areas[2];
    EXPECT_EQ(k0c.fsa, "K0C");
    EXPECT_EQ(k0c.town, "STORMONT, DUNDAS AND GLENGARRY UNITED COUNTIES (ALEXANDRIA)");
    EXPECT_EQ(k0c.province, "ON");
    EXPECT_DOUBLE_EQ(k0c.latitude, 45.2228);
    EXPECT_DOUBLE_EQ(k0c.longitude, (-75.9 + -74.8) / 2);   // mean of K0A and K0B
    EXPECT_EQ(k0c.slic, "30110");
}

TEST_F(MiniSources, RestoresLostAccentedLetters) {
    mkdata::SourceData data = mkdata::LoadSourceData(dir_);
    ASSERT_EQ(data.areas.size(), 8u);
    EXPECT_EQ(data.areas[5].town, "L'\xCELE-DES-SOEURS");
    EXPECT_EQ(data.areas[6].town, "CENTRE-DU- QU\xC9""BEC-EST (SAINT-VAL\xC8RE)");
    EXPECT_EQ(data.areas[7].town, "MAURICIE (?)") << "a letter no word tells stays unknown";
}

TEST_F(MiniSources, RefusesMissingOrMalformedFiles) {
    Write("terminals.csv", "number,name,country,region,latitude,longitude\n301,Ottawa,CA,ON,x,y\n");
    EXPECT_THROW(mkdata::LoadSourceData(dir_), std::runtime_error);
    std::filesystem::remove(dir_ + "terminals.csv");
    EXPECT_THROW(mkdata::LoadSourceData(dir_), std::runtime_error);
}

TEST(SourceData, ProvinceOfAnArea) {
    struct Case { const char* fsa; const char* province; };
    const Case cases[] = {{"A1B", "NL"}, {"B3J", "NS"}, {"C1A", "PE"}, {"E1H", "NB"}, {"G3E", "QC"},
                          {"H2X", "QC"}, {"J0L", "QC"}, {"K0C", "ON"}, {"P0M", "ON"}, {"R2R", "MB"},
                          {"S4P", "SK"}, {"T2C", "AB"}, {"V6V", "BC"}, {"X0A", "NU"}, {"X1A", "NT"},
                          {"Y1A", "YT"}, {"Z9Z", ""}};
    for (const Case& c : cases) EXPECT_EQ(mkdata::ProvinceOfFsa(c.fsa), c.province) << c.fsa;
}

TEST(ResultLayout, WorkbookHeaderIsTheGroupTableOrder) {
    std::vector<mkdata::FieldSpec> group = mkdata::GroupTemplateFields();
    ASSERT_GE(group.size(), mkdata::kResultWorkbookHeader.size());
    for (size_t i = 0; i < mkdata::kResultWorkbookHeader.size(); ++i)
        EXPECT_EQ(group[i].name, mkdata::kResultWorkbookHeader[i]) << i;
    EXPECT_EQ(std::string(group[3].name), "products");
    EXPECT_EQ(std::string(group[4].name), "zone");
}

}  // namespace
