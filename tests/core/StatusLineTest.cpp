// The status line at the foot of the window and the one-line account of an upload.
#include <gtest/gtest.h>

#include <ctime>

#include "core/StatusLine.h"

namespace {

// Builds a local time on one fixed day, so the date in the expected texts does not depend on when
// the test runs. tm_isdst -1 lets mktime decide daylight saving, so the hour stays as given.
std::time_t At(int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 17;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

// While busy, the status alone is shown; with no status at all the line is "Processing...". While
// idle, the last job follows the status after "  |  " and reads "finished" or "failed", then the
// time and the day.
TEST(StatusLine, ShowsTheStatusAndWhileIdleTheLastJob) {
    struct Case {
        StatusLineState state;
        std::string line;
    };
    const std::time_t t = At(9, 5, 7);
    const std::vector<Case> cases = {
        {{}, ""},
        {{"Rating line 5", "", true, "ACME_1226_DHR.TXT", true, t}, "Rating line 5"},   // busy: no last job
        {{"", "", true, "", false, 0}, "Processing..."},
        {{"Done", "", false, "ACME_1226_DHR.TXT", true, t}, "Done  |  Last job: ACME_1226_DHR.TXT finished 09:05:07 17/12/26"},
        {{"", "", false, "BAD_1226_DHR.TXT", false, t}, "Last job: BAD_1226_DHR.TXT failed 09:05:07 17/12/26"},
        {{"", "1 file uploaded", false, "", false, 0}, "1 file uploaded"},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusLineText(c.state), c.line);
}

// Refused, incomplete and unmoved files are listed first, in report order, each as "NAME: reason,
// NOT Uploaded!" and joined by "  |  ". The count of moved files comes last, here TWO and SIX for
// "2 files", with the target folder without its trailing '/'. A line break in a name is written as
// \x0A.
TEST(StatusLine, UploadNoticeSaysTheRefusalsFirst) {
    using S = UploadedFile::State;
    UploadReport report;
    report.monthValid = true;
    report.files = {{"/bids/TWO.TXT", "/in/TWO_1226_NMR.TXT", S::Moved, ""},
                    {"/bids/ONE.TXT", "", S::Incomplete, "", {"Cost Model"}},
                    {"/bids/RO.TXT", "/in/RO_1226_NMR.TXT", S::NotMoved, ""},
                    {"/bids/SIX.TXT", "/in/SIX_1226_NMR.TXT", S::Moved, ""},
                    {"/bids/A,B.TXT", "/in/A,B_1226_NMR.TXT", S::Refused, "a comma"},
                    {"/bids/C\nD.TXT", "/in/C\nD_1226_NMR.TXT", S::Refused, "a line break"}};
    EXPECT_EQ(UploadNotice(report),
              "ONE.TXT: Cost Model not set, NOT Uploaded!  |  RO.TXT: could not be moved to "
              "/in/RO_1226_NMR.TXT, NOT Uploaded!  |  A,B.TXT: the job name holds a comma, NOT Uploaded!  |  "
              "C\\x0AD.TXT: the job name holds a line break, NOT Uploaded!  |  2 files uploaded: moved into the "
              "input folder /in");
    // Only TWO remains, which was moved, so the count is singular and no refusal precedes it.
    report.files.resize(1);
    EXPECT_EQ(UploadNotice(report), "1 file uploaded: moved into the input folder /in");
    report.files.clear();
    EXPECT_EQ(UploadNotice(report), "Nothing to upload");
    report.monthValid = false;
    // An invalid month overrides the file list entirely.
    EXPECT_EQ(UploadNotice(report), "Mth - MMYY is not a valid month (01 to 12, then the year): nothing uploaded");
}

// The running job as the status line and the tray icon's tooltip name it.
TEST(StatusLine, ProgressNamesTheJobTheStageAndHowFar) {
    // The job name comes first. With no stage, the text is "starting". A line count is added, with
    // "of" only when a total is known and not exceeded. Post-processing shows no count even when
    // numbers are given.
    struct Case {
        std::string job, stage;
        long long done, total;
        std::string text;
    } cases[] = {
        {"", "", 0, 0, ""},
        {"BIG_1226_DAR.TXT", "", 0, 0, "BIG_1226_DAR.TXT: starting"},
        {"BIG_1226_DAR.TXT", "bid processing", 420000, 1000000, "BIG_1226_DAR.TXT: bid processing, 420,000 of 1,000,000 lines"},
        {"BIG_1226_DAR.TXT", "cost model", 1000, 0, "BIG_1226_DAR.TXT: cost model, 1,000 lines"},
        // An estimated total the stage has gone past is no "of".
        {"BIG_1226_DAR.TXT", "bid processing", 1200, 1000, "BIG_1226_DAR.TXT: bid processing, 1,200 lines"},
        {"BIG_1226_DAR.TXT", "post-processing", 35, 40, "BIG_1226_DAR.TXT: post-processing"},
    };
    for (const Case& c : cases) {
        core::JobStatus status;
        status.job = c.job;
        status.stage = c.stage;
        status.linesDone = c.done;
        status.linesTotal = c.total;
        EXPECT_EQ(ProgressText(status), c.text) << c.stage;
    }
    // While busy, the progress text comes first and any status follows after "  |  ".
    StatusLineState busy;
    busy.busy = true;
    busy.progress = "BIG_1226_DAR.TXT: cost model";
    busy.status = "Vantor - F:1";
    EXPECT_EQ(StatusLineText(busy), "BIG_1226_DAR.TXT: cost model  |  Vantor - F:1");
    busy.status.clear();
    EXPECT_EQ(StatusLineText(busy), "BIG_1226_DAR.TXT: cost model");
}

// Each value is rounded to the given decimals and its whole part grouped in threes with commas.
// -0.001 shows as "0.00", with no minus sign, because it rounds to zero.
TEST(StatusLine, FiguresCarryThousandsSeparators) {
    struct Case {
        double value;
        int decimals;
        std::string text;
    } cases[] = {{0, 2, "0.00"},         {999.994, 2, "999.99"},          {1000, 2, "1,000.00"},
                 {-1234.5, 2, "-1,234.50"}, {11984190.01, 2, "11,984,190.01"}, {0.8856291, 3, "0.886"},
                 {1234567, 0, "1,234,567"}, {-0.001, 2, "0.00"},          {123456.7, 1, "123,456.7"}};
    for (const Case& c : cases) EXPECT_EQ(GroupedFixed(c.value, c.decimals), c.text) << c.value;
    EXPECT_EQ(GroupedCount(1000000), "1,000,000");
    EXPECT_EQ(GroupedCount(-999), "-999");
}
