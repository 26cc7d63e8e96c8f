// The Rating Tester's "&Rate It" over the page's texts, against the recording library.
#include "core/BidSystem.h"
#include "rating/RatingFixture.h"
#include "rating/RatingSequence.h"
#include "support/RecordingShell.h"

namespace {

using Calls = std::vector<std::string>;

// Fixture for the Tester page: each test loads an engine through loadEngine, then rateIt clicks
// "&Rate It" on a window built over the fixture's home folder and recording shell.
class Tester : public ratingtest::RatingFixture {
protected:
    // Adds a Country table indexed by code under the tag CODE, which supplies the names that US,
    // FR and CA map to in the NewShipment calls. The page starts from a lower-case origin with a
    // level of 2 and a code of 110. The timer starts on, because with it off the click is refused
    // as busy.
    void SetUp() override {
        RatingFixture::SetUp();
        ratingtest::writeTable(home.path("Data/Country.dbf"), {{"code", 'C', 2, 0}, {"name", 'C', 30, 0}},
                               {{"US", "United States"}, {"FR", "France"}, {"CA", "Canada"}});
        // The tag list ends with an all-null entry, and CreateIndex must answer 0 or the test
        // stops here.
        static const TagInfo tags[] = {{"CODE", "code", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        ASSERT_EQ(CreateIndex(system->Data, home.path("Data/Country"), tags), 0);
        page.postalFrom = "m5v3l9";
        page.billOpt = "f/c";
        page.serviceLvl = "2";
        page.serviceCode = "110";
        shell.timer = true;
    }
    // The page of the window whose start-up loaded what the fixture loaded.
    void rateIt(TesterPage& p) {
        // The handles are copied from the fixture's system on every click, so the window rates
        // with whatever the last loadEngine call left, including a failed load's fault.
        window.Data = system->Data;
        window.DataDir = system->DataDir;
        window.RatingHandle = system->RatingHandle;
        window.EngineFault = system->EngineFault;
        window.RateItClick(p);
    }
    // shell is declared before window, so it is already constructed when window's initializer
    // receives it.
    TesterPage page;
    testsupport::RecordingShell shell;
    TBidSystem window{shell, home.dir()};
};

// With the timer off, the click shows one busy box and returns before any engine call, any tray
// change or any upper-casing of the page's texts.
TEST_F(Tester, BusyWhileTheTimerIsOffAndNothingIsCalled) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    shell.timer = false;
    page.postalTo = "k1a0b1";
    page.charge = "earlier";
    rateIt(page);
    EXPECT_EQ(shell.boxes,
              Calls{"Tessaly System|System busy 'background' processing!\n\nPlease wait and retry..."});
    EXPECT_TRUE(rec.calls().empty());
    EXPECT_TRUE(shell.trayImages.empty());
    EXPECT_FALSE(shell.timer);
    EXPECT_EQ(page.postalFrom, "m5v3l9");
    EXPECT_EQ(page.charge, "earlier");
}

// A destination starting with % is a ZIP: the sign is dropped, city and state come from the
// engine's US lookups and the country name from the Country table. An empty weight is rated and
// shown as 1, and the tray shows image 1 while rating and 0 after.
TEST_F(Tester, UnitedStatesDestinationAfterThePercentSign) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    page.postalTo = "%12345";
    rateIt(page);
    EXPECT_EQ(rec.calls(), (Calls{
        "NewSource 77 M5V3L9", "GetUSCity 12345", "GetUSState 12345",
        "NewShipment 77 12345|U-12345|S-12345|US|United States", "SetShipPkgDetails 77 2 F/C",
        "AddPackage 77 1", "Calculate 77", "GetShipmentCharges 77", "GetShipmentZone 77 2",
        "EasyZone 110 5 US", "ClearPackages 77"}));
    EXPECT_EQ(page.postalFrom, "M5V3L9");
    EXPECT_EQ(page.billOpt, "F/C");
    EXPECT_EQ(page.weight, "1");
    EXPECT_EQ(page.charge, "12.500");
    EXPECT_EQ(page.addCharge, "1.250");
    EXPECT_EQ(page.extAreaSurChg, "3.000");
    EXPECT_EQ(page.zone, "105");
    EXPECT_EQ(shell.trayImages, (std::vector<int>{1, 0}));
    EXPECT_TRUE(shell.timer);
    EXPECT_TRUE(shell.boxes.empty());
}

// A destination starting with # takes the typed city, an empty state and the typed country code.
// The name is looked up by the whole code, so ZZ, F and the empty code send an empty name. The
// recorder is reset before each case so call indexes start at 0.
TEST_F(Tester, InternationalDestinationTakesTheTypedCityAndTheTableName) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    page.postalTo = "#75001";
    page.city = "Paris";
    page.weight = "2.5";
    struct Case { const char* code; const char* shipment; };
    const Case cases[] = {
        {"FR", "NewShipment 77 75001|Paris||FR|France"},
        {"ZZ", "NewShipment 77 75001|Paris||ZZ|"},
        {"F", "NewShipment 77 75001|Paris||F|"},   // only the whole code names a country
        {"", "NewShipment 77 75001|Paris|||"},
    };
    for (const Case& c : cases) {
        rec.reset();
        page.countryCode = c.code;
        rateIt(page);
        const Calls calls = rec.calls();
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(calls[0], "NewSource 77 M5V3L9");
        EXPECT_EQ(calls[1], c.shipment);   // no city or state lookups
        EXPECT_EQ(calls[3], "AddPackage 77 2.5");
        EXPECT_EQ(calls[calls.size() - 2], std::string("EasyZone 110 5 ") + c.code);
    }
}

// A destination with neither sign is Canadian. A letter is rated with SetShipENVDetails and sends
// no package, so AddPackage and ClearPackages are absent and the weight is cleared.
TEST_F(Tester, CanadianDestinationLetterUpperCased) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    page.postalTo = "k1a";   // short codes are passed as typed
    page.letter = true;
    rateIt(page);
    EXPECT_EQ(rec.calls(), (Calls{
        "NewSource 77 M5V3L9", "GetCdnCity K1A", "GetCdnProv K1A",
        "NewShipment 77 K1A|C-K1A|P-K1A|CA|Canada", "SetShipENVDetails 77 2 F/C", "Calculate 77",
        "GetShipmentCharges 77", "GetShipmentZone 77 2", "EasyZone 110 5 CA"}));
    EXPECT_EQ(page.postalTo, "K1A");
    EXPECT_EQ(page.weight, "");   // a letter gets no weight
}

// Calls 0 to 3 are the source, the two Canadian lookups and the shipment, so the details call is
// at index 4. Blanks around a number are allowed and -7 is kept. 4294967298, which does not fit in
// 32 bits, becomes 0, and so do 1.5, the empty text and x.
TEST_F(Tester, LevelAndCodeAreWholeNumbersOrZero) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    page.postalTo = "K1A0B1";
    struct Case { const char* level; const char* code; const char* details; const char* easyZone; };
    const Case cases[] = {
        {" 3 ", "-7", "SetShipPkgDetails 77 3 F/C", "EasyZone -7 5 CA"},
        {"4294967298", "1.5", "SetShipPkgDetails 77 0 F/C", "EasyZone 0 5 CA"},
        {"", "x", "SetShipPkgDetails 77 0 F/C", "EasyZone 0 5 CA"},
    };
    for (const Case& c : cases) {
        rec.reset();
        page.serviceLvl = c.level;
        page.serviceCode = c.code;
        rateIt(page);
        const Calls calls = rec.calls();
        EXPECT_EQ(calls.at(4), c.details) << c.level;
        EXPECT_EQ(calls.at(calls.size() - 2), c.easyZone) << c.code;
    }
}

// An empty origin stops before NewSource, though the destination is still upper-cased; an empty
// destination stops right after NewSource. Neither changes the earlier results, and each click
// still shows image 1 then 0 and turns the timer back on.
TEST_F(Tester, EmptyOriginOrDestinationKeepsTheEarlierResults) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    page.charge = page.addCharge = page.extAreaSurChg = page.zone = "earlier";
    page.postalFrom = "";
    page.postalTo = "k1a0b1";
    rateIt(page);
    EXPECT_TRUE(rec.calls().empty());
    EXPECT_EQ(page.postalTo, "K1A0B1");
    page.postalFrom = "m5v3l9";
    page.postalTo = "";
    rateIt(page);
    EXPECT_EQ(rec.calls(), Calls{"NewSource 77 M5V3L9"});
    EXPECT_EQ(page.charge, "earlier");
    EXPECT_EQ(page.zone, "earlier");
    EXPECT_EQ(shell.trayImages, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_TRUE(shell.timer);
}

// Results keep eight significant digits and show three decimals: 123456.789 becomes 123456.79 and
// prints as 123456.790, and 0.0126 prints as 0.013. A second configure value of 7 shows as zone
// 107, while -1 sets every result to zero and the zone to 0.
TEST_F(Tester, ResultsShowThreeDecimalsOfEightDigitsAndZerosWhenUnrated) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    page.postalTo = "K1A0B1";
    rec.configure(1, 7, 123456.789, 0.0126, 15);
    rateIt(page);
    EXPECT_EQ(page.charge, "123456.790");
    EXPECT_EQ(page.addCharge, "0.013");
    EXPECT_EQ(page.extAreaSurChg, "15.000");
    EXPECT_EQ(page.zone, "107");
    rec.configure(1, -1, 50, 5, 5);
    rateIt(page);
    EXPECT_EQ(page.charge, "0.000");
    EXPECT_EQ(page.addCharge, "0.000");
    EXPECT_EQ(page.extAreaSurChg, "0.000");
    EXPECT_EQ(page.zone, "0");
}

// The recorder's city answer for 99999 carries no terminator, so the window keeps the 256
// characters of its buffer, and the state lookup is unaffected.
TEST_F(Tester, UnterminatedLookupAnswerIsCutAtTheBufferSize) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    page.postalTo = "%99999";
    rateIt(page);
    EXPECT_EQ(rec.calls().at(3), "NewShipment 77 99999|" + std::string(256, 'X') +
                                     "|S-99999|US|United States");
}

// Without an engine the error names the failed load and reaches the window before the tray
// or the timer is touched (start-up left the timer off for good).
TEST_F(Tester, WithoutAnEngineTheErrorReachesTheWindowAndNothingIsTouched) {
    // The load fails and its result is ignored; the boxes are cleared so the test sees only what
    // the click shows.
    loadEngine(home.path("QeltRator.so"));
    shell.boxes.clear();
    page.postalTo = "K1A0B1";
    page.charge = "earlier";
    try {
        rateIt(page);
        FAIL() << "no exception";
    } catch (const rating::RatingEngineUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot find " + home.path("QeltRator.so")),
                  std::string::npos) << e.what();
    }
    EXPECT_TRUE(shell.trayImages.empty());
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_EQ(page.charge, "earlier");
}

// An engine that lacks an entry point: the error reaches the window, and the tray and the
// timer come back.
TEST_F(Tester, LackingAnEntryPointTheErrorReachesTheWindowAndTheTimerComesBack) {
    // The library loads but the click throws, yet the tray still ends at image 0 and the timer
    // comes back on, so that cleanup runs while the error leaves RateItClick.
    ASSERT_TRUE(loadEngine(PARTIAL_LIB));
    page.postalTo = "K1A0B1";
    page.letter = true;
    page.charge = "earlier";
    EXPECT_THROW(rateIt(page), rating::RatingEngineUnavailable);
    EXPECT_EQ(shell.trayImages, (std::vector<int>{1, 0}));
    EXPECT_TRUE(shell.timer);
    EXPECT_EQ(page.charge, "earlier");
}

}  // namespace
