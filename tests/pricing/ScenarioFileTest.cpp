// Scenario files: what the reader refuses names the line and the key; a file written reads
// back as the same scenario.
#include <gtest/gtest.h>

#include "pricing/ScenarioFile.h"

using namespace pricing;

TEST(ScenarioFile, BadInputNamesLineAndKey) {
    struct Case {
        const char* text;
        const char* expected;   // in the first error
    } cases[] = {
        {"{\"format\": \"tsbids-scenario-1\",\n \"default_discount_pct\": 120}", "line 2, key \"default_discount_pct\": 120.00 % is outside 0-100 %"},
        {"{\"format\": \"tsbids-scenario-1\",\n \"discounts\": [\n  {\"service\": \"Ground Domestic\",\n   \"discount_pct\": -1}]}",
         "line 4, key \"discount_pct\": -1.00 % is outside"},
        {"{\"format\": \"tsbids-scenario-1\",\n\n \"minimum_charges\": [{\"per_piece\": -3}]}", "line 3, key \"per_piece\": -3.00 is negative"},
        {"{\"format\": \"tsbids-scenario-1\",\n \"discount\": 5}", "line 2, key \"discount\": not a key"},
        {"{\"format\": \"tsbids-scenario-1\",\n \"discounts\": [{\"service\": \"X\", \"lane\": \"moon\", \"discount_pct\": 5}]}", "line 2, key \"lane\": \"moon\" is not"},
        {"{\"format\": \"tsbids-scenario-1\",\n \"weight_bands\": [5, 2]}", "line 2, key \"weight_bands\": band limits must be positive and ascending"},
        {"{\"format\": \"tsbids-scenario-1\", \"weight_bands\": [5],\n \"discounts\": [{\"service\": \"X\", \"discount_pct\": [1, 2, 3]}]}", "key \"discount_pct\": gives 3 discounts for 2 weight bands"},
        {"{\"format\": \"tsbids-scenario-1\",\n \"default_discount_pct\": \"ten\"}", "line 2, key \"default_discount_pct\": must be a number"},
        {"{\"format\": \"tsbids-scenario-1\",\n\n \"note\": \"unfinished", "line 3: not JSON"},
        {"{\"default_discount_pct\": 5}", "key \"format\": missing"},
        {"[1, 2]", "a scenario is a JSON object"},
        {"{\"format\": \"tsbids-scenario-1\",\n \"weight_bands\": [1e600]}", "line 2: not JSON (number overflow"},
        {"{\"format\": \"tsbids-scenario-1\", \"discounts\": [{\"service\": \"A\", \"discount_pct\": 1},\n {\"service\": \"A\", \"discount_pct\": 2}]}", "line 2, key \"discounts\": \"A\" in every lane is given twice"},
    };
    // With weight_bands [5], the one limit makes two bands, so three discounts are too many. 1e600
    // overflows a double and is reported as a JSON error, not as an out-of-range value.
    for (const Case& c : cases) {
        std::vector<std::string> errors;
        EXPECT_FALSE(ParseScenario(c.text, &errors)) << c.text;
        ASSERT_FALSE(errors.empty()) << c.text;
        EXPECT_NE(errors[0].find(c.expected), std::string::npos) << c.text << "\n gave: " << errors[0];
    }
}

// A scenario with every field set must survive ScenarioJson followed by ParseScenario. The copy's
// JSON must equal the original's, and the per-band discounts, the lane and the absent lane must
// come back as given.
TEST(ScenarioFile, WrittenScenarioReadsBackWhole) {
    Scenario s;
    s.name = "first offer";
    s.analyst = "mk";
    s.job = "ACME";
    s.validity = "0127";
    s.bandLimits = {5, 10};
    s.defaultPct = 22.5;
    // The first cell gives three discounts for the bands cut at 5 and 10; the second has no lane
    // (nullopt).
    s.cells = {{"Ground Domestic", Lane::Domestic, {10, 14.5, 16.5}, 0}, {"XQ Express Worldwide", std::nullopt, {30}, 0}};
    s.minimums = {{"", 7.25, 0}, {"Ground Domestic", 8, 0}};
    std::vector<std::string> errors;
    const auto back = ParseScenario(ScenarioJson(s), &errors);
    ASSERT_TRUE(back) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(ScenarioJson(*back), ScenarioJson(s));
    EXPECT_EQ(back->cells[0].pct[1], 14.5);
    EXPECT_EQ(back->cells[0].lane, Lane::Domestic);
    EXPECT_FALSE(back->cells[1].lane);
}

// The job has only Ground Domestic, domestic. A lane the job lacks, a service it lacks, and a
// minimum for an unknown service give warnings, not errors, so ok() still holds. The last number
// in each entry is the line the warning quotes.
TEST(ScenarioFile, ServicesAndLanesNotInTheJobAreWarnedOf) {
    PricingJob job;
    job.name = "ACME";
    job.groups = {{"Ground Domestic", Lane::Domestic, false}};
    Scenario s;
    s.cells = {{"Ground Domestic", Lane::Worldwide, {5}, 3}, {"Moon Express", std::nullopt, {5}, 4}};
    s.minimums = {{"Sun Express", 1, 6}};
    const Check c = CheckScenario(s, &job);
    EXPECT_TRUE(c.ok());
    // One warning for each entry, in entry order; only the first two texts are checked.
    ASSERT_EQ(c.warnings.size(), 3u);
    EXPECT_NE(c.warnings[0].find("line 3: service \"Ground Domestic\" has no worldwide shipments"), std::string::npos);
    EXPECT_NE(c.warnings[1].find("line 4: service \"Moon Express\" is not in job ACME"), std::string::npos);
}

TEST(ScenarioFile, NamesThatWouldLeaveTheOutputFolderAreRefused) {
    // Refused: an empty name, path separators, a leading dot, a control character and shell
    // punctuation. Allowed: spaces, inner dots, hyphens and underscores.
    for (const char* bad : {"", "../x", "a/b", ".hidden", "x\n", "name;rm"}) EXPECT_FALSE(ValidScenarioName(bad)) << bad;
    for (const char* good : {"first offer", "v2.1", "Q1-2027_final"}) EXPECT_TRUE(ValidScenarioName(good)) << good;
}
