// The results workbooks of a job in one office (workbook::ResultWorkbookWriter): one office
// process for the three workbooks, each the same, cell by cell as xlrd reads it, as a workbook
// made in an office of its own; an office that failed or died is replaced for the next one.
#include <signal.h>
#include <sys/wait.h>

#include "tests/workbook/WorkbookFixture.h"
#include "workbook/ResultWorkbook.h"

namespace {

using wbtest::GroupRow;
using wbtest::Xls;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every cell and sheet of a workbook as dump_xls.py prints it.
std::string Dump(const std::string& path) {
    const std::string out = path + ".cells";
    EXPECT_EQ(std::system(("/usr/bin/python3 " DUMP_XLS " '" + path + "' > '" + out + "'").c_str()), 0) << path;
    return ReadFile(out);
}

// The groups of one model's table: template groups, texts a parser would change, and groups
// no template row holds.
std::vector<GroupRow> Groups(char model) {
    const double m = model == 'H' ? 1 : model == 'M' ? 0.6 : 1.04;
    return {
        {"PKG", "101", {{"mth", "1226"}, {"shipper", "00123"}, {"service", "XQ Express Domestic"}},
         {{"vol", 10}, {"ship", 3}, {"brd", 1.5 * m}, {"revenue", 20}, {"expense", 15 * m}, {"profit", 20 - 15 * m}}},
        {"LTR", "201", {{"shipper", "=1+1"}, {"service", "\xC9TOILE \x80"}}, {{"vol", 4}, {"revenue", 12.5}, {"expense", 13.75 * m}}},
        {"PKG", "305", {{"shipper", "1/2"}}, {{"vol", 2}, {"revenue", 100}, {"expense", 80 * m}}},
        {"PKG", "999", {}, {{"vol", 1000}, {"revenue", 1}, {"expense", m}}},
        {"PKG", "25", {}, {{"vol", 5}, {"revenue", 3}, {"expense", 2 * m}}},
    };
}

class ResultWorkbookWriter : public ::testing::Test {
protected:
    void SetUp() override {
        data = OpenData();
        for (const char* folder : {"single", "shared"}) {
            fs::create_directory(dir / folder);
            for (char model : {'H', 'M', 'F'}) wbtest::MakeGroupTable(Group(folder, model), Groups(model));
        }
    }
    void TearDown() override {
        CloseData(data);
        EXPECT_TRUE(wbtest::OfficeProcessesLeft().empty());
    }
    std::string Group(const std::string& folder, char model) const {
        return dir / (folder + "/ACMERes" + model + "R1.dbf");
    }
    std::string Workbook(const std::string& folder, char model) const {
        return fs::path(Group(folder, model)).replace_extension(".xls").string();
    }
    // The workbook made as before, in an office of its own.
    std::string Single(char model) {
        workbook::WriteResultWorkbookFile(data, Group("single", model), wbtest::Template());
        return Dump(Workbook("single", model));
    }
    DataHandle data = nullptr;
    wbtest::TempDir dir;
};

TEST_F(ResultWorkbookWriter, ThreeWorkbooksInOneOfficeAreThoseOfAnOfficeEach) {
    const std::string before = ReadFile(wbtest::Template());
    workbook::ResultWorkbookWriter writer;
    EXPECT_EQ(writer.OfficePid(), -1);   // no office until the first workbook
    std::vector<int> offices;
    std::vector<workbook::WorkbookTimes> times(3);
    int i = 0;
    for (char model : {'H', 'M', 'F'}) {
        writer.Write(data, Group("shared", model), wbtest::Template(), &times[static_cast<size_t>(i++)]);
        offices.push_back(writer.OfficePid());
    }
    EXPECT_GT(offices[0], 0);
    EXPECT_EQ(offices, std::vector<int>(3, offices[0]));
    EXPECT_GT(times[0].start, 0);
    EXPECT_EQ(times[1].start, 0);   // no start for the later ones
    EXPECT_EQ(times[2].filled, 3);
    EXPECT_EQ(times[2].others, 2);
    writer.End();
    EXPECT_EQ(writer.OfficePid(), -1);
    EXPECT_TRUE(wbtest::OfficeProcessesLeft().empty());
    EXPECT_EQ(ReadFile(wbtest::Template()), before);   // the template is never written

    for (char model : {'H', 'M', 'F'}) {
        SCOPED_TRACE(model);
        const std::string shared = Dump(Workbook("shared", model));
        EXPECT_NE(shared.find("ACMERes" + std::string(1, model) + "R1"), std::string::npos);   // E1
        EXPECT_EQ(shared, Single(model));
    }
}

// A workbook that fails ends the office; one that dies between workbooks is replaced. Either
// way the next workbook is made whole, as in an office of its own.
TEST_F(ResultWorkbookWriter, AnOfficeThatFailedOrDiedIsStartedAgain) {
    workbook::ResultWorkbookWriter writer;
    writer.Write(data, Group("shared", 'H'), wbtest::Template());
    const int first = writer.OfficePid();
    ASSERT_GT(first, 0);

    EXPECT_THROW(writer.Write(data, dir / "shared/NoSuchResHR1.dbf", wbtest::Template()), std::runtime_error);
    EXPECT_EQ(writer.OfficePid(), -1);
    EXPECT_TRUE(wbtest::OfficeProcessesLeft().empty());
    writer.Write(data, Group("shared", 'M'), wbtest::Template());
    const int second = writer.OfficePid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    ASSERT_EQ(::kill(-second, SIGKILL), 0);   // the office and its group, as a crash would
    for (int i = 0; i < 200 && !wbtest::OfficeProcessesLeft().empty(); ++i) ::usleep(20000);
    writer.Write(data, Group("shared", 'F'), wbtest::Template());
    EXPECT_GT(writer.OfficePid(), 0);
    EXPECT_NE(writer.OfficePid(), second);
    writer.End();

    for (char model : {'H', 'M', 'F'}) {
        SCOPED_TRACE(model);
        EXPECT_EQ(Dump(Workbook("shared", model)), Single(model));
    }
}

}  // namespace
