// The status line at the foot of the window and the one-line account of an upload.
#include <gtest/gtest.h>

#include <ctime>

#include "core/StatusLine.h"

namespace {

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

TEST(StatusLine, UploadNoticeSaysTheRefusalsFirst) {
    using S = UploadedFile::State;
    UploadReport report;
    report.monthValid = true;
    report.files = {{"/bids/TWO.TXT", "/in/TWO_1226_NMR.TXT", S::Moved, ""},
                    {"/bids/ONE.TXT", "", S::Incomplete, ""},
                    {"/bids/RO.TXT", "/in/RO_1226_NMR.TXT", S::NotMoved, ""},
                    {"/bids/SIX.TXT", "/in/SIX_1226_NMR.TXT", S::Moved, ""},
                    {"/bids/A,B.TXT", "/in/A,B_1226_NMR.TXT", S::Refused, "a comma"},
                    {"/bids/C\nD.TXT", "/in/C\nD_1226_NMR.TXT", S::Refused, "a line break"}};
    EXPECT_EQ(UploadNotice(report),
              "ONE.TXT: incomplete option settings, NOT Uploaded!  |  RO.TXT: could not be moved to "
              "/in/RO_1226_NMR.TXT, NOT Uploaded!  |  A,B.TXT: the job name holds a comma, NOT Uploaded!  |  "
              "C\\x0AD.TXT: the job name holds a line break, NOT Uploaded!  |  2 files uploaded");
    report.files.resize(1);
    EXPECT_EQ(UploadNotice(report), "1 file uploaded");
    report.files.clear();
    EXPECT_EQ(UploadNotice(report), "Nothing to upload");
    report.monthValid = false;   // its box says so
    EXPECT_EQ(UploadNotice(report), "");
}
