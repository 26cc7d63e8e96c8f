// Bid line rating against the recording library, over small services and country lists.
#include <cmath>
#include <random>

#include "util/CommaText.h"
#include "util/TextUtil.h"
#include "bid/RateLine.h"
#include "rating/RatingFixture.h"
#include "rating/RatingSequence.h"

namespace {

using ratingtest::svc;

using Calls = std::vector<std::string>;

class RateLineTest : public ratingtest::RatingFixture {
protected:
    void SetUp() override {
        RatingFixture::SetUp();
        system->Tables.Services = {
            svc(1, 9, "JQT", 100, 1, "XQ Express", false, "D"),
            svc(1, 9, "JQT", 101, 2, "Sunup XQ Express", false, "D"),
            svc(5, 9, "ENV", 110, 3, "XQ Letter", true, "D"),
            svc(1, 9, "JQT", 200, 4, "XQ Express", false, "S"),
            svc(1, 9, "GRV", 300, 5, "Ground Saver", false, "D"),
        };
        system->Tables.CountryCodes = {"CA", "FR", "US"};
        system->Tables.CountryNames = {"Canada", "France", "United States"};
        rating::IndexServices(system->Tables);
        rating::IndexCountries(system->Tables);
        ASSERT_TRUE(loadEngine(RECORDER_LIB));
        rec = std::make_unique<ratingtest::Recorder>(RECORDER_LIB);
    }
    // Origin, destination, pieces, weight, service, zone, charge, -, type, shipper, countries.
    std::vector<std::string> line(const std::string& text) { return SplitCommaText(text); }
    std::unique_ptr<ratingtest::Recorder> rec;
};

TEST_F(RateLineTest, ThreePackagesOfTenIntoCanadaFillZoneAndCharge) {
    auto fields = line("m5v3l9,K1A0B1,3,30,JQT,,,x,BOX,ACME,CA,CA,y,20120301,4");
    RateLine(system->Tables, system->RatingHandle, fields);
    EXPECT_EQ(rec->calls(), (Calls{
        "NewSource 77 M5V3L9", "GetCdnProv K1A0B1", "GetCdnCity K1A0B1",
        "NewShipment 77 K1A0B1|C-K1A0B1|P-K1A0B1|CA|Canada", "SetShipPkgDetails 77 1 P/P",
        "AddPackage 77 10", "AddPackage 77 10", "AddPackage 77 10", "Calculate 77",
        "GetShipmentCharges 77", "GetShipmentZone 77 1", "EasyZone 100 5 CA", "ClearPackages 77"}));
    EXPECT_EQ(fields, line("m5v3l9,K1A0B1,3,30,JQT,105,12.5,x,BOX,ACME,CA,CA,y,20120301,4"));
}

TEST_F(RateLineTest, PackageCountAndWeightPerPackage) {
    struct Case { const char* pieces; const char* weight; Calls packages; };
    const Case cases[] = {
        {"0", "30", {"AddPackage 77 30"}},
        {"", "30", {"AddPackage 77 30"}},
        {"abc", "7.5", {"AddPackage 77 7.5"}},
        {"-2", "30", {"AddPackage 77 30"}},
        {"99999999999", "30", {"AddPackage 77 30"}},   // beyond a 32-bit whole number
        {"2", "x", {"AddPackage 77 0", "AddPackage 77 0"}},
        {"4", "10", {"AddPackage 77 2.5", "AddPackage 77 2.5", "AddPackage 77 2.5", "AddPackage 77 2.5"}},
    };
    for (const Case& c : cases) {
        rec->reset();
        auto fields = line(std::string("A1A1A1,K1A0B1,\"") + c.pieces + "\"," + c.weight + ",JQT,,,,,S,CA,CA");
        RateLine(system->Tables, system->RatingHandle, fields);
        Calls adds;
        for (const auto& call : rec->calls())
            if (call.rfind("AddPackage", 0) == 0) adds.push_back(call);
        EXPECT_EQ(adds, c.packages) << c.pieces << " " << c.weight;
        EXPECT_EQ(rec->calls().back(), "ClearPackages 77");
    }
}

TEST_F(RateLineTest, LetterTakesItsServiceFromTheZoneAndAddsNoPackages) {
    auto fields = line("A1A1A1,K1A0B1,1,0.5,,7,,,LTR,S,CA,CA");
    RateLine(system->Tables, system->RatingHandle, fields);
    EXPECT_EQ(rec->calls(), (Calls{
        "NewSource 77 A1A1A1", "GetCdnProv K1A0B1", "GetCdnCity K1A0B1",
        "NewShipment 77 K1A0B1|C-K1A0B1|P-K1A0B1|CA|Canada", "SetShipENVDetails 77 3 P/P",
        "Calculate 77", "GetShipmentCharges 77", "GetShipmentZone 77 3", "EasyZone 110 5 CA"}));
    EXPECT_EQ(fields[4], "ENV");
    EXPECT_EQ(fields[5], "7");    // filled columns stay as they are
    EXPECT_EQ(fields[6], "12.5");
}

TEST_F(RateLineTest, ShortCanadianCodeIsCompletedForTheEngineOnly) {
    auto fields = line("A1A1A1,K1A,1,5,JQT,,,,,S,CA,CA");
    RateLine(system->Tables, system->RatingHandle, fields);
    const Calls calls = rec->calls();
    EXPECT_EQ(calls[1], "GetCdnProv K1A1A1");
    EXPECT_EQ(calls[2], "GetCdnCity K1A1A1");
    EXPECT_EQ(calls[3], "NewShipment 77 K1A1A1|C-K1A1A1|P-K1A1A1|CA|Canada");
    EXPECT_EQ(fields[1], "K1A");
}

TEST_F(RateLineTest, DestinationCountriesChooseTheLookupsAndTheMarket) {
    struct Case { const char* line; Calls head; const char* easyZone; };
    const Case cases[] = {
        {"A1A1A1,10001,1,5,JQT,,,,,S,CA,us",
         {"NewSource 77 A1A1A1", "GetUSState 10001", "GetUSCity 10001",
          "NewShipment 77 10001|U-10001|S-10001|US|United States", "SetShipPkgDetails 77 4 P/P"},
         "EasyZone 200 5 US"},
        // A country of the table but not of a market with the service: level and code 0.
        {"A1A1A1,75001,1,5,JQT,,,,,S,CA,FR",
         {"NewSource 77 A1A1A1", "NewShipment 77 75001|||FR|France", "SetShipPkgDetails 77 0 P/P"},
         "EasyZone 0 5 FR"},
        // The early-morning service and a single-rate service.
        {"A1A1A1,K1A0B1,1,5,JQTW,,,,,S,CA,CA",
         {"NewSource 77 A1A1A1", "GetCdnProv K1A0B1", "GetCdnCity K1A0B1",
          "NewShipment 77 K1A0B1|C-K1A0B1|P-K1A0B1|CA|Canada", "SetShipPkgDetails 77 2 P/P"},
         "EasyZone 101 5 CA"},
        {"A1A1A1,K1A0B1,1,5,GRVZ,,,,,S,CA,CA",
         {"NewSource 77 A1A1A1", "SetSingleRateOn 77", "GetCdnProv K1A0B1", "GetCdnCity K1A0B1",
          "NewShipment 77 K1A0B1|C-K1A0B1|P-K1A0B1|CA|Canada", "SetShipPkgDetails 77 5 P/P"},
         "EasyZone 300 5 CA"},
    };
    for (const Case& c : cases) {
        rec->reset();
        auto fields = line(c.line);
        RateLine(system->Tables, system->RatingHandle, fields);
        const Calls calls = rec->calls();
        ASSERT_GE(calls.size(), c.head.size()) << c.line;
        EXPECT_EQ(Calls(calls.begin(), calls.begin() + static_cast<long>(c.head.size())), c.head) << c.line;
        EXPECT_EQ(calls[calls.size() - 2], c.easyZone) << c.line;
    }
}

TEST_F(RateLineTest, UnknownCountryGivesOnlyTheOriginAndZeros) {
    for (const char* text : {"A1A1A1,99999,1,5,GRVZ,,,,,S,CA,ZZ", "A1A1A1,99999,1,5,GRVZ,,"}) {
        rec->reset();
        auto fields = line(text);
        RateLine(system->Tables, system->RatingHandle, fields);
        EXPECT_EQ(rec->calls(), (Calls{"NewSource 77 A1A1A1", "SetSingleRateOn 77"})) << text;
        EXPECT_EQ(fields[5], "0");
        EXPECT_EQ(fields[6], "0");
    }
}

TEST_F(RateLineTest, FailedRatingFillsZerosAndFilledColumnsAreKept) {
    rec->configure(0, 5, 12.5, 1, 1);
    auto fields = line("A1A1A1,K1A0B1,2,5,JQT,,,,,S,CA,CA");
    RateLine(system->Tables, system->RatingHandle, fields);
    EXPECT_EQ(fields[5], "0");
    EXPECT_EQ(fields[6], "0");
    EXPECT_EQ(rec->calls().back(), "ClearPackages 77");

    rec->reset();
    fields = line("A1A1A1,K1A0B1,1,5,JQT,3,9.99,,,S,CA,CA");
    RateLine(system->Tables, system->RatingHandle, fields);
    EXPECT_EQ(fields[5], "3");
    EXPECT_EQ(fields[6], "9.99");
    EXPECT_EQ(rec->calls().size(), 11u);   // rated all the same
}

TEST_F(RateLineTest, ALineTooShortForTheChargeRaisesAfterTheEngineCalls) {
    auto fields = line("A1A1A1,K1A0B1,1,5,JQT,5");
    EXPECT_THROW(RateLine(system->Tables, system->RatingHandle, fields), RatedLineTooShort);
    // Without column 11 there is no country: the engine was given the origin only.
    EXPECT_EQ(rec->calls(), Calls{"NewSource 77 A1A1A1"});
    EXPECT_EQ(fields.size(), 6u);
    // A std::exception, as bid processing expects.
    fields = line("A1A1A1,K1A0B1,1,5,JQT,5");
    try {
        RateLine(system->Tables, system->RatingHandle, fields);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (6)");
    }
}

TEST_F(RateLineTest, WithoutAnEngineTheLineRaises) {
    Rator() = RatorEntryPoints{};
    auto fields = line("A1A1A1,K1A0B1,1,5,JQT,,,,,S,CA,CA");
    EXPECT_THROW(RateLine(system->Tables, system->RatingHandle, fields), rating::RatingEngineUnavailable);
    EXPECT_EQ(fields[5], "");
    EXPECT_TRUE(rec->calls().empty());
}

}  // namespace

namespace {

// The charge text must be FormatGeneral's on every value, whichever way it is made.
TEST(ChargeTextFormat, SameAsTheGeneralNumberFormat) {
    std::mt19937_64 rng(5);
    std::vector<double> values = {0.0, -0.0, 12.5, 0.1, 0.2 + 0.1, 1e15, 999999999999999.0,
                                  1e-5, 9.9999e-6, 123456789012345.6, 0.30000000000000004,
                                  9.999999999999999, -42.25, 1.0 / 3, 100.0, 1e14, 5e-324};
    for (int i = 0; i < 200000; ++i) {
        const int scale = static_cast<int>(rng() % 24) - 8;
        double v = static_cast<double>(rng() % 100000000) / 1000.0 * std::pow(10.0, scale);
        if (rng() % 3 == 0) v = std::round(v * 100) / 100;   // money-like
        if (rng() % 5 == 0) v = -v;
        values.push_back(v);
    }
    for (double v : values) ASSERT_EQ(ChargeText(v), FormatGeneral(v)) << v;
}

}  // namespace
