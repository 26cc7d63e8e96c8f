// The upload page's operations against real folders: the list and its options, the month
// check, the job names, and the upload with its log lines, failures and timer.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BidSystem.h"
#include "util/JobNames.h"
#include "util/TextUtil.h"
#include "core/Upload.h"
#include "tests/support/RecordingShell.h"
#include "support/TestHome.h"

using testsupport::RecordingShell;
using testsupport::TestHome;
namespace fs = std::filesystem;

namespace {

// Records every switch of the timer, so a test can see it was off while files moved.
class TimerShell : public RecordingShell {
public:
    // Forwards to RecordingShell first so its own recording still happens, then appends each
    // switch in call order; a test compares the whole sequence, so {false, true} means switched
    // off once before the moves and on once after.
    void setTimerEnabled(bool on) override {
        RecordingShell::setTimerEnabled(on);
        switches.push_back(on);
    }
    std::vector<bool> switches;
};

// Each test gets a fresh home folder, shell and system. The system is built from the shell and
// home.dir(), which works because members are constructed in declaration order and home and shell
// are declared before it.
class Upload : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing input/.keep makes the input folder exist. InputDir keeps its trailing slash
        // because upload targets are built by appending the job name to it.
        home.write("input/.keep", "");
        system.InputDir = home.path("input/");
        system.CreateLog();
        system.Log->Flush();
        // The log lines written before the test body starts are counted here, so logSinceStart can
        // skip them.
        startLines = home.logTexts().size();
    }

    std::vector<std::string> logSinceStart() {
        // Flushing first makes buffered lines reach the log before it is read. The result is only
        // the lines past startLines, which assumes the log never shrinks below that count.
        system.Log->Flush();
        auto texts = home.logTexts();
        return {texts.begin() + static_cast<std::ptrdiff_t>(startLines), texts.end()};
    }

    // Lists the files (written with their own names as content) with the given options.
    void list(UploadPage& page, const std::vector<std::string>& rels) {
        // Each file's content is its own relative path. A later read of a target then shows which
        // source ended up there, for example "second/ACME.TXT" replacing "first/ACME.TXT".
        std::vector<std::string> paths;
        for (const auto& rel : rels) {
            home.write(rel, rel);
            paths.push_back(home.path(rel));
        }
        system.LoadClick(page, paths);
    }

    // The entries show how control values become letters: groupBy 0 gives D and 2 gives N; costBy
    // 0 gives H, 1 gives M and 2 gives F; -1 in either group gives a blank. A rate file gives R
    // and no rate file gives _. So options(2, -1, true) lists one.txt as "N R_one.txt".
    static UploadPage options(int groupBy, int costBy, bool rate, const std::string& month = "") {
        UploadPage page;
        page.groupBy = groupBy;
        page.costBy = costBy;
        page.rateFile = rate;
        page.month = month;
        return page;
    }

    TestHome home;
    TimerShell shell;
    TBidSystem system{shell, home.dir()};
    size_t startLines = 0;
};

}  // namespace

// A valid month is exactly four digits whose first two are 01 to 12. "0312" passes, while "1399"
// and "0099" fail on their first pair. Text that a number parser would accept, such as signs,
// blanks or a decimal point, is refused.
TEST(UploadMonth, FourDigitsWithAMonthFrom01To12) {
    const struct {
        const char* month;
        bool valid;
    } cases[] = {
        {"1299", true}, {"0100", true}, {"0312", true},   {"1399", false}, {"0099", false},
        {"123", false}, {"12A9", false}, {"", false},     {"    ", false}, {"12345", false},
        // A number can hold these; a job name cannot carry them as its month.
        {"12  ", false}, {" 112", false}, {"+112", false}, {"12.5", false}, {"-112", false},
    };
    // The month is printed in quotes so that a failing empty or all-blank case can be seen in the
    // output.
    for (const auto& c : cases) EXPECT_EQ(MonthValid(c.month), c.valid) << '"' << c.month << '"';
}

// "_<month>_<letters>" goes in before the last dot of the file name, or at the end when there is
// no dot. A dot in the folder is ignored. A name that starts with a dot counts as all extension,
// so ".hidden" gives "_0312_DHR.hidden". A trailing dot is kept, as in "trailing_0312_NMR.".
TEST(UploadJobNames, EveryNameBecomesAJobFileThatDecodesBack) {
    const struct {
        const char* path;
        const char* letters;
        const char* job;
    } cases[] = {
        {"/bids/ACME.TXT", "DHR", "ACME_0312_DHR.TXT"},
        {"/bids/my bid.txt", "LM_", "my bid_0312_LM_.txt"},
        {"/bids/acme.v2.final.csv", "NFR", "acme.v2.final_0312_NFR.csv"},
        {"/bids/ACME", "DHR", "ACME_0312_DHR"},
        {"/bids/Qu\xc3\xa9" "bec.txt", "DHR", "Qu\xc3\xa9" "bec_0312_DHR.txt"},
        {"/bi.ds/.hidden", "DHR", "_0312_DHR.hidden"},
        {"/bids/trailing.", "NMR", "trailing_0312_NMR."},
    };
    for (const auto& c : cases) {
        const std::string job = UploadJobName(c.path, "0312", c.letters);
        EXPECT_EQ(job, c.job);
        // What the watcher makes of it: a job file with the options, the month and the name.
        const std::string upper = UpperAscii(job);
        EXPECT_TRUE(IsJobFile(upper)) << job;
        std::string consolidation, costModel, month, plain;
        bool rate = false;
        JobOptions(upper, consolidation, costModel, rate);
        EXPECT_EQ(consolidation + costModel + (rate ? "R" : "_"), UpperAscii(c.letters)) << job;
        JobMonthAndPlainName(upper, month, plain);
        EXPECT_EQ(month, "0312") << job;
        const std::string name = fs::path(c.path).filename().string();
        EXPECT_EQ(plain, UpperAscii(name)) << job;
    }
}

TEST_F(Upload, BrowseListsWithTheControlsLettersAndStartsInTheLastFolder) {
    // Before anything is listed, the dialog starts in the home folder.
    EXPECT_EQ(system.UploadDialogFolder(), home.dir());
    UploadPage page = options(2, -1, true);
    list(page, {"a/one.txt", "a/two.txt"});
    // A wildcard path names no real file. It adds no entry and leaves the dialog folder at "a",
    // the folder of the last file that was actually listed.
    system.LoadClick(page, {home.path("b/*.txt")});   // a pattern is no file
    EXPECT_EQ(page.entries, (std::vector<std::string>{"N R_one.txt", "N R_two.txt"}));
    EXPECT_EQ(system.UploadPaths,
              (std::vector<std::string>{home.path("a/one.txt"), home.path("a/two.txt")}));
    EXPECT_EQ(system.UploadDialogFolder(), home.path("a"));

    page.groupBy = -1;
    page.costBy = 2;
    page.rateFile = false;
    // b/one.txt has the same file name as a/one.txt, and both stay listed. The entries and
    // UploadPaths must still line up one to one.
    list(page, {"b/one.txt"});   // listing a name again is allowed
    EXPECT_EQ(page.entries.back(), " F__one.txt");
    EXPECT_EQ(page.entries.size(), system.UploadPaths.size());
    EXPECT_EQ(system.UploadDialogFolder(), home.path("b"));
}

TEST_F(Upload, OptionsGoToEverySelectedEntryAndBackToTheControls) {
    // RateFileClick writes all three controls into every selected entry and leaves the others
    // alone. The selection itself survives the click.
    UploadPage page = options(0, -1, true);
    list(page, {"a.txt", "b.txt", "c.txt"});
    page.selected = {true, false, true};
    page.costBy = 1;   // "Marginal" clicked with two entries selected
    system.RateFileClick(page);
    EXPECT_EQ(page.entries, (std::vector<std::string>{"DMR_a.txt", "D R_b.txt", "DMR_c.txt"}));
    EXPECT_EQ(page.selected, (std::vector<bool>{true, false, true}));

    // Clicking an entry shows its letters, with UpdatingOptions set while the controls take
    // them; a change event then writes nothing back.
    page.selected = {false, true, false};
    // UploadFileClick copies the selected entry's letters into the controls. It calls the callback
    // while UpdatingOptions is set. The echoed RateFileClick selects every entry, yet the entries
    // stay unchanged, so no click writes options while the controls are being filled.
    page.groupBy = 1;
    page.costBy = 2;
    page.rateFile = false;
    std::vector<std::string> duringShow;
    system.UploadFileClick(page, [&](const UploadPage& shown) {
        EXPECT_TRUE(system.UpdatingOptions);
        UploadPage echo = shown;
        echo.selected = {true, true, true};
        system.RateFileClick(echo);
        duringShow = echo.entries;
    });
    EXPECT_FALSE(system.UpdatingOptions);
    EXPECT_EQ(duringShow, page.entries);
    // The controls now hold b's letters, "D R": groupBy 0, no cost choice and a rate file.
    EXPECT_EQ(page.groupBy, 0);
    EXPECT_EQ(page.costBy, -1);
    EXPECT_TRUE(page.rateFile);

    // Several selected: the controls end on the last one.
    page.selected = {true, true, false};
    // With several entries selected, each one in turn is copied and the last one wins. With a and
    // b selected the controls end on b (-1); with a and c they end on c (M, so 1). A null callback
    // is accepted.
    system.UploadFileClick(page, nullptr);
    EXPECT_EQ(page.costBy, -1);
    page.selected = {true, false, true};
    system.UploadFileClick(page, nullptr);
    EXPECT_EQ(page.costBy, 1);

    // Clear empties the list, the paths and the month, not the options.
    page.month = "0312";
    // After ClearClick the options are left as they were for the next listing.
    system.ClearClick(page);
    EXPECT_TRUE(page.entries.empty());
    EXPECT_TRUE(system.UploadPaths.empty());
    EXPECT_TRUE(page.month.empty());
    EXPECT_EQ(page.groupBy, 0);
    EXPECT_EQ(page.costBy, 1);
}

TEST_F(Upload, MovesFromLastToFirstAndKeepsTheIncompleteOnes) {
    // The entries are listed in four batches with changed controls: ACME as DHR, NOCOST with no
    // cost choice, then "my bid.v2.csv" and "plain" as DM_.
    UploadPage page = options(0, 0, true);
    list(page, {"bids/ACME.TXT"});
    page.costBy = -1;
    list(page, {"bids/NOCOST.TXT"});
    page.costBy = 1;
    page.rateFile = false;
    list(page, {"bids/my bid.v2.csv", "bids/plain"});
    ::chmod(home.path("bids/plain").c_str(), 0444);
    page.month = "1299";
    // With the timer on beforehand, UploadClick must switch it off for the moves and back on
    // afterwards.
    shell.timer = true;

    const UploadReport report = system.UploadClick(page);
    ASSERT_TRUE(report.monthValid);
    EXPECT_EQ(shell.switches, (std::vector<bool>{false, true}));
    // No message box is expected because no entry was refused and no move failed.
    EXPECT_TRUE(shell.boxes.empty());

    const std::string in = home.path("input/");
    EXPECT_EQ(home.read("input/ACME_1299_DHR.TXT"), "bids/ACME.TXT");
    EXPECT_EQ(home.read("input/my bid.v2_1299_DM_.csv"), "bids/my bid.v2.csv");
    EXPECT_EQ(home.read("input/plain_1299_DM_"), "bids/plain");
    EXPECT_FALSE(home.exists("bids/ACME.TXT"));
    EXPECT_TRUE(home.exists("bids/NOCOST.TXT"));
    // Only the entry with an incomplete option setting stays listed, with its path kept alongside.
    EXPECT_EQ(page.entries, std::vector<std::string>{"D R_NOCOST.TXT"});
    EXPECT_EQ(system.UploadPaths, std::vector<std::string>{home.path("bids/NOCOST.TXT")});

    // The log walks the entries from the last listed to the first. An incomplete entry is logged
    // and skipped in its place in that order, without stopping the walk.
    EXPECT_EQ(logSinceStart(),
              (std::vector<std::string>{
                  "Looking for files to Upload",
                  "MoveFile(" + home.path("bids/plain") + ", " + in + "plain_1299_DM_)",
                  "MoveFile(" + home.path("bids/my bid.v2.csv") + ", " + in +
                      "my bid.v2_1299_DM_.csv)",
                  "File: " + home.path("bids/NOCOST.TXT") +
                      ", incomplete option settings, NOT Uploaded!",
                  "MoveFile(" + home.path("bids/ACME.TXT") + ", " + in + "ACME_1299_DHR.TXT)",
                  "Done upload"}));

    // The watcher takes every one of them, the read-only one included.
    std::vector<std::string> jobs = system.ScanInputFolder();
    std::sort(jobs.begin(), jobs.end());
    EXPECT_EQ(jobs, (std::vector<std::string>{"ACME_1299_DHR.TXT", "MY BID.V2_1299_DM_.CSV",
                                              "PLAIN_1299_DM_"}));
}

TEST_F(Upload, InvalidMonthMovesNothingAndLogsNothing) {
    // The three months are out of range, empty, and holding a blank inside.
    for (const char* month : {"1399", "", "12 9"}) {
        UploadPage page = options(0, 0, true, month);
        list(page, {"ACME.TXT"});
        shell.timer = false;
        shell.switches.clear();
        shell.boxes.clear();
        const UploadReport report = system.UploadClick(page);
        EXPECT_FALSE(report.monthValid);
        EXPECT_EQ(shell.boxes, std::vector<std::string>{"Error|Please enter a valid Month/Year value"});
        // The timer is left as it was, with no switch in either direction, because the check fails
        // before anything moves.
        EXPECT_TRUE(shell.switches.empty());   // an upload during a cycle leaves the timer off
        EXPECT_EQ(page.entries.size(), 1u);
        EXPECT_TRUE(home.exists("ACME.TXT"));
        // Clearing between rounds makes each round's list hold a single entry.
        system.ClearClick(page);
    }
    // Not even the opening "Looking for files to Upload" line is written when the month is
    // refused.
    EXPECT_TRUE(logSinceStart().empty());
}

TEST_F(Upload, AFileThatCannotBeMovedStaysWhereItWasAndListed) {
    struct Fault {
        const char* what;
        bool needsNonRoot;   // root reads and writes anyway
        bool wholeFolder;    // the other file cannot be moved either
        std::function<void(TestHome&, TBidSystem&)> make;
    };
    // Each failure is applied after listing, so the listed path and target were valid when chosen.
    // wholeFolder marks failures in the input folder, which stop GOOD.TXT too.
    const Fault faults[] = {
        {"vanished after listing", false, false,
         [](TestHome& h, TBidSystem&) { fs::remove(h.path("bids/GONE.TXT")); }},
        {"unreadable after listing", true, false,
         [](TestHome& h, TBidSystem&) { ::chmod(h.path("bids/GONE.TXT").c_str(), 0200); }},
        {"input folder missing", false, true,
         [](TestHome& h, TBidSystem& s) { s.InputDir = h.path("nowhere/"); }},
        {"input folder a file", false, true,
         [](TestHome& h, TBidSystem& s) {
             h.write("notafolder", "x");
             s.InputDir = h.path("notafolder/");
         }},
        {"input folder not writable", true, true,
         [](TestHome& h, TBidSystem&) { ::chmod(h.path("input").c_str(), 0555); }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        // These cases rely on permission bits, which a process with effective user id 0 ignores,
        // so they are skipped there.
        if (fault.needsNonRoot && ::geteuid() == 0) continue;
        // An earlier round may have pointed InputDir elsewhere, so it is reset before the round
        // starts.
        system.InputDir = home.path("input/");
        UploadPage page = options(0, 0, true, "0312");
        list(page, {"bids/GONE.TXT", "bids/GOOD.TXT"});
        // An earlier upload already sits at the target name. A failed move must neither replace
        // nor remove it.
        home.write("input/GONE_0312_DHR.TXT", "older upload");   // must survive
        fault.make(home, system);
        // The target is built after the failure is applied, so it uses the changed InputDir, such
        // as "nowhere/", exactly as UploadClick will.
        const std::string target = system.InputDir + "GONE_0312_DHR.TXT";
        // Lines logged before this round are counted so that only this round's lines are checked.
        const size_t before = logSinceStart().size();

        const UploadReport report = system.UploadClick(page);
        ASSERT_EQ(report.files.size(), 2u);
        // With moves running from last to first, GOOD.TXT is handled first and GONE.TXT second, so
        // files[1] is GONE.TXT's result.
        EXPECT_EQ(report.files[1].state, UploadedFile::State::NotMoved);
        EXPECT_EQ(report.files[1].target, target);
        if (fault.wholeFolder) {
            EXPECT_EQ(page.entries, (std::vector<std::string>{"DHR_GONE.TXT", "DHR_GOOD.TXT"}));
            EXPECT_EQ(home.read("bids/GOOD.TXT"), "bids/GOOD.TXT");
        } else {
            EXPECT_EQ(page.entries, std::vector<std::string>{"DHR_GONE.TXT"});
            EXPECT_EQ(system.UploadPaths, std::vector<std::string>{home.path("bids/GONE.TXT")});
            EXPECT_EQ(home.read("input/GOOD_0312_DHR.TXT"), "bids/GOOD.TXT");
        }
        EXPECT_EQ(page.entries.size(), system.UploadPaths.size());
        // A vanished file has nothing to read back. The other cases first restore read permission,
        // since the unreadable case left it at 0200.
        if (std::string(fault.what) != "vanished after listing") {
            ::chmod(home.path("bids/GONE.TXT").c_str(), 0644);
            EXPECT_EQ(home.read("bids/GONE.TXT"), "bids/GONE.TXT");
        }
        EXPECT_EQ(home.read("input/GONE_0312_DHR.TXT"), "older upload");

        auto lines = logSinceStart();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        // The two expected lines differ in spacing, " ," against ", ", exactly as logged. The
        // failure line must be followed at once by the MoveFile line for the same file, and the
        // upload still ends with "Done upload".
        const std::string copyLine = "ERROR! CopyFile(" + home.path("bids/GONE.TXT") + " ," + target + ")";
        const std::string moveLine = "MoveFile(" + home.path("bids/GONE.TXT") + ", " + target + ")";
        auto copyAt = std::find(lines.begin(), lines.end(), copyLine);
        ASSERT_NE(copyAt, lines.end());
        ASSERT_NE(copyAt + 1, lines.end());
        EXPECT_EQ(*(copyAt + 1), moveLine);
        EXPECT_EQ(lines.back(), "Done upload");

        ::chmod(home.path("input").c_str(), 0755);
        system.ClearClick(page);
        fs::remove_all(home.path("bids"));
        fs::remove_all(home.path("input"));
        home.write("input/.keep", "");
    }
}

TEST_F(Upload, TheSameNameAgainReplacesTheEarlierUpload) {
    UploadPage page = options(0, 0, true, "0312");
    list(page, {"first/ACME.TXT"});
    // The second listing goes to the same job name, ACME_0312_DHR.TXT.
    ASSERT_TRUE(system.UploadClick(page).monthValid);
    list(page, {"second/ACME.TXT"});
    system.UploadClick(page);
    EXPECT_EQ(home.read("input/ACME_0312_DHR.TXT"), "second/ACME.TXT");
    EXPECT_TRUE(page.entries.empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(home.path("input")))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The second upload replaces the first in place: no renamed copy or extra file is left beside
    // it.
    EXPECT_EQ(left, (std::vector<std::string>{".keep", "ACME_0312_DHR.TXT"}));
}

// A job name goes whole into the cost program's comma-separated parameter line and onto one
// log line: a comma or a control character in it is refused, the others are uploaded.
TEST_F(Upload, NamesWithACommaOrAControlCharacterAreRefused) {
    UploadPage page = options(0, 0, true, "0312");
    // The log and the message show a control character as \xHH: a name keeps to its line.
    const struct {
        std::string file, why, shown;
    } refused[] = {{"bids/A,B.TXT", "a comma", "bids/A,B.TXT"},
                   {"bids/LINE\nBREAK.TXT", "a line break", "bids/LINE\\x0ABREAK.TXT"},
                   {"bids/CR\rX.TXT", "a line break", "bids/CR\\x0DX.TXT"},
                   {"bids/TAB\tX.TXT", "a control character", "bids/TAB\\x09X.TXT"}};
    // GOOD.TXT is listed first so that a valid name sits among the refused ones and must still be
    // uploaded.
    std::vector<std::string> rels = {"bids/GOOD.TXT"};
    for (const auto& r : refused) rels.push_back(r.file);
    list(page, rels);
    const UploadReport report = system.UploadClick(page);
    // Refused files still get an entry in the report, one for every listed file.
    ASSERT_EQ(report.files.size(), rels.size());
    EXPECT_EQ(home.read("input/GOOD_0312_DHR.TXT"), "bids/GOOD.TXT");
    auto texts = logSinceStart();
    for (const auto& r : refused) {
        SCOPED_TRACE(r.file);
        EXPECT_TRUE(home.exists(r.file));
        // Each report entry is looked up by path, so the check does not depend on the report's
        // order.
        auto it = std::find_if(report.files.begin(), report.files.end(),
                               [&](const UploadedFile& f) { return f.path == home.path(r.file); });
        ASSERT_NE(it, report.files.end());
        EXPECT_EQ(it->state, UploadedFile::State::Refused);
        EXPECT_EQ(it->why, r.why);
        // The log line uses the shown form: a comma appears as it is, while a control byte appears
        // as \xHH, so "\n" becomes "\x0A".
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            "File: " + home.path(r.shown) + ", the job name holds " + r.why +
                                ", NOT Uploaded!"),
                  texts.end());
    }
    // One box names them all; the refused ones stay listed.
    ASSERT_EQ(shell.boxes.size(), 1u);
    // The one box lists each refused path followed by its reason in parentheses.
    EXPECT_NE(shell.boxes[0].find(home.path("bids/A,B.TXT") + " (a comma)"), std::string::npos);
    // Four refused entries are left listed after the upload.
    EXPECT_EQ(page.entries.size(), 4u);
}
