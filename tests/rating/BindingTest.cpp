// Loading the engine library, looking up its entry points, and the order of calls of one
// rating, against the recording library (complete and partial) and without any library.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "rating/RatingFixture.h"
#include "rating/RatingSequence.h"

namespace {

using Calls = std::vector<std::string>;

class Binding : public ratingtest::RatingFixture {
protected:
    // Rates the request through the rating handle set when the engine was loaded.
    rating::RatingResult rate(const rating::ShipmentRequest& q) {
        return rating::RateShipment(system->RatingHandle, q);
    }
    // A Canadian shipment with a weight of 10 per package; the chosen number of packages sets how
    // many AddPackage calls follow. Service code 100 and level 1 appear in the recorded calls.
    static rating::ShipmentRequest canadianPackages(long long packages) {
        rating::ShipmentRequest q;
        q.origin = "M5V3L9";
        q.postal = "K1A0B1";
        q.countryCode = "CA";
        q.countryName = "Canada";
        q.lookup = rating::DestinationLookup::Canadian;
        q.serviceLevel = 1;
        q.serviceCode = 100;
        q.billOpt = "P/P";
        q.weight = 10;
        q.packages = packages;
        return q;
    }
};

// Loading from a path with no file must fail, set EngineFault to the exact text, leave the
// entry-point table all zero bytes, and log an ERROR line starting with the same words.
TEST_F(Binding, MissingLibraryIsReportedOnceAndLeavesEveryEntryPointMissing) {
    const std::string path = home.path("QeltRator.so");
    EXPECT_FALSE(loadEngine(path));
    // The text start-up shows in its error box (the box itself: EngineInstallation tests).
    ASSERT_EQ(system->EngineFault, "Cannot find " + path + " in Rating Engine DLL");
    static const RatorEntryPoints none{};
    // Compared with a value-initialized table, so every slot must be null.
    EXPECT_EQ(std::memcmp(&Rator(), &none, sizeof none), 0);
    const auto texts = logTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
        return t.rfind("ERROR! Cannot find " + path, 0) == 0;
    }));
}

// For a file that exists but is not a shared library, the box text starts with "Unknown error "
// and ends with the Loading phrase. The log line carries the loader's reason after "<path>: ".
TEST_F(Binding, UnloadableFileGivesTheUnknownErrorTextAndTheLoaderReasonInTheLog) {
    const std::string path = home.path("QeltRator.so");
    std::ofstream(path) << "not a shared library";
    EXPECT_FALSE(loadEngine(path));
    const std::string& box = system->EngineFault;
    EXPECT_EQ(box.rfind("Unknown error ", 0), 0u) << box;
    const std::string tail = "; Loading " + path + " from Rating Engine DLL";
    ASSERT_GE(box.size(), tail.size());
    EXPECT_EQ(box.substr(box.size() - tail.size()), tail);
    const auto texts = logTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
        return t.find("ERROR! Unknown error") == 0 && t.find(path + ": ") != std::string::npos;
    }));
}

// Start-up errors raised while no global log is set must still reach the log once it is set and
// LoadServices runs.
TEST_F(Binding, LogLinesOfStartUpBeforeTheLogExistsReachItLater) {
    SetGlobalLog(nullptr);
    const std::string path = home.path("QeltRator.so");
    loadEngine(path);
    SetGlobalLog(log.get());
    rating::LoadServices(system->Data, system->DataDir, system->Tables);   // the first rating step after the log is created
    const auto texts = logTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
        return t.rfind("ERROR! Cannot find " + path, 0) == 0;
    }));
}

TEST_F(Binding, AllTwentyEntryPointsAreFoundInTheCompleteLibrary) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    EXPECT_TRUE(system->EngineFault.empty());
    const RatorEntryPoints& r = Rator();
    const void* slots[] = {
        (void*)r.StartQeltRating, (void*)r.CloseQeltRating, (void*)r.NewSource,
        (void*)r.SetSingleRateOn, (void*)r.NewShipment, (void*)r.SetShipPkgDetails,
        (void*)r.SetShipPakDetails, (void*)r.SetShipENVDetails, (void*)r.AddPackage,
        (void*)r.ClearPackages, (void*)r.Calculate, (void*)r.GetShipmentCharges,
        (void*)r.GetShipmentZone, (void*)r.GetCdnProv, (void*)r.GetUSState, (void*)r.GetCdnCity,
        (void*)r.GetUSCity, (void*)r.SetQeltRateDir, (void*)r.CheckIndexes, (void*)r.EasyZone};
    for (const void* slot : slots) EXPECT_NE(slot, nullptr);
    // After the complete library loads, the rating handle is 77, the value the recorded calls
    // carry.
    EXPECT_EQ(system->RatingHandle, 77);
}

// Entry points the partial library lacks stay null without setting EngineFault; with
// StartQeltRating missing, the handle stays 0.
TEST_F(Binding, EntryPointsTheLibraryLacksStayMissingWithoutAMessage) {
    ASSERT_TRUE(loadEngine(PARTIAL_LIB));
    EXPECT_TRUE(system->EngineFault.empty());
    const RatorEntryPoints& r = Rator();
    EXPECT_EQ(r.StartQeltRating, nullptr);
    EXPECT_EQ(r.SetShipENVDetails, nullptr);
    EXPECT_EQ(r.CheckIndexes, nullptr);
    EXPECT_EQ(r.EasyZone, nullptr);
    EXPECT_NE(r.NewSource, nullptr);
    EXPECT_NE(r.AddPackage, nullptr);
    EXPECT_EQ(system->RatingHandle, 0);
}

// Three packages give three AddPackage calls, then Calculate, the charge and zone reads, and
// EasyZone, with a single ClearPackages at the end.
TEST_F(Binding, PackageShipmentCallsInOrderAndClearsOnce) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    const rating::RatingResult r = rate(canadianPackages(3));
    EXPECT_EQ(rec.calls(), (Calls{
        "NewSource 77 M5V3L9", "GetCdnProv K1A0B1", "GetCdnCity K1A0B1",
        "NewShipment 77 K1A0B1|C-K1A0B1|P-K1A0B1|CA|Canada", "SetShipPkgDetails 77 1 P/P",
        "AddPackage 77 10", "AddPackage 77 10", "AddPackage 77 10", "Calculate 77",
        "GetShipmentCharges 77", "GetShipmentZone 77 1", "EasyZone 100 5 CA", "ClearPackages 77"}));
    EXPECT_EQ(r.charge, 12.5);
    EXPECT_EQ(r.additionalCharge, 1.25);
    EXPECT_EQ(r.extAreaSurcharge, 3);
    EXPECT_EQ(r.zone, 105);
}

TEST_F(Binding, FailedRatingsLeaveZeros) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    // Each case sets what Calculate and the zone return, and compares only the tail of the
    // recorded calls.
    struct Case { int32_t calculate; int32_t zone; Calls tail; };
    const Case cases[] = {
        // Calculate false: nothing read back, the packages are still cleared.
        {0, 5, {"Calculate 77", "ClearPackages 77"}},
        // Only the low byte of Calculate's result counts.
        {0x100, 5, {"Calculate 77", "ClearPackages 77"}},
        // Zone -1 after charges came back: the rating failed after all; no EasyZone.
        {1, -1, {"Calculate 77", "GetShipmentCharges 77", "GetShipmentZone 77 1", "ClearPackages 77"}},
    };
    for (const Case& c : cases) {
        rec.reset();
        rec.configure(c.calculate, c.zone, 12.5, 1.25, 3);
        const rating::RatingResult r = rate(canadianPackages(1));
        EXPECT_EQ(r.charge, 0.0);
        EXPECT_EQ(r.additionalCharge, 0.0);
        EXPECT_EQ(r.extAreaSurcharge, 0);
        EXPECT_EQ(r.zone, 0);
        Calls calls = rec.calls();
        ASSERT_GE(calls.size(), c.tail.size());
        // Takes the last tail.size() calls, which is why the size is asserted first.
        EXPECT_EQ(Calls(calls.end() - static_cast<long>(c.tail.size()), calls.end()), c.tail)
            << "calculate " << c.calculate << " zone " << c.zone;
    }
}

// A letter with a US lookup and cityFirst: SetSingleRateOn follows NewSource, the city is looked
// up before the state, envelope details replace package details, and neither AddPackage nor
// ClearPackages is called.
TEST_F(Binding, LetterShipmentAddsAndClearsNoPackages) {
    ASSERT_TRUE(loadEngine(RECORDER_LIB));
    ratingtest::Recorder rec(RECORDER_LIB);
    rating::ShipmentRequest q = canadianPackages(1);
    q.letter = true;
    q.lookup = rating::DestinationLookup::US;
    q.cityFirst = true;
    q.postal = "10001";
    q.countryCode = "US";
    q.countryName = "United States";
    q.singleRate = true;
    rate(q);
    EXPECT_EQ(rec.calls(), (Calls{
        "NewSource 77 M5V3L9", "SetSingleRateOn 77", "GetUSCity 10001", "GetUSState 10001",
        "NewShipment 77 10001|U-10001|S-10001|US|United States", "SetShipENVDetails 77 1 P/P",
        "Calculate 77", "GetShipmentCharges 77", "GetShipmentZone 77 1", "EasyZone 100 5 US"}));
}

// With no engine loaded, both a full request and an origin-only request throw
// RatingEngineUnavailable.
TEST_F(Binding, WithoutAnEngineRatingRaisesInsteadOfCalling) {
    loadEngine(home.path("QeltRator.so"));
    EXPECT_THROW(rate(canadianPackages(1)), rating::RatingEngineUnavailable);
    rating::ShipmentRequest originOnly;
    originOnly.describeDestination = false;
    EXPECT_THROW(rate(originOnly), rating::RatingEngineUnavailable);
}

// A needed entry point is checked for before any call, so the exception names it and nothing is
// recorded. An origin-only request needs just NewSource, which is called with the handle 0.
TEST_F(Binding, ALibraryLackingANeededEntryPointIsNotCalledAtAll) {
    ASSERT_TRUE(loadEngine(PARTIAL_LIB));
    ratingtest::Recorder rec(PARTIAL_LIB);
    rating::ShipmentRequest letter = canadianPackages(1);
    letter.letter = true;
    try {
        rate(letter);
        FAIL() << "no exception";
    } catch (const rating::RatingEngineUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("SetShipENVDetails"), std::string::npos) << e.what();
    }
    EXPECT_THROW(rate(canadianPackages(2)), rating::RatingEngineUnavailable);   // no EasyZone
    EXPECT_TRUE(rec.calls().empty());
    // What it has is enough for an origin only.
    rating::ShipmentRequest originOnly;
    originOnly.origin = "M5V3L9";
    originOnly.describeDestination = false;
    rate(originOnly);
    EXPECT_EQ(rec.calls(), Calls{"NewSource 0 M5V3L9"});
}

}  // namespace
