// Start-up, the Rating Tester and bid line rating on a demo installation with the bundled
// rating engine, and the same installation with its engine library removed.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "util/CommaText.h"
#include "util/TextUtil.h"
#include "bid/RateLine.h"
#include "core/BidSystem.h"
#include "support/RecordingShell.h"
#include "rating/Lookups.h"
#include "rating/RatingSequence.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

namespace {

// Fixture for each test: a fresh TestHome turned into a demo installation, a RecordingShell, and a
// TBidSystem bound to both. FormCreate is left to each test, so a test can change the installation
// first, as the missing-library test does.
class Installation : public ::testing::Test {
protected:
    Installation() { shell.timer = true; }   // a window whose timer runs until start-up says
    void SetUp() override {
        // The sealed cost-model password's key goes to the test folder, not the user's own.
        ASSERT_EQ(std::system(("XDG_CONFIG_HOME=" + home.dir() + "/config " + std::string(MKDATA) + " --no-template " + home.dir() +
                               " >/dev/null").c_str()), 0);
        // Checks that the engine library is in place before any test runs; WithoutTheEngineLibrary
        // deletes it on purpose after this point.
        ASSERT_TRUE(std::filesystem::exists(home.path("QeltRator.so")));
    }
    // FormDestroy is called only when the system reports it started, so tests that fail before or
    // inside FormCreate can still tear down.
    void TearDown() override {
        if (system.Started()) system.FormDestroy();
    }
    std::vector<std::string> errorLines() {
        // Flushes first so that lines the system still buffers reach the log files that logTexts
        // reads.
        if (system.Log) system.Log->Flush();
        std::vector<std::string> errors;
        for (const auto& t : home.logTexts())
            if (t.find("ERROR") != std::string::npos || t.find("EXCEPTION") != std::string::npos)
                errors.push_back(t);
        return errors;
    }
    // Service level and code of a service as the Rating Tester's user would type them.
    void typeService(TesterPage& page, const std::string& abbr, const std::string& destClass) {
        int level = 0;
        // FindServiceCode returns the code and writes the service level through the reference; a
        // code of 0 means no service matched, and the assert then ends this helper only, as gtest
        // does.
        const int code = rating::FindServiceCode(system.Tables, abbr, destClass, level);
        ASSERT_NE(code, 0) << abbr << " " << destClass;
        page.serviceLvl = std::to_string(level);
        page.serviceCode = std::to_string(code);
    }

    // Declaration order matters: system is built from shell and home.dir(), so both must be
    // constructed before it.
    testsupport::TestHome home;
    testsupport::RecordingShell shell;
    TBidSystem system{shell, home.dir()};
};

TEST_F(Installation, StartsWithoutErrorsAndRatesOnTheTesterPage) {
    // Cleared so that the check after FormCreate proves start-up itself turned the timer on.
    shell.timer = false;
    system.FormCreate();
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_TRUE(shell.timer);
    EXPECT_TRUE(errorLines().empty()) << errorLines().front();
    EXPECT_FALSE(system.Tables.Services.empty());
    EXPECT_EQ(rating::GetCountryName(system.Tables, "ca"), "Canada");
    // A non-zero handle means start-up loaded the rating engine.
    EXPECT_NE(system.RatingHandle, 0);

    struct Case { const char* to; const char* code; const char* city; const char* destClass; };
    const Case cases[] = {
        {"k1a0b1", "", "", "D"},             // Ottawa, from Toronto
        {"%10001", "", "", "S"},             // New York
        {"#75001", "FR", "Paris", "I"},
    };
    for (const Case& c : cases) {
        TesterPage page;
        page.postalFrom = "m5v3l9";
        page.postalTo = c.to;
        page.countryCode = c.code;
        page.city = c.city;
        page.billOpt = "P/P";
        page.weight = "12";
        typeService(page, "JQT", c.destClass);
        system.RateItClick(page);
        double charge = 0;
        ASSERT_TRUE(ToNumber(page.charge, charge)) << page.charge;
        EXPECT_GT(charge, 0) << c.to;
        EXPECT_NE(page.zone, "0") << c.to;
        // The charge must have three decimals. For "34.500" (six characters), substr(2, 1) is the
        // dot.
        EXPECT_EQ(page.charge.substr(page.charge.size() - 4, 1), ".") << page.charge;
    }
    // A heavier shipment costs more; a letter has no weight and is rated all the same.
    TesterPage light, heavy, letter;
    // All three pages share origin, destination, billing and service, so only weight or the letter
    // flag can make their charges differ.
    for (TesterPage* p : {&light, &heavy, &letter}) {
        p->postalFrom = "M5V3L9";
        p->postalTo = "K1A0B1";
        p->billOpt = "P/P";
        typeService(*p, "JQT", "D");
    }
    light.weight = "2";
    heavy.weight = "40";
    letter.letter = true;
    system.RateItClick(light);
    system.RateItClick(heavy);
    system.RateItClick(letter);
    double l = 0, h = 0, e = 0;
    ASSERT_TRUE(ToNumber(light.charge, l) && ToNumber(heavy.charge, h) && ToNumber(letter.charge, e));
    EXPECT_GT(h, l);
    EXPECT_GT(e, 0);
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_TRUE(errorLines().empty());
}

// The ratings the engine's README works out by hand from its tables.
TEST_F(Installation, TesterAndBidLinesGiveTheRatingsCheckedByHand) {
    system.FormCreate();
    struct Case { const char* to; const char* weight; const char* level; const char* code;
                  const char* charge; const char* fuel; const char* area; const char* zone; };
    // These expected values are exact strings. The tester page shows three decimals, and the zone
    // is the engine's zone number for the route.
    const Case cases[] = {
        {"k1a0b1", "5", "1", "100", "34.500", "5.610", "0.000", "103"},   // Toronto - Ottawa
        {"P0T", "10", "4", "130", "26.160", "3.340", "12.000", "135"},    // Toronto - Marathon
    };
    for (const Case& c : cases) {
        TesterPage page;
        page.postalFrom = "M5V2T6";
        page.postalTo = c.to;
        page.billOpt = "P/P";
        page.weight = c.weight;
        page.serviceLvl = c.level;
        page.serviceCode = c.code;
        system.RateItClick(page);
        EXPECT_EQ(page.charge, c.charge) << c.to;
        EXPECT_EQ(page.addCharge, c.fuel) << c.to;
        EXPECT_EQ(page.extAreaSurChg, c.area) << c.to;
        EXPECT_EQ(page.zone, c.zone) << c.to;
    }
    // The same through bid lines: two packages of 10 lb to Marathon cost twice one.
    auto ottawa = SplitCommaText("M5V2T6,K1A0B1,1,5,JQT,,,,BOX,ACME,CA,CA");
    auto marathon = SplitCommaText("M5V2T6,P0T,2,20,BWQ,,,,BOX,ACME,CA,CA");
    // RateLine works on the split fields in place: column 5 receives the zone and column 6 the
    // charge. The bid line prints 34.5, where the tester shows 34.500.
    RateLine(system.Tables, system.RatingHandle, ottawa);
    RateLine(system.Tables, system.RatingHandle, marathon);
    EXPECT_EQ(ottawa[5], "103");
    EXPECT_EQ(ottawa[6], "34.5");
    EXPECT_EQ(marathon[1], "P0T");
    EXPECT_EQ(marathon[5], "135");
    // This bid line has 2 pieces and 20 lb. It is expected to cost 2 × 26.16 = 52.32, the Marathon
    // tester charge doubled.
    EXPECT_EQ(marathon[6], "52.32");
}

TEST_F(Installation, BidLinesAreCompletedByTheEngine) {
    system.FormCreate();
    struct Case { const char* line; bool rated; };
    // The last line goes to country ZZ, which is expected to be unrated. Every line, rated or not,
    // must still come back with a service in column 4 and a charge that parses as a number.
    const Case cases[] = {
        {"M5V3L9,K1A0B1,3,30,JQT,,,,BOX,ACME,CA,CA", true},
        {"M5V3L9,K1A,1,5,JQTW,,,,BOX,ACME,CA,CA", true},
        {"M5V3L9,10001,2,8,JQT,,,,BOX,ACME,CA,US", true},
        {"M5V3L9,75001,1,3,JQT,,,,BOX,ACME,CA,FR", true},
        {"M5V3L9,H2X1Y4,1,1,,103,,,LTR,ACME,CA,CA", true},
        {"M5V3L9,99999,1,1,JQT,,,,BOX,ACME,CA,ZZ", false},
    };
    for (const Case& c : cases) {
        auto fields = SplitCommaText(c.line);
        RateLine(system.Tables, system.RatingHandle, fields);
        EXPECT_FALSE(fields[4].empty()) << c.line;
        double charge = -1;
        ASSERT_TRUE(ToNumber(fields[6], charge)) << fields[6];
        // An unrated line is marked by zone "0" and charge "0" rather than by empty columns.
        if (c.rated) {
            EXPECT_GT(charge, 0) << c.line;
            EXPECT_NE(fields[5], "0") << c.line;
        } else {
            EXPECT_EQ(fields[5], "0");
            EXPECT_EQ(fields[6], "0");
        }
    }
}

TEST_F(Installation, WithoutTheEngineLibraryStartUpReportsItAndRatingRaises) {
    std::filesystem::remove(home.path("QeltRator.so"));
    // With the library gone, FormCreate shows exactly one error box naming the missing file. It
    // also holds jobs, so the job cycle takes none.
    system.FormCreate();
    ASSERT_EQ(shell.boxes, std::vector<std::string>{"ERROR|Cannot find " + home.dir() +
                                                    "/QeltRator.so in Rating Engine DLL"});
    EXPECT_EQ(shell.icons, std::vector<BoxIcon>{BoxIcon::Error});
    EXPECT_TRUE(system.JobsHeld());
    TesterPage page;
    page.postalFrom = "M5V3L9";
    page.postalTo = "K1A0B1";
    page.weight = "1";
    // Rating from the tester page and from a bid line both throw RatingEngineUnavailable instead
    // of returning a zero charge. The timer set by the fixture stays on.
    EXPECT_THROW(system.RateItClick(page), rating::RatingEngineUnavailable);
    EXPECT_TRUE(shell.timer);
    auto fields = SplitCommaText("M5V3L9,K1A0B1,1,5,JQT,,,,BOX,ACME,CA,CA");
    EXPECT_THROW(RateLine(system.Tables, system.RatingHandle, fields), rating::RatingEngineUnavailable);
    // Destroyed here, while the system that failed to start is still in scope of the test's
    // checks.
    system.FormDestroy();
}

}  // namespace
