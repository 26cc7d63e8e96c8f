// The lookups over the services list and the country lists, scanned and indexed, and the
// reference tables that fill them at start-up.
#include <random>

#include "util/CommaText.h"
#include "rating/Lookups.h"
#include "rating/RatingFixture.h"
#include "tables/Tag.h"

namespace {

using ratingtest::svc;

// Overlapping ranges, a 4-character abbreviation, a record with svc_code 0, one without market.
std::vector<TServiceRec> sampleServices() {
    return {
        svc(1, 9, "JQT", 100, 1, "XQ Express", false, "D"),
        svc(1, 9, "JQT", 101, 2, "Sunup XQ Express", false, "D"),
        svc(5, 12, "LTRX", 150, 7, "Letter Express", true, "D"),
        svc(10, 19, "JQT", 0, 9, "Zero code", false, "S"),
        svc(10, 19, "JQT", 200, 1, "XQ Express TB", false, "S"),
        svc(20, 29, "GRV", 300, 5, "Ground Saver", false, ""),
        svc(8, 11, "HTK", 400, 3, "Two-Day", true, "I"),
        svc(8, 11, "HTK", 401, 4, "Two-Day later", true, "I"),
    };
}

// Every lookup case runs on a system whose lists are scanned and on one whose are indexed.
class Lookups : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        system.Services = sampleServices();
        system.CountryCodes = {"CA", "FR", "Ca", "US", "fr"};
        system.CountryNames = {"Canada", "France", "Other Canada", "United States", "Other France"};
        if (GetParam()) {
            rating::IndexServices(system);
            rating::IndexCountries(system);
        }
    }
    rating::RatingTables system;
};

TEST_P(Lookups, ZoneServiceTakesTheFirstRecordOfTheZoneAndLetterFlag) {
    struct Case { int zone; bool letter; bool abbr; const char* want; };
    const Case cases[] = {
        {7, false, true, "JQT"},           {7, false, false, "XQ Express"},
        {7, true, true, "LTRX"},           {9, true, false, "Letter Express"},
        {11, true, true, "LTRX"},          {12, false, true, "JQT"},
        {15, true, true, ""},              {15, false, false, "Zero code"},
        {0, false, true, ""},              {-3, false, true, ""},
        {25, false, false, "Ground Saver"}, {29, true, true, ""},
        {30, false, true, ""},             {2000000000, false, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rating::GetZoneService(system, c.zone, c.letter, c.abbr), c.want)
            << "zone " << c.zone << " letter " << c.letter;
}

TEST_P(Lookups, LineServiceMatchesTheZoneOnly) {
    struct Case { const char* line; const char* abbr; const char* code; const char* cls; bool letter; };
    const Case cases[] = {
        {"A,B,1,1,,11,,,LTR,S,CA,US", "LTRX", "150", "S", true},
        {"A,B,1,1,,3,,,PKG,S,CA,CA", "JQT", "100", "D", false},
        {"A,B,1,1,,15,,,ltr,S,CA,fr", "JQT", "0", "I", true},   // fields read upper-cased
        {"A,B,1,1,,abc,,,,S,CA,US", "", "", "S", false},
        {"A,B,1,1,,99999999999,,,,S,CA,US", "", "", "S", false},
        {"A,B,1,1,,24", "GRV", "300", "I", false},
    };
    for (const Case& c : cases) {
        std::string abbr = "x", code = "x", cls;
        bool letter = false;
        rating::GetLineService(system, SplitCommaText(c.line), abbr, code, cls, letter);
        EXPECT_EQ(abbr, c.abbr) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
        EXPECT_EQ(cls, c.cls) << c.line;
        EXPECT_EQ(letter, c.letter) << c.line;
    }
}

TEST_P(Lookups, ServiceCodeByAbbreviationMarketAndEarlyMorning) {
    struct Case { const char* code; const char* cls; int want; int level; };
    const Case cases[] = {
        {"JQT", "D", 100, 1},  {"JQTW", "D", 101, 2}, {"JQTX", "D", 100, 1},
        {"JQT", "S", 200, 1},  // the record with svc_code 0 is passed over
        {"JQTW", "S", 0, -1},  {"JQT", "I", 0, -1},   {"JQ", "D", 0, -1},
        {"", "D", 0, -1},      {"jqt", "D", 0, -1},   {"JQT", "DS", 0, -1},
        {"JQT", "", 0, -1},    {"GRV", "D", 0, -1},   {"GRV", "", 0, -1},   // no market
        {"HTK", "I", 400, 3},  {"HTKZ", "I", 400, 3}, {"LTRX", "D", 0, -1},  // abbreviation of 4
    };
    for (const Case& c : cases) {
        int level = -1;
        EXPECT_EQ(rating::FindServiceCode(system, c.code, c.cls, level), c.want) << c.code << " " << c.cls;
        EXPECT_EQ(level, c.level) << c.code << " " << c.cls;
    }
}

TEST_P(Lookups, CountryNameWithoutRegardToCaseFirstEntryWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"CA", "Canada"}, {"ca", "Canada"}, {"cA", "Canada"}, {"fr", "France"},
        {"US", "United States"}, {"", ""}, {"ZZ", ""}, {"C", ""}, {"CAN", ""},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(rating::GetCountryName(system, code), name) << code;
}

INSTANTIATE_TEST_SUITE_P(ScannedAndIndexed, Lookups, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Indexed" : "Scanned"; });

TEST(DestinationClassRule, CanadaUnitedStatesAndTheRest) {
    EXPECT_EQ(DestinationClass("CA"), "D");
    EXPECT_EQ(DestinationClass("US"), "S");
    EXPECT_EQ(DestinationClass("FR"), "I");
    EXPECT_EQ(DestinationClass(""), "I");
    EXPECT_EQ(DestinationClass("USA"), "I");
}

// The indexes must give the answers of the scan on any list, overlaps and gaps included.
TEST(LookupIndex, AgreesWithTheScanOnRandomLists) {
    std::mt19937 rng(20120301);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* abbrs[] = {"JQT", "JQTW", "HTK", "BW", "GRV", "KPL", "JQ", ""};
    const char* names[] = {"XQ Express", "Sunup XQ Express", "Ground", "Early Sunup XQ"};
    const char* markets[] = {"D", "S", "I", ""};
    const char* classes[] = {"D", "S", "I", "", "X"};
    for (int round = 0; round < 50; ++round) {
        rating::RatingTables scanned, indexed;
        const int n = pick(0, 30);
        for (int i = 0; i < n; ++i) {
            const int s = pick(-5, 40);
            scanned.Services.push_back(svc(s, s + pick(-2, 15), abbrs[pick(0, 7)], pick(0, 3) * 100,
                                           pick(1, 9), names[pick(0, 3)], pick(0, 1) == 1,
                                           markets[pick(0, 3)]));
        }
        indexed.Services = scanned.Services;
        rating::IndexServices(indexed);
        for (int zone = -8; zone <= 60; ++zone)
            for (bool letter : {false, true})
                for (bool abbr : {false, true})
                    ASSERT_EQ(rating::GetZoneService(indexed, zone, letter, abbr),
                              rating::GetZoneService(scanned, zone, letter, abbr));
        for (const char* code : {"JQT", "JQTW", "JQTX", "HTK", "BW", "BWQ", "GRVZ", "KPLZ", "JQ", ""})
            for (const char* cls : classes) {
                int l1 = -1, l2 = -1;
                ASSERT_EQ(rating::FindServiceCode(indexed, code, cls, l1), rating::FindServiceCode(scanned, code, cls, l2));
                ASSERT_EQ(l1, l2);
            }
    }
}

TEST(LookupIndex, ListsChangedAfterIndexingAreScanned) {
    rating::RatingTables system;
    system.Services = sampleServices();
    system.CountryCodes = {"CA"};
    system.CountryNames = {"Canada"};
    rating::IndexServices(system);
    rating::IndexCountries(system);
    system.Services.insert(system.Services.begin(), svc(1, 99, "NEW", 900, 9, "New", false, "D"));
    system.CountryCodes.insert(system.CountryCodes.begin(), "CA");
    system.CountryNames.insert(system.CountryNames.begin(), "Kanada");
    int level = 0;
    EXPECT_EQ(rating::GetZoneService(system, 7, false, true), "NEW");
    EXPECT_EQ(rating::FindServiceCode(system, "NEW", "D", level), 900);
    EXPECT_EQ(rating::GetCountryName(system, "ca"), "Kanada");
}

// ---- the tables read at start-up

using ReferenceTables = ratingtest::RatingFixture;

const std::vector<tables::FieldDef> kServiceFields = {
    {"szone", 'N', 4, 0},     {"ezone", 'N', 4, 0},     {"svc_abbr", 'C', 8, 0},
    {"svc_code", 'N', 6, 0},  {"svc_level", 'N', 3, 0}, {"service", 'C', 40, 0},
    {"letter", 'L', 1, 0},    {"market", 'C', 2, 0},
};

TEST_F(ReferenceTables, ServicesAreReadInRecordOrderSkippingZoneZeroAndCut) {
    ratingtest::writeTable(home.path("Data/TSServices.dbf"), kServiceFields,
                           {{"5", "9", "JQT", "100", "1", "XQ Express", "F", "D"},
                            {"0", "9", "SKIP", "999", "9", "Never", "T", "D"},
                            {"1", "4", "ABCDEFG", "0", "2", std::string(40, 'n'), "T", ""},
                            {"10", "19", "HTK", "110", "3", "Two-Day", "F", "SX"}});
    system->Tables.Services = {svc(1, 1, "OLD", 1, 1, "Old", false, "D")};
    rating::LoadServices(system->Data, system->DataDir, system->Tables);
    ASSERT_EQ(system->Tables.Services.size(), 3u);
    const TServiceRec& a = system->Tables.Services[0];
    EXPECT_EQ(a.szone, 5);
    EXPECT_EQ(a.ezone, 9);
    EXPECT_EQ(a.svc_abbr, "JQT");
    EXPECT_EQ(a.svc_code, 100);
    EXPECT_EQ(a.svc_level, 1);
    EXPECT_EQ(a.service, "XQ Express");
    EXPECT_FALSE(a.letter);
    EXPECT_EQ(a.market, "D");
    EXPECT_EQ(system->Tables.Services[1].svc_abbr, "ABCDE");
    EXPECT_EQ(system->Tables.Services[1].service, std::string(36, 'n'));
    EXPECT_TRUE(system->Tables.Services[1].letter);
    EXPECT_EQ(system->Tables.Services[1].market, "");
    EXPECT_EQ(system->Tables.Services[2].market, "S");
    int level = 0;
    EXPECT_EQ(rating::FindServiceCode(system->Tables, "HTK", "S", level), 110);   // through the index
    EXPECT_EQ(rating::GetZoneService(system->Tables, 3, true, false), std::string(36, 'n'));
}

TEST_F(ReferenceTables, CountriesAreReadInCodeOrder) {
    const std::string path = home.path("Data/Country.dbf");
    ratingtest::writeTable(path, {{"code", 'C', 2, 0}, {"name", 'C', 30, 0}},
                           {{"US", "United States"}, {"CA", "Canada"}, {"FR", "France"}});
    static const TagInfo tags[] = {{"CODE", "code", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CreateIndex(system->Data, home.path("Data/Country"), tags), 0);
    rating::LoadCountries(system->Data, system->DataDir, system->Tables);
    EXPECT_EQ(system->Tables.CountryCodes, (std::vector<std::string>{"CA", "FR", "US"}));
    EXPECT_EQ(system->Tables.CountryNames, (std::vector<std::string>{"Canada", "France", "United States"}));
    EXPECT_EQ(rating::GetCountryName(system->Tables, "us"), "United States");
}

TEST_F(ReferenceTables, MissingTablesGiveALogLineAndEmptyLists) {
    system->Tables.Services = {svc(1, 1, "OLD", 1, 1, "Old", false, "D")};
    rating::LoadServices(system->Data, system->DataDir, system->Tables);
    rating::LoadCountries(system->Data, system->DataDir, system->Tables);
    EXPECT_TRUE(system->Tables.Services.empty());
    EXPECT_TRUE(system->Tables.CountryCodes.empty());
    EXPECT_TRUE(system->Tables.CountryNames.empty());
    EXPECT_EQ(rating::GetZoneService(system->Tables, 1, false, true), "");
    EXPECT_EQ(rating::GetCountryName(system->Tables, "CA"), "");
    const auto texts = logTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "ERROR opening " + home.path("Data/TSServices") + " !"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "ERROR opening " + home.path("Data/Country") + " !"),
              texts.end());
}

TEST_F(ReferenceTables, PostalIndexIsCreatedOrCompleted) {
    const std::string dbf = home.path("Data/USpostal.dbf");
    ratingtest::writeTable(dbf, {{"postal", 'C', 5, 0}, {"city", 'C', 20, 0}},
                           {{"10001", "New York"}, {"02134", "Boston"}});
    // No index file: it is created with the ZIP tag.
    rating::CheckPostalIndex(system->Data, system->DataDir);
    {
        auto t = tables::Table::open(dbf);
        ASSERT_TRUE(t);
        ASSERT_NE(t->tag("ZIP"), nullptr);
        t->selectTag("ZIP");
        EXPECT_EQ(t->seek("02134"), 0);
    }
    // An index file, spelt in another case, with another tag only: the ZIP tag is added.
    std::filesystem::remove(home.path("Data/USpostal.cdx"));
    static const TagInfo city[] = {{"CITY", "city", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(CreateIndex(system->Data, home.path("Data/USpostal"), city), 0);
    std::filesystem::rename(home.path("Data/USpostal.cdx"), home.path("Data/uspostal.CDX"));
    rating::CheckPostalIndex(system->Data, system->DataDir);
    auto t = tables::Table::open(dbf);
    ASSERT_TRUE(t);
    EXPECT_NE(t->tag("CITY"), nullptr);
    EXPECT_NE(t->tag("ZIP"), nullptr);
}

}  // namespace
