// "tsbids upload" run as its own process against a temporary program folder: exit statuses,
// job names, log lines, and files that stay where they were. No rating engine is installed:
// the upload does not need one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BidSystem.h"
#include "tests/support/RecordingShell.h"
#include "support/TestHome.h"

using testsupport::RecordingShell;
using testsupport::TestHome;
namespace fs = std::filesystem;

namespace {

struct Finished {
    int status = -1;
    std::string out, err;
};

// Runs tsbids --home HOME upload ARGS... in the program folder, as a user would from there.
Finished upload(const TestHome& home, const std::vector<std::string>& args) {
    // The strings in words own the buffers that argv points into, so words must outlive the exec;
    // building argv before the fork leaves the child only file, directory and exec calls to make.
    std::vector<std::string> words = {TSBIDS, "--home", home.dir(), "upload"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The capture files sit in the home folder itself and are removed after reading, so a later
    // run in the same home starts with none left over.
    const std::string outPath = home.path(".out"), errPath = home.path(".err");
    pid_t pid = ::fork();
    if (pid == 0) {
        // In the child, a failed open, chdir or exec ends it with 127; _exit skips the parent's
        // atexit handlers and unflushed stdio buffers copied by the fork.
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::chdir(home.dir().c_str()) != 0) ::_exit(127);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // run.status stays -1 when the fork or the wait fails or the child is ended by a signal; only
    // a normal exit gives its exit code.
    Finished run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = TestHome::readFile(outPath);
    run.err = TestHome::readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return run;
}

// Compares whole strings, so a log line matches only when it is exactly that text, not when it
// merely contains it.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Sorted so that comparisons with literal vectors do not depend on directory order; dot files such
// as .keep are included.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets a fresh TestHome whose ini points InputDir at home/input; .keep makes that folder
// exist, and bids/ACME.TXT with the text acme is the file the uploads move.
class UploadCommand : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("TSBids.Ini", "[Settings]\r\nInputDir=" + home.path("input") + "\r\n");
        home.write("input/.keep", "");
        home.write("bids/ACME.TXT", "acme");
    }
    TestHome home;
};

}  // namespace

// Every case lacks or misstates one argument; each must exit with status 2, name the problem on
// stderr, print nothing on stdout, leave ACME.TXT in place and the input folder holding only
// .keep.
TEST_F(UploadCommand, IncompleteOrWrongCommandsMoveNothing) {
    // Month values are MMYY: 1399 has month 13 and 0099 month 00, while 123, 12A9, 1.12, an empty
    // value and four blanks are not four digits.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT"}, "--month MMYY is missing"},
        {{"--month", "1399", "--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT"},
         "valid Month/Year"},
        {{"--month", "0099", "--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT"},
         "valid Month/Year"},
        {{"--month", "123", "--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT"},
         "valid Month/Year"},
        {{"--month", "12A9", "--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT"},
         "valid Month/Year"},
        {{"--month", "", "--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT"},
         "valid Month/Year"},
        {{"--month", "    ", "--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT"},
         "valid Month/Year"},
        {{"--month", "1.12", "--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT"},
         "valid Month/Year"},
        {{"--month", "0312", "--cost", "H", "--rate", "bids/ACME.TXT"}, "--group D|L|N is missing"},
        {{"--month", "0312", "--group", "X", "--cost", "H", "--rate", "bids/ACME.TXT"},
         "--group takes D, L or N"},
        {{"--month", "0312", "--group", "D", "--rate", "bids/ACME.TXT"}, "--cost H|M|F|A is missing"},
        {{"--month", "0312", "--group", "D", "--cost", "HM", "--rate", "bids/ACME.TXT"},
         "--cost takes H, M, F or A"},
        {{"--month", "0312", "--group", "D", "--cost", "H", "bids/ACME.TXT"},
         "--rate or --no-rate is missing"},
        {{"--month", "0312", "--group", "D", "--cost", "H", "--rate", "--no-rate", "bids/ACME.TXT"},
         "either --rate or --no-rate"},
        {{"--month", "0312", "--group", "D", "--cost", "H", "--rate"}, "no FILE"},
        {{"--month", "0312", "--group", "D", "--cost", "H", "--rate", "--fast", "bids/ACME.TXT"},
         "unknown option --fast"},
        {{"--month", "0312", "--group", "D", "--cost", "H", "--rate", "bids/"}, "does not name a file"},
        {{"--month", "0312", "--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT", "--month"},
         "--month needs a value"},
    };
    // The arguments are shown bracketed so that empty and blank ones are visible in a failure
    // message, as [--month][].
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        const Finished run = upload(home, c.args);
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << shown << "\n" << run.err;
        EXPECT_TRUE(run.out.empty()) << shown;
        EXPECT_EQ(home.read("bids/ACME.TXT"), "acme") << shown;
        EXPECT_EQ(names(home.path("input")), std::vector<std::string>{".keep"}) << shown;
    }
    // Argument errors are found before the program starts its log, so no log folder appears at
    // all.
    EXPECT_FALSE(fs::exists(home.path("log")));   // not started: nothing to log
}

// The group letter is accepted in lower case, a file may be named by relative or absolute path,
// and -- ends the options so the name after it is a file. Each job name is the stem, _MMYY_, the
// group, cost and rate letters, then the extension: my bid.v2.csv splits at its last dot into my
// bid.v2_1299_LA_.csv, with _ for --no-rate, and a name without a dot gets no extension.
TEST_F(UploadCommand, MovesEveryFileUnderItsJobNameForTheWatcher) {
    home.write("bids/my bid.v2.csv", "blanks and dots");
    home.write("bids/Qu\xc3\xa9" "bec", "accent, no extension");
    const Finished run = upload(home, {"--month", "1299", "--group", "l", "--cost", "A", "--no-rate",
                                  "bids/ACME.TXT", home.path("bids/my bid.v2.csv"), "--",
                                  "bids/Qu\xc3\xa9" "bec"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string in = home.path("input/");
    const std::vector<std::string> targets = {in + "ACME_1299_LA_.TXT", in + "my bid.v2_1299_LA_.csv",
                                              in + "Qu\xc3\xa9" "bec_1299_LA_"};
    // Standard output lists the new paths in argument order, one per line.
    EXPECT_EQ(run.out, targets[0] + "\n" + targets[1] + "\n" + targets[2] + "\n");
    EXPECT_EQ(TestHome::readFile(targets[0]), "acme");
    EXPECT_EQ(TestHome::readFile(targets[1]), "blanks and dots");
    EXPECT_EQ(TestHome::readFile(targets[2]), "accent, no extension");
    // The bids folder is left empty: the files were moved, not copied.
    EXPECT_EQ(names(home.path("bids")), std::vector<std::string>{});

    // The log, below the folder it ran in, has the upload's lines, last file first; the
    // rating engine was never asked for.
    auto texts = home.logTexts();
    const std::vector<std::string> expected = {
        "Looking for files to Upload",
        "MoveFile(" + home.path("bids/Qu\xc3\xa9" "bec") + ", " + targets[2] + ")",
        "MoveFile(" + home.path("bids/my bid.v2.csv") + ", " + targets[1] + ")",
        "MoveFile(" + home.path("bids/ACME.TXT") + ", " + targets[0] + ")",
        "Done upload"};
    // The log can hold lines before the upload's, so the comparison starts at its first line and
    // takes the next five.
    auto first = std::find(texts.begin(), texts.end(), expected[0]);
    ASSERT_NE(first, texts.end());
    EXPECT_EQ(std::vector<std::string>(first, first + 5), expected);
    EXPECT_EQ(texts.back(), "End Log");
    // No line of the log may contain this text.
    for (const auto& line : texts) EXPECT_EQ(line.find("QeltRator"), std::string::npos) << line;

    // The watcher takes all three.
    RecordingShell shell;
    TBidSystem system(shell, home.dir());
    system.InputDir = in;
    std::vector<std::string> jobs = system.ScanInputFolder();
    std::sort(jobs.begin(), jobs.end());
    EXPECT_EQ(jobs, (std::vector<std::string>{"ACME_1299_LA_.TXT", "MY BID.V2_1299_LA_.CSV",
                                              "QU\xc3\xa9" "BEC_1299_LA_"}));
}

// One failed file gives exit status 1 while the other files still move: ACME.TXT reaches the input
// folder as ACME_0312_DHR.TXT.
TEST_F(UploadCommand, AFileThatCannotBeMovedStaysAndTheStatusSaysSo) {
    // One file is not there; the other still goes.
    Finished run = upload(home, {"--month", "0312", "--group", "D", "--cost", "H", "--rate",
                            "bids/ACME.TXT", "bids/MISSING.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(home.path("bids/MISSING.TXT") + " could not be moved"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, home.path("input/ACME_0312_DHR.TXT") + "\n");
    EXPECT_TRUE(contains(home.logTexts(), "ERROR! CopyFile(" + home.path("bids/MISSING.TXT") + " ," +
                                              home.path("input/MISSING_0312_DHR.TXT") + ")"));

    // An input folder that is not there: the program says so and the file stays.
    home.write("bids/ACME.TXT", "acme again");
    // The ini now points InputDir at a folder that does not exist; the upload must neither move
    // the file nor create that folder.
    home.write("TSBids.Ini", "[Settings]\r\nInputDir=" + home.path("gone") + "\r\n");
    run = upload(home, {"--month", "0312", "--group", "D", "--cost", "H", "--rate", "bids/ACME.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("The input folder " + home.path("gone/") + " does not exist"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(home.read("bids/ACME.TXT"), "acme again");
    EXPECT_FALSE(fs::exists(home.path("gone")));
}

#ifdef MKDATA
// Built only when MKDATA is defined: mkdata installs a full program folder, and one --once cycle
// must take the uploaded job.
TEST(UploadCommandInstalled, TheJobCycleTakesWhatWasUploaded) {
    TestHome home;
    // The sealed cost-model password's key stays in the test folder, for mkdata and tsbids alike.
    ::setenv("XDG_CONFIG_HOME", home.path("config").c_str(), 1);
    ASSERT_EQ(std::system((std::string(MKDATA) + " " + home.dir() + " >/dev/null").c_str()), 0);
    // Appended, so the settings mkdata wrote stay and InputDir is added after them.
    home.append("TSBids.Ini", "[Settings]\r\nInputDir=" + home.path("input") + "\r\n");
    home.write("input/.keep", "");
    home.write("bids/demo.txt",
               "Origin,Dest,Pieces,Weight,Svc,Zone,Charge,X,Type,Shipper,OC,DC,Y,Date,Vol\n"
               "K1A0B1,M5V3L9,1,10,JQT,,,7,PKG,ACME,CA,CA,,20261201,1\n");
    const auto run = upload(home, {"--month", "1226", "--group", "D", "--cost", "H", "--rate",
                                   "bids/demo.txt"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string once = "cd " + home.dir() + " && " + TSBIDS + " --once --home " +
                             home.dir() + " >/dev/null 2>&1";
    // The exit status is not checked; the rated file, the emptied input folder and the log line
    // show that the job ran.
    std::system(once.c_str());
    EXPECT_TRUE(home.exists("TS/Rated/DEMO.TXT"));
    // The upload keeps the extension's case, so the job file in the input folder ends in .txt.
    EXPECT_FALSE(home.exists("input/demo_1226_DHR.txt"));
    EXPECT_TRUE(contains(home.logTexts(), "Start process: DEMO_1226_DHR.TXT"));
}
#endif

// A comma in a name refuses only that file: status 1 and a message on stderr, while ACME.TXT from
// the same command still moves.
TEST_F(UploadCommand, ANameWithACommaIsRefusedWithAMessage) {
    home.write("bids/A,B.TXT", "comma");
    Finished run = upload(home, {"--month", "0312", "--group", "D", "--cost", "H", "--rate",
                                 "bids/A,B.TXT", "bids/ACME.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(home.path("bids/A,B.TXT") + " (a comma)"), std::string::npos) << run.err;
    EXPECT_EQ(home.read("bids/A,B.TXT"), "comma");
    EXPECT_EQ(run.out, home.path("input/ACME_0312_DHR.TXT") + "\n");
}
