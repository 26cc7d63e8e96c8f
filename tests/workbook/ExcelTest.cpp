// TExcel over a real office: sheets, cells, saving, and no office process left on any path.
#include <sys/stat.h>

#include <thread>

#include "tests/workbook/WorkbookFixture.h"
#include "workbook/Excel.h"
#include "workbook/OfficeProcess.h"

namespace {

using wbtest::Xls;
namespace fs = std::filesystem;

TEST(ColumnLetters, FollowTheAlphabetToZZ) {
    const std::pair<int, const char*> cases[] = {{1, "A"},   {4, "D"},   {26, "Z"},  {27, "AA"},
                                                 {49, "AW"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}};
    for (const auto& [n, letters] : cases) EXPECT_EQ(TExcel::ColumnLetters(n), letters) << n;
    EXPECT_THROW(TExcel::ColumnLetters(0), std::invalid_argument);
    EXPECT_THROW(TExcel::ColumnLetters(703), std::invalid_argument);
}

class Excel : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(wbtest::OfficeProcessesLeft().empty()); }
    wbtest::TempDir dir;
};

TEST_F(Excel, SheetsCellsAndSaveThenNoOfficeLeft) {
    const std::string& tmpl = wbtest::Template();
    pid_t pid = -1;
    {
        TExcel excel;
        pid = excel.OfficePid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(wbtest::GroupAlive(pid));
        excel.OpenWorkbook(tmpl, "Raw Data");
        EXPECT_EQ(excel.WorkbookFile(), tmpl);
        EXPECT_EQ(excel.SheetName(), "Raw Data");
        EXPECT_EQ(excel.GetCellAt(4, 1), "products");
        EXPECT_EQ(excel.GetCellAt(49, 1), "aopratio");   // AW1
        EXPECT_EQ(excel.GetCellAt(4, 2), excel.GetCellText("D2"));
        EXPECT_EQ(excel.GetCell("E", 2), excel.GetCellText("E2"));

        // Limits of SelectSheetByNumber: nothing changes outside 1..count (the template has
        // four sheets, "Raw Data" the last).
        for (int n : {0, -1, 5, 99}) {
            excel.SelectSheetByNumber(n);
            EXPECT_EQ(excel.SheetName(), "Raw Data") << n;
            EXPECT_EQ(excel.GetCellText("D1"), "products") << n;
        }
        excel.SelectSheetByNumber(1);
        EXPECT_EQ(excel.SheetName(), "Summary");
        EXPECT_EQ(excel.GetCellText("D1"), "Result");
        excel.SelectSheet("");   // forgets the name, keeps the sheet
        EXPECT_EQ(excel.SheetName(), "");
        EXPECT_EQ(excel.GetCellText("D1"), "Result");
        excel.SelectSheetByNumber(4);
        EXPECT_EQ(excel.SheetName(), "Raw Data");
        EXPECT_THROW(excel.SelectSheet("No Such Sheet"), std::runtime_error);

        // Texts stay texts, numbers stay numbers.
        excel.SetCellText("00123", "A2");
        excel.SetCellText("=1+1", "B2");
        excel.SetCellText("1/2", "AW2");
        excel.SetCellNumber("F2", 12.5);
        excel.SetRowNumbers("G2", {1, 2.25, -3});
        EXPECT_EQ(excel.GetCellText("A2"), "00123");
        EXPECT_EQ(excel.GetCellText("F2"), "12.5");
        EXPECT_EQ(excel.GetRangeTexts("G2:I2").at(0), (std::vector<std::string>{"1", "2.25", "-3"}));
        EXPECT_THROW(excel.SetCellNumber("2A", 1), std::runtime_error);
        excel.SelectSheetByNumber(1);
        excel.SaveWorkbookAs(dir / "out.xls");
        // A second save over the first replaces it.
        excel.SetCellText("again", "E1");
        excel.SaveWorkbookAs(dir / "out.xls");
        EXPECT_THROW(excel.SaveWorkbookAs(dir / "missing/out.xls"), std::runtime_error);
        EXPECT_FALSE(fs::exists(dir / "missing"));
        excel.CloseWorkbooks();
        EXPECT_THROW(excel.GetCellText("A1"), std::runtime_error);
        excel.Destroy();
        EXPECT_EQ(excel.OfficePid(), -1);
        excel.Destroy();   // again: nothing
    }
    EXPECT_FALSE(wbtest::GroupAlive(pid));
    Xls x = Xls::Read(dir / "out.xls");
    ASSERT_EQ(x.error, "");
    const Xls::Sheet* raw = x.sheet("Raw Data");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->type(2, 1), 1);
    EXPECT_EQ(raw->text(2, 1), "00123");
    EXPECT_EQ(raw->text(2, 2), "=1+1");
    EXPECT_EQ(raw->text(2, 49), "1/2");
    EXPECT_EQ(raw->type(2, 6), 2);
    EXPECT_EQ(raw->number(2, 6), 12.5);
    EXPECT_EQ(raw->number(2, 8), 2.25);
    EXPECT_EQ(x.sheet("Summary")->text(1, 5), "again");
}

TEST_F(Excel, WorkbooksThatCannotBeOpened) {
    std::ofstream(dir / "text.xls") << "This is not a workbook, only a line of text.\n";
    std::ofstream(dir / "binary.xls", std::ios::binary) << std::string("\x00\x01\x02\xff\xfe", 5);
    fs::create_directory(dir / "folder.xls");
    // A text file loads as a sheet of text: it lacks the sheet asked for.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "missing.xls", "Cannot open the workbook " + dir / "missing.xls" + ": no such file"},
        {dir / "folder.xls", "Cannot open the workbook " + dir / "folder.xls" + ": it is a folder"},
        {dir / "text.xls", dir / "text.xls"},
        {dir / "binary.xls", dir / "binary.xls"},
    };
    pid_t pid = -1;
    {
        TExcel excel;
        pid = excel.OfficePid();
        for (const auto& [path, reason] : cases) {
            try {
                excel.OpenWorkbook(path, "Raw Data");
                ADD_FAILURE() << path << " opened";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
            }
        }
        // The template without the sheet asked for.
        EXPECT_THROW(excel.OpenWorkbook(wbtest::Template(), "Raw Dat"), std::runtime_error);
    }
    EXPECT_FALSE(wbtest::GroupAlive(pid));
}

TEST_F(Excel, AnOfficeThatDiesMidwayIsAnErrorAndLeavesNothing) {
    TExcel excel;
    const pid_t pid = excel.OfficePid();
    excel.OpenWorkbook(wbtest::Template(), "Raw Data");
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    try {
        excel.SetCellNumber("F2", 1);
        excel.SaveWorkbookAs(dir / "out.xls");
        ADD_FAILURE() << "no error from a dead office";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ended unexpectedly"), std::string::npos) << e.what();
    }
    excel.Destroy();
    EXPECT_FALSE(wbtest::GroupAlive(pid));
    EXPECT_FALSE(fs::exists(dir / "out.xls"));
}

// An office that cannot start: a missing program, one that fails at once, one that leaves
// a child of its own behind when it fails, which must go with it, and one that dies by a
// signal each time it starts.
TEST_F(Excel, AnOfficeThatCannotStartIsAnErrorAndLeavesNothing) {
    const std::string script = dir / "fake-office";
    const std::string childFile = dir / "child.pid";
    std::ofstream(script) << "#!/bin/sh\nsleep 600 &\necho $! > " << childFile
                          << "\necho 'fake office gives up' >&2\nexit 3\n";
    fs::permissions(script, fs::perms::owner_all);
    const std::string aborting = dir / "aborting-office";
    std::ofstream(aborting) << "#!/bin/sh\nulimit -c 0\nkill -ABRT $$\n";
    fs::permissions(aborting, fs::perms::owner_all);
    const std::pair<std::string, std::string> cases[] = {
        {dir / "no-office", "Cannot start the office"},
        {"/bin/false", "exit status 1"},
        {script, "fake office gives up"},
        {aborting, "it ended with signal 6"},
    };
    for (const auto& [program, reason] : cases) {
        setenv("TSBIDS_SOFFICE", program.c_str(), 1);
        try {
            TExcel excel;
            ADD_FAILURE() << program << " started";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
        unsetenv("TSBIDS_SOFFICE");
    }
    // The fake office's sleep was in its process group: it must not outlive it.
    pid_t child = 0;
    std::ifstream(childFile) >> child;
    ASSERT_GT(child, 0);
    for (int i = 0; i < 50 && wbtest::Alive(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(wbtest::Alive(child));
}

// An office that dies by a signal while it starts (once seen on a machine's first start) is
// started once more, on a fresh profile.
TEST_F(Excel, AnOfficeThatDiesWhileStartingIsStartedOnceMore) {
    const std::string office = workbook::OfficeProgram();
    const std::string once = dir / "aborted-once";
    const std::string script = dir / "office-aborting-once";
    std::ofstream(script) << "#!/bin/sh\nulimit -c 0\nif [ ! -e " << once << " ]; then touch " << once
                          << "; kill -ABRT $$; fi\nexec " << office << " \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    setenv("TSBIDS_SOFFICE", script.c_str(), 1);
    try {
        TExcel excel;
        excel.OpenWorkbook(wbtest::Template(), "Raw Data");
        EXPECT_EQ(excel.GetCellText("D1"), "products");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    unsetenv("TSBIDS_SOFFICE");
    EXPECT_TRUE(fs::exists(once));
}

}  // namespace
