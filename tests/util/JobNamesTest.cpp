/*
 * Checks how job file names are recognised and taken apart: IsJobFile decides, JobOptions reads
 * the consolidation letter, cost-model letter and rate flag from the suffix, and
 * JobMonthAndPlainName yields the month and the name with the job part removed.
 */
#include <gtest/gtest.h>

#include "util/JobNames.h"

namespace {

// One name with its expected outcome; the option, month and plain-name fields are checked only
// when job is true.
struct JobCase {
    const char* name;
    bool job;
    const char* consolidation;
    const char* costModel;
    bool rate;
    const char* month;
    const char* plain;
};

TEST(JobNames, Table) {
    const std::vector<JobCase> cases = {
        {"ACME_0312_DHR.TXT", true, "D", "H", true, "0312", "ACME.TXT"},
        {"SMITH_NF_.CSV", true, "N", "F", false, "", "SMITH.CSV"},
        {"ACME_LM_", true, "L", "M", false, "", "ACME"},
        {"X_ABCD_LFR.TXT", true, "L", "F", true, "ABCD", "X.TXT"},
        {"_DHR.TXT", true, "D", "H", true, "", ".TXT"},
        {"ACME_0312_DHR", true, "D", "H", true, "0312", "ACME"},
        {"AB_CD_DHR.TXT", true, "D", "H", true, "", "AB_CD.TXT"},
        {"ACME_DH7.TXT", true, "D", "H", false, "", "ACME.TXT"},
        {"ACME_NAR.TAR.GZ", false, "?", "?", false, "", "ACME_NAR.TAR.GZ"},
        {"A.B_0312_DHR.TXT", true, "D", "H", true, "0312", "A.B.TXT"},
        {"_0312_DHR.TXT", true, "D", "H", true, "0312", ".TXT"},
        {"0312_DHR.TXT", true, "D", "H", true, "", "0312.TXT"},   // 4 before the suffix: no month
        {"Q_0312_DHR.TXT", true, "D", "H", true, "0312", "Q.TXT"},
        {"/in/ACME_0312_DHR.TXT", true, "D", "H", true, "0312", "/in/ACME.TXT"},
        {"/IN.D/ACME_LH_", true, "L", "H", false, "", "/IN.D/ACME"},
    };
    for (const JobCase& c : cases) {
        EXPECT_EQ(IsJobFile(c.name), c.job) << c.name;
        // Outputs start as "?", "junk" and empty, so a field the functions left unset would show
        // as a mismatch; the no-month cases thus prove month is set to "".
        std::string consolidation = "?", costModel = "?", month = "junk", plain;
        bool rate = false;
        if (c.job) {
            JobOptions(c.name, consolidation, costModel, rate);
            EXPECT_EQ(consolidation, c.consolidation) << c.name;
            EXPECT_EQ(costModel, c.costModel) << c.name;
            EXPECT_EQ(rate, c.rate) << c.name;
            JobMonthAndPlainName(c.name, month, plain);
            EXPECT_EQ(month, c.month) << c.name;
            EXPECT_EQ(plain, c.plain) << c.name;
        }
    }
}

// Two suffix letters, a wrong letter, no underscore, lower case, a trailing .tmp, an empty name
// and a hyphen each make a name fail.
TEST(JobNames, NotJobFiles) {
    for (const char* name : {"ACME_DH.TXT", "ACME_DXR.TXT", "ACME_XHR.TXT", "ACME.TXT", "DHR.TXT",
                             "_DH", "", ".TXT", "acme_dhr.txt", "ACME_DHR.TXT.tmp",
                             ".tsbids-AbC123.tmp", "ACME-DHR.TXT"})
        EXPECT_FALSE(IsJobFile(name)) << name;
}

// JobOptions upper-cases what it reads although IsJobFile rejects lower case, and on a name with
// no job suffix it leaves all three outputs as they were.
TEST(JobNames, OptionsUpperCaseAndLeaveOthersAlone) {
    std::string consolidation = "keep", costModel = "keep";
    bool rate = true;
    JobOptions("acme_dhr.txt", consolidation, costModel, rate);
    EXPECT_EQ(consolidation, "D");
    EXPECT_EQ(costModel, "H");
    EXPECT_TRUE(rate);
    consolidation = costModel = "keep";
    JobOptions("ACME.TXT", consolidation, costModel, rate);
    EXPECT_EQ(consolidation, "keep");
    EXPECT_EQ(costModel, "keep");
    EXPECT_TRUE(rate);
}

}  // namespace
