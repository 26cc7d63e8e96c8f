/*
 * Covers loading and saving the program's settings through TBidSystem and the underlying IniFile.
 * It checks defaults, files written on Windows, entered values that are refused, unreadable or
 * unwritable files, and how a save replaces the file on disk. Each test gets a temporary folder
 * named by process id and test name, with a TBidSystem built over that folder and the local
 * recording shell. Warnings reach the test only through that shell's message boxes, and each
 * LoadSettings call is counted through settingsLoaded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/BidSystem.h"
#include "util/Ini.h"
#include "tests/support/RecordingShell.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

// Records only message box texts and icons, error texts and the number of settingsLoaded calls.
// Every other shell call does nothing, and timerEnabled always reports true.
class RecordingShell : public IShell {
public:
    void setStatus(const std::string&) override {}
    void pumpEvents() override {}
    bool timerEnabled() const override { return true; }
    void setTimerEnabled(bool) override {}
    void setTrayImage(int) override {}
    void setTrayHint(const std::string&) override {}
    void messageBox(const std::string& caption, const std::string& text, BoxIcon icon) override {
        boxes.push_back(text);
        icons.push_back(icon);
    }
    void showError(const std::string& text) override { errors.push_back(text); }
    void closeMain() override {}
    void settingsLoaded() override { ++loaded; }

    int loaded = 0;
    std::vector<std::string> boxes, errors;
    std::vector<BoxIcon> icons;
};

using testsupport::ReadFile;
using testsupport::WriteFile;

// As the Windows program left it: CR LF, names in other cases, blanks around '=',
// backslashes, keys and sections of its own.
const std::string kWindowsIni =
    "; Tessaly settings\r\n"
    "[settings]\r\n"
    "InputDir=C:\\BIDS\\IN\\\\\r\n"
    "outputdir = \\\\server\\share\\out\\ \r\n"
    "vantor maxinput=120000\r\n"
    "LastUser=JSMITH\r\n"
    "\r\n"
    "[Vantor]\r\n"
    "Historical=15999\r\n"
    "MARGINAL=abc\r\n"
    "\r\n"
    "[Window]\r\n"
    "Left=100\r\n"
    "Path=D:\\TS\\\r\n";

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep folders apart between tests and between runs going on
        // at once.
        dir = fs::temp_directory_path() /
              ("settings-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that had the same process id.
        fs::remove_all(dir);
        fs::create_directories(dir);
        system = std::make_unique<TBidSystem>(shell, dir.string());
    }
    void TearDown() override {
        // The system is destroyed before its folder is removed. The error_code overload keeps
        // TearDown from throwing if removal fails.
        system.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path ini() const { return dir / "TSBids.Ini"; }
    // Folders that exist, so that no warning is due.
    SetupTexts texts() const {
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        return {(dir / "in").string(), (dir / "out").string() + "/", "90000", "1", "2", "3"};
    }

    RecordingShell shell;
    fs::path dir;
    std::unique_ptr<TBidSystem> system;
};

// With no settings file, both folders fall back to the program folder plus '/'. The numbers take
// their defaults, no warning is shown, and loading creates no file.
TEST_F(SettingsTest, WithoutAFileTheDefaultsApply) {
    system->LoadSettings(dir.string());
    EXPECT_EQ(system->InputDir, dir.string() + "/");
    EXPECT_EQ(system->OutputDir, dir.string() + "/");
    EXPECT_EQ(system->VantorMaxInput, 80000);
    EXPECT_EQ(system->HistoricalModel, 15341);
    EXPECT_EQ(system->MarginalModel, 15347);
    EXPECT_EQ(system->FutureModel, 15345);
    EXPECT_EQ(shell.loaded, 1);
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_FALSE(fs::exists(ini()));
}

// Key names match in any case and with blanks around '='. Trailing backslashes on the folders are
// replaced by one '/', and surrounding blanks are trimmed. Loading leaves the file byte for byte
// as it was.
TEST_F(SettingsTest, WindowsFileLoadsAsWritten) {
    WriteFile(ini(), kWindowsIni);
    system->LoadSettings(dir.string());
    EXPECT_EQ(system->InputDir, "C:\\BIDS\\IN/");
    EXPECT_EQ(system->OutputDir, "\\\\server\\share\\out/");
    EXPECT_EQ(system->VantorMaxInput, 120000);
    EXPECT_EQ(system->HistoricalModel, 15999);
    EXPECT_EQ(system->MarginalModel, 15347);   // "abc" is no number: the current value stays
    EXPECT_EQ(system->FutureModel, 15345);
    EXPECT_EQ(ReadFile(ini()), kWindowsIni);
    // Those folders are not here: the user is told, once each.
    EXPECT_EQ(shell.boxes, (std::vector<std::string>{
                               "The input folder C:\\BIDS\\IN/ does not exist",
                               "The output folder \\\\server\\share\\out/ does not exist"}));
    EXPECT_EQ(shell.icons, (std::vector<BoxIcon>{BoxIcon::Warning, BoxIcon::Warning}));
}

// A save rewrites each known key in place under its own spelling, for example "vantor maxinput"
// becomes "Vantor MaxInput". It adds the missing "future" key at the end of its section and keeps
// the comment, unknown keys, the other section and CR LF endings. A second system then reads back
// exactly the saved values.
TEST_F(SettingsTest, SaveKeepsWhatItDoesNotKnow) {
    WriteFile(ini(), kWindowsIni);
    std::string error;
    ASSERT_TRUE(system->SaveSettings(texts(), error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_EQ(ReadFile(ini()),
              "; Tessaly settings\r\n"
              "[settings]\r\n"
              "InputDir=" + dir.string() + "/in/\r\n"
              "OutputDir=" + dir.string() + "/out/\r\n"
              "Vantor MaxInput=90000\r\n"
              "LastUser=JSMITH\r\n"
              "\r\n"
              "[Vantor]\r\n"
              "historical=1\r\n"
              "marginal=2\r\n"
              "future=3\r\n"
              "\r\n"
              "[Window]\r\n"
              "Left=100\r\n"
              "Path=D:\\TS\\\r\n");
    TBidSystem other(shell, dir.string());
    other.LoadSettings(dir.string());
    EXPECT_EQ(other.InputDir, dir.string() + "/in/");
    EXPECT_EQ(other.OutputDir, dir.string() + "/out/");
    EXPECT_EQ(other.VantorMaxInput, 90000);
    EXPECT_EQ(other.HistoricalModel, 1);
    EXPECT_EQ(other.MarginalModel, 2);
    EXPECT_EQ(other.FutureModel, 3);
}

// With no file present, the save creates both sections, with a blank line between them. Of the
// entered numbers, " 77 " is accepted once trimmed, and "99999999999" is too large for an int.
// Only the input folder draws a warning, because the empty output folder is not checked.
TEST_F(SettingsTest, SaveWritesANewFile) {
    std::string error;
    ASSERT_TRUE(system->SaveSettings({"/in//", "", "abc", "abc", " 77 ", "99999999999"}, error));
    EXPECT_EQ(system->InputDir, "/in//");           // saving strips one separator, loading two
    EXPECT_EQ(system->OutputDir, "");               // an empty box gives an empty field
    EXPECT_EQ(system->VantorMaxInput, 80000);       // not a whole number: 80000
    EXPECT_EQ(system->HistoricalModel, 15341);      // not a whole number: kept
    EXPECT_EQ(system->MarginalModel, 77);
    EXPECT_EQ(system->FutureModel, 15345);          // out of range: kept
    EXPECT_EQ(shell.boxes, (std::vector<std::string>{"The input folder /in// does not exist"}));
    EXPECT_EQ(ReadFile(ini()),
              "[Settings]\r\n"
              "InputDir=/in//\r\n"
              "OutputDir=\r\n"
              "Vantor MaxInput=80000\r\n"
              "\r\n"
              "[VANTOR]\r\n"
              "historical=15341\r\n"
              "marginal=77\r\n"
              "future=15345\r\n");
    // The next start puts the program's folder in place of the empty output folder.
    system->LoadSettings(dir.string());
    // Loading strips both trailing separators from "/in//" and adds one back.
    EXPECT_EQ(system->InputDir, "/in/");
    EXPECT_EQ(system->OutputDir, dir.string() + "/");
}

// A bad maximum input such as "12x" falls back to 80000. Keys missing from the file, here
// historical and marginal, leave the values already set. Loading again after edits restores the
// file's values, which is how cancelling works; each load is counted.
TEST_F(SettingsTest, CancelRestoresTheFileAndMissingKeysKeepCurrentValues) {
    WriteFile(ini(), "[Settings]\r\nInputDir=/a//\r\nVantor MaxInput=12x\r\n[VANTOR]\r\nfuture=42\r\n");
    system->HistoricalModel = 5;
    system->MarginalModel = 6;
    system->LoadSettings(dir.string());
    EXPECT_EQ(system->InputDir, "/a/");
    EXPECT_EQ(system->VantorMaxInput, 80000);
    EXPECT_EQ(system->HistoricalModel, 5);
    EXPECT_EQ(system->MarginalModel, 6);
    EXPECT_EQ(system->FutureModel, 42);
    system->InputDir = "/edited/";
    system->FutureModel = 1;
    system->LoadSettings(dir.string());
    EXPECT_EQ(system->InputDir, "/a/");
    EXPECT_EQ(system->FutureModel, 42);
    EXPECT_EQ(shell.loaded, 2);
}

// A directory at the file's name makes the load give one Warning box naming the file, and the
// fields keep their defaults.
TEST_F(SettingsTest, UnwritableFileReportsAndKeepsTheFields) {
    // A folder where the file should be: it can be neither read nor replaced, also for root.
    fs::create_directories(ini() / "inner");
    system->LoadSettings(dir.string());
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.icons[0], BoxIcon::Warning);
    EXPECT_NE(shell.boxes[0].find("Unable to read " + ini().string()), std::string::npos);
    EXPECT_EQ(system->InputDir, dir.string() + "/");

    std::string error;
    // The save fails with the write error, yet the fields already hold the entered values, and the
    // directory stays as it was.
    EXPECT_FALSE(system->SaveSettings(texts(), error));
    EXPECT_EQ(error, "Unable to write to " + ini().string());
    EXPECT_EQ(system->InputDir, dir.string() + "/in/");
    EXPECT_EQ(system->HistoricalModel, 1);
    EXPECT_TRUE(fs::is_directory(ini() / "inner"));

    // A program folder that does not exist gives the same error, naming TSBids.Ini inside that
    // folder.
    TBidSystem nowhere(shell, (dir / "no" / "such").string());
    EXPECT_FALSE(nowhere.SaveSettings(texts(), error));
    EXPECT_EQ(error, "Unable to write to " + (dir / "no" / "such" / "TSBids.Ini").string());
}

// The CR LF in the output folder would otherwise write a new section and key into the file. The
// whole save is refused with the write error, and the existing file is untouched.
TEST_F(SettingsTest, ALineBreakInAFolderIsNotWritten) {
    WriteFile(ini(), kWindowsIni);
    std::string error;
    SetupTexts t = texts();
    t.outputDir = "/out\r\n[VANTOR]\r\nhistorical=1";
    EXPECT_FALSE(system->SaveSettings(t, error));
    EXPECT_EQ(error, "Unable to write to " + ini().string());
    EXPECT_EQ(ReadFile(ini()), kWindowsIni);
}

// One parse exercises the reading rules. The UTF-8 byte order mark does not become part of the
// first section name. Section and key names match in any case. Values are trimmed, but a quoted
// value keeps its inner blanks and loses the quotes. The first of two keys that differ only in
// case wins. A line without '=' is not a key. An integer beyond int range gives the default, and
// an unknown section gives the default.
TEST(IniFile, ReadingRules) {
    IniFile ini;
    ini.Parse("\xEF\xBB\xBF[One]\nkey = value with  blanks \nQuoted=\"  padded \"\n"
              "dup=first\nDUP=second\nnoequals\n=novalue\n[ one ]\nlater=x\n[Two]\nN=-5\nBig=3000000000\n");
    EXPECT_EQ(ini.ReadString("one", "KEY", "?"), "value with  blanks");
    EXPECT_EQ(ini.ReadString("One", "quoted", "?"), "  padded ");
    EXPECT_EQ(ini.ReadString("One", "dup", "?"), "first");
    EXPECT_EQ(ini.ReadString("One", "later", "?"), "?");   // the first section of a name counts
    EXPECT_EQ(ini.ReadString("One", "noequals", "?"), "?");
    EXPECT_EQ(ini.ReadInteger("Two", "n", 0), -5);
    EXPECT_EQ(ini.ReadInteger("Two", "big", 7), 7);
    EXPECT_EQ(ini.ReadString("Three", "x", "?"), "?");
    // Untouched lines come back as they were, with CR LF.
    ini.WriteString("Two", "New", "v");
    // Text() writes every line with CR LF. The new key goes at the end of its section, which here
    // is the last one.
    EXPECT_EQ(ini.Text(),
              "\xEF\xBB\xBF[One]\r\nkey = value with  blanks \r\nQuoted=\"  padded \"\r\n"
              "dup=first\r\nDUP=second\r\nnoequals\r\n=novalue\r\n[ one ]\r\nlater=x\r\n"
              "[Two]\r\nN=-5\r\nBig=3000000000\r\nNew=v\r\n");
}

// A link at the settings file's name is replaced by the saved file, never written through,
// keeping the mode of a settings file that was there; nothing is left beside it.
TEST(IniFile, SaveReplacesALinkAtItsNameAndKeepsAFilesMode) {
    // The pid keeps the folder apart from other runs. The folder "program" starts empty, so
    // exactly one entry after the saves shows that nothing else was left beside the file.
    fs::path dir = fs::temp_directory_path() / ("ini-link-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "program");
    const fs::path outside = dir / "elsewhere.txt", file = dir / "program" / "TSBids.Ini";
    WriteFile(outside, "kept");
    fs::create_symlink(outside, file);
    IniFile ini;
    ini.WriteInteger("VANTOR", "future", 7);
    std::string error;
    ASSERT_TRUE(ini.Save(file.string(), error)) << error;
    // The link itself is gone and a regular file stands at its name, while the file it pointed to
    // still says "kept".
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(ReadFile(file), "[VANTOR]\r\nfuture=7\r\n");
    EXPECT_EQ(ReadFile(outside), "kept");
    ::chmod(file.c_str(), 0640);
    // A second save over the existing file keeps the 0640 mode set just before.
    ASSERT_TRUE(ini.Save(file.string(), error)) << error;
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "program"), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

// A program folder the user may not create files in, with a settings file the user may
// write: saved in place. Run as an unprivileged user in a child, since root may do anything.
TEST(IniFile, SavesInPlaceInAFolderItCannotCreateFilesIn) {
    // Only root can switch to another user, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    fs::path dir = fs::temp_directory_path() / ("ini-ro-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path file = dir / "TSBids.Ini";
    // The file may be written by anyone, but its folder mode 0555 lets no unprivileged user create
    // a file beside it, so the save has to write the file in place.
    WriteFile(file, "[Other]\r\nx=1\r\n");
    ::chmod(file.c_str(), 0666);
    ::chmod(dir.c_str(), 0555);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed before the user, because once the user is changed the process may
        // no longer change its group. The exit codes 3, 4 and 5 tell which step failed in the
        // child.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        IniFile ini;
        std::string error;
        if (ini.Load(file.string(), error) != IniFile::LoadResult::Loaded) ::_exit(4);
        ini.WriteInteger("VANTOR", "future", 7);
        ::_exit(ini.Save(file.string(), error) ? 0 : 5);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The new section is appended after a blank line, below the lines the file already held.
    EXPECT_EQ(ReadFile(file), "[Other]\r\nx=1\r\n\r\n[VANTOR]\r\nfuture=7\r\n");
    ::chmod(dir.c_str(), 0755);
    fs::remove_all(dir);
}

}  // namespace
