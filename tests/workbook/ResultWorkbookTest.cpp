// WriteResultWorkbook: the template filled from a group table through a real office, read
// back with xlrd.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "tests/workbook/WorkbookFixture.h"
#include "workbook/Excel.h"
#include "workbook/ResultWorkbook.h"

namespace {

using wbtest::GroupRow;
using wbtest::Xls;
namespace fs = std::filesystem;

// Columns of "Raw Data" (from 1) by field name.
int Col(const char* field) {
    for (size_t i = 0; i < mkdata::kResultWorkbookHeader.size(); ++i)
        if (mkdata::kResultWorkbookHeader[i] == field) return static_cast<int>(i) + 1;
    return 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ResultWorkbook : public ::testing::Test {
protected:
    void SetUp() override { data = OpenData(); }
    void TearDown() override {
        CloseData(data);
        EXPECT_TRUE(wbtest::OfficeProcessesLeft().empty());
    }
    // The error text of a write that must fail, after which no workbook may be there.
    std::string Failure(const std::string& group, const std::string& tmpl) {
        const std::string xls = fs::path(group).replace_extension(".xls").string();
        try {
            workbook::WriteResultWorkbookFile(data, group, tmpl);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(fs::is_regular_file(xls)) << xls;
            return e.what();
        }
        return "no error";
    }
    DataHandle data = nullptr;
    wbtest::TempDir dir;
};

TEST_F(ResultWorkbook, FillsTheGroupsAndTheSummaryFollows) {
    const std::string& tmpl = wbtest::Template();
    const std::string before = ReadFile(tmpl);
    const std::string group = dir / "ACMEResHR1.dbf";
    wbtest::MakeGroupTable(group, {
        {"PKG", "101", {{"mth", "1226"}, {"shipper", "00123"}, {"service", "XQ Express Domestic"}},
         {{"vol", 10}, {"ship", 3}, {"brd", 1.5}, {"revenue", 20}, {"expense", 15}, {"profit", 5},
          {"op_ratio", 0.75}, {"aopratio", 0.75}}},
        {"LTR", "201", {{"shipper", "=1+1"}, {"service", "\xC9TOILE \x80 \x93Q\x94"}},
         {{"vol", 4}, {"revenue", 12.5}, {"expense", 13.75}}},
        {"PKG", "305", {{"shipper", "1/2"}, {"service", "\xC9TOILE"}}, {{"vol", 2}, {"revenue", 100}, {"expense", 80}}},
        {"PKG", "999", {}, {{"vol", 1000}, {"revenue", 1}, {"expense", 1}}},   // not in the template
        {"PKG", "25", {}, {{"vol", 5}, {"revenue", 3}, {"expense", 2}}},       // two digits: no lane's
    });
    std::ofstream(dir / "ACMEResHR1.xls") << "an earlier run's workbook";
    workbook::WorkbookTimes times;
    workbook::WriteResultWorkbookFile(data, group, tmpl, &times);
    EXPECT_EQ(ReadFile(tmpl), before);   // the template is never written
    EXPECT_EQ(times.filled, 3);
    EXPECT_EQ(times.others, 2);

    Xls x = Xls::Read(dir / "ACMEResHR1.xls");
    ASSERT_EQ(x.error, "");
    ASSERT_EQ(x.sheets.size(), 4u);
    EXPECT_EQ(x.sheets[0].name, "Summary");
    EXPECT_TRUE(x.sheets[0].selected);
    EXPECT_EQ(x.charts, 2);
    const Xls::Sheet& sum = x.sheets[0];
    const Xls::Sheet* raw = x.sheet("Raw Data");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(sum.text(1, 5), "ACMEResHR1");
    EXPECT_EQ(sum.type(1, 5), 1);

    const int pkg101 = wbtest::TemplateRow(*raw, "PKG", "101");
    const int ltr201 = wbtest::TemplateRow(*raw, "LTR", "201");
    const int pkg305 = wbtest::TemplateRow(*raw, "PKG", "305");
    const int pkg102 = wbtest::TemplateRow(*raw, "PKG", "102");
    ASSERT_TRUE(pkg101 && ltr201 && pkg305 && pkg102);
    // Character fields as texts, numeric fields as numbers, every one of the 49 columns.
    for (int c = 1; c <= 49; ++c) {
        const bool text = c <= 5;
        EXPECT_EQ(raw->type(pkg101, c), text ? 1 : 2) << "column " << c;
    }
    EXPECT_EQ(raw->text(pkg101, Col("mth")), "1226");
    EXPECT_EQ(raw->text(pkg101, Col("shipper")), "00123");
    EXPECT_EQ(raw->text(ltr201, Col("shipper")), "=1+1");
    EXPECT_EQ(raw->text(pkg305, Col("shipper")), "1/2");
    // The tables' Windows-1252 text reads back as its characters.
    EXPECT_EQ(raw->text(ltr201, Col("service")), "\u00C9TOILE \u20AC \u201CQ\u201D");
    EXPECT_EQ(raw->text(pkg305, Col("service")), "\u00C9TOILE");
    EXPECT_EQ(raw->text(pkg101, Col("zone")), "101");
    EXPECT_EQ(raw->number(pkg101, Col("vol")), 10);
    EXPECT_EQ(raw->number(pkg101, Col("brd")), 1.5);
    EXPECT_EQ(raw->number(pkg101, Col("aopratio")), 0.75);
    EXPECT_EQ(raw->number(ltr201, Col("expense")), 13.75);
    EXPECT_EQ(raw->number(ltr201, Col("cube")), 0);
    // A group the table does not have keeps the template's row.
    EXPECT_EQ(raw->text(pkg102, Col("products")), "PKG");
    EXPECT_EQ(raw->type(pkg102, Col("vol")), 0);
    EXPECT_EQ(raw->type(pkg102, Col("mth")), 0);
    EXPECT_EQ(raw->text(pkg102, Col("service")), "XQ Express Domestic");

    // PKG 999 and PKG 25, zones outside the catalogue, have rows of their own below the
    // template's groups, in the table's order.
    const int other = mkdata::summary::OtherGroupsRawRow(static_cast<size_t>(times.rows));
    EXPECT_EQ(raw->text(other - 1, Col("products")), "");
    EXPECT_EQ(raw->text(other, Col("products")), "PKG");
    EXPECT_EQ(raw->text(other, Col("zone")), "25");
    EXPECT_EQ(raw->type(other, Col("zone")), 1);
    EXPECT_EQ(raw->text(other + 1, Col("zone")), "999");
    EXPECT_EQ(raw->number(other + 1, Col("vol")), 1000);

    // Summary: totals by products and lane, pricing to the 0.92 target; All and Packages
    // count PKG 999 and PKG 25 too (their zones are in no lane: a lane is the hundreds digit
    // of a zone of three), so All is the group table's own total.
    struct Total { int row; double vol, rev, exp; };
    const Total totals[] = {{6, 1021, 1465, 1375}, {7, 4, 50, 55},     {8, 1017, 1415, 1320},
                            {9, 10, 200, 150},     {10, 4, 50, 55},    {11, 2, 200, 160}};
    for (const Total& t : totals) {
        SCOPED_TRACE(sum.text(t.row, 1));
        EXPECT_NEAR(sum.number(t.row, 2), t.vol, 1e-9);
        EXPECT_NEAR(sum.number(t.row, 3), t.rev, 1e-9);
        EXPECT_NEAR(sum.number(t.row, 4), t.exp, 1e-9);
        EXPECT_NEAR(sum.number(t.row, 5), t.rev - t.exp, 1e-9);
        EXPECT_NEAR(sum.number(t.row, 6), t.exp / t.rev, 1e-12);
        EXPECT_NEAR(sum.number(t.row, 7), t.exp / 0.92, 1e-9);
        EXPECT_NEAR(sum.number(t.row, 8), (t.exp / 0.92 / t.rev - 1) * 100, 1e-9);
    }
    const int g = mkdata::summary::kGroupsHeaderRow - 1;   // Summary row of "Raw Data" row r is g + r
    EXPECT_EQ(sum.text(g + pkg101, 1), "PKG 101");
    EXPECT_NEAR(sum.number(g + pkg101, 2), 0.75, 1e-12);
    EXPECT_NEAR(sum.number(g + pkg101, 10), 150 / 0.92, 1e-9);
    EXPECT_NEAR(sum.number(g + pkg101, 11), (150 / 0.92 / 200 - 1) * 100, 1e-9);
    EXPECT_NEAR(sum.number(g + ltr201, 2), 1.1, 1e-12);
    EXPECT_EQ(sum.text(g + pkg102, 1), "PKG 102");
    EXPECT_EQ(sum.type(g + pkg102, 2), 2);   // no volume: ratio 0
    EXPECT_EQ(sum.number(g + pkg102, 2), 0);
    // The row of the other groups, after the template's.
    const int otherSum = mkdata::summary::kGroupsHeaderRow + 1 + times.rows;
    EXPECT_EQ(sum.text(otherSum, 1), "Other groups");
    EXPECT_NEAR(sum.number(otherSum, 6), 1005, 1e-9);
    EXPECT_NEAR(sum.number(otherSum, 7), 1015, 1e-9);
    EXPECT_NEAR(sum.number(otherSum, 8), 1010, 1e-9);
    EXPECT_NEAR(sum.number(otherSum, 2), 1010.0 / 1015, 1e-12);
}

// Without a target operating ratio above 0 the revenue at target and the price changes are
// empty, not -100 %.
TEST_F(ResultWorkbook, PricingCellsStayEmptyWithoutATarget) {
    const std::string group = dir / "TResHR1.dbf";
    wbtest::MakeGroupTable(group, {{"PKG", "101", {}, {{"vol", 10}, {"revenue", 20}, {"expense", 15}}}});
    const std::string b3 = "B" + std::to_string(mkdata::summary::kTargetRow);
    struct Case {
        const char* name;
        bool text;
        double number;
    };
    const Case cases[] = {{"empty", true, 0}, {"zero", false, 0}, {"negative", false, -0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tmpl = dir / (std::string(c.name) + ".xls");
        {
            TExcel excel;
            excel.OpenWorkbook(wbtest::Template(), "Summary");
            if (c.text) excel.SetCellText("", b3);
            else excel.SetCellNumber(b3, c.number);
            excel.SaveWorkbookAs(tmpl);
        }
        workbook::WriteResultWorkbookFile(data, group, tmpl);
        Xls x = Xls::Read(dir / "TResHR1.xls");
        ASSERT_EQ(x.error, "");
        const Xls::Sheet& sum = x.sheets[0];
        for (int row = 6; row <= 11; ++row)
            for (int col : {7, 8}) EXPECT_EQ(sum.text(row, col), "") << row << "/" << col << " " << sum.number(row, col);
        const Xls::Sheet* raw = x.sheet("Raw Data");
        ASSERT_NE(raw, nullptr);
        const int n = mkdata::summary::kGroupsHeaderRow - 1 + wbtest::TemplateRow(*raw, "PKG", "101");
        for (int col : {10, 11}) EXPECT_EQ(sum.text(n, col), "") << col << " " << sum.number(n, col);
        EXPECT_NEAR(sum.number(6, 3), 200, 1e-9);   // the rest as before
        EXPECT_NEAR(sum.number(n, 2), 0.75, 1e-12);
    }
}

// The rows end at the first empty D or E; a zone typed as a number still finds its group; a
// date field's column is left as the template has it.
TEST_F(ResultWorkbook, RowsEndAtTheFirstEmptyKeyAndOtherTypesStayUntouched) {
    const std::string tmpl = dir / "t.xls";
    {
        TExcel excel;
        excel.OpenWorkbook(wbtest::Template(), "Raw Data");
        excel.SetCellNumber("E3", 102);          // PKG 102 as a number
        excel.SetCellText("kept", "G2");         // in the column of a date field
        excel.SetCellText("", "E5");             // PKG 104: the rows end here
        excel.SaveWorkbookAs(tmpl);
    }
    std::vector<mkdata::FieldSpec> fields = mkdata::GroupTemplateFields();
    fields[6] = {"ship", 'D', 8, 0};
    const std::string group = dir / "XResHR1.dbf";
    wbtest::MakeGroupTable(group, {{"PKG", "101", {}, {{"vol", 1}}},
                                   {"PKG", "102", {}, {{"vol", 2}}},
                                   {"PKG", "103", {}, {{"vol", 3}}},
                                   {"PKG", "106", {}, {{"vol", 6}}}}, fields);
    workbook::WriteResultWorkbookFile(data, group, tmpl);
    Xls x = Xls::Read(dir / "XResHR1.xls");
    ASSERT_EQ(x.error, "");
    const Xls::Sheet* raw = x.sheet("Raw Data");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->number(2, Col("vol")), 1);
    EXPECT_EQ(raw->number(3, Col("vol")), 2);
    EXPECT_EQ(raw->number(4, Col("vol")), 3);
    EXPECT_EQ(raw->type(7, Col("vol")), 0);       // PKG 106 lies after the end
    EXPECT_EQ(raw->text(2, Col("ship")), "kept");
    EXPECT_EQ(raw->type(3, Col("ship")), 0);
    EXPECT_EQ(x.sheets[0].text(1, 5), "XResHR1");
}

TEST_F(ResultWorkbook, BadInputIsAnErrorWithItsReasonAndLeavesNoOffice) {
    // Templates: no header row, an odd header, no "Raw Data", not a spreadsheet.
    const std::string noHeader = dir / "noheader.xls", oddHeader = dir / "oddheader.xls";
    {
        TExcel excel;
        excel.OpenWorkbook(wbtest::Template(), "Raw Data");
        excel.SetCellText("volume", "F1");
        excel.SaveWorkbookAs(oddHeader);
        for (int c = 1; c <= 49; ++c) excel.SetCellText("", TExcel::ColumnLetters(c) + "1");
        excel.SaveWorkbookAs(noHeader);
    }
    const std::string blank = dir / "blank.xls";
    ASSERT_EQ(std::system((std::string(WORKBOOK_TOOL) + " blank " + blank).c_str()), 0);
    std::ofstream(dir / "text.xls") << "not a workbook\n";

    const std::string group = dir / "GResHR1.dbf";
    wbtest::MakeGroupTable(group, {{"PKG", "101", {}, {{"vol", 1}}}});
    const std::string narrow = dir / "NResHR1.dbf";
    std::vector<mkdata::FieldSpec> fields = mkdata::GroupTemplateFields();
    fields.resize(20);
    wbtest::MakeGroupTable(narrow, {{"PKG", "101", {}, {{"vol", 1}}}}, fields);
    fs::create_directories(dir / "in/the/way");
    wbtest::MakeGroupTable(dir / "in/WResHR1.dbf", {{"PKG", "101", {}, {{"vol", 1}}}});
    fs::create_directory(dir / "in/WResHR1.xls");

    struct Case { std::string group, tmpl, reason; };
    const Case cases[] = {
        {group, dir / "missing.xls", "Cannot open the workbook " + dir / "missing.xls" + ": no such file"},
        {group, dir / "text.xls", dir / "text.xls"},
        {group, blank, "has no such sheet"},
        {group, noHeader, "has no header row"},
        {dir / "NoSuchResHR1.dbf", wbtest::Template(), "Cannot open the group table"},
        {narrow, wbtest::Template(), "has 20 fields; the workbook needs 49"},
        {dir / "in/WResHR1.dbf", wbtest::Template(), "a folder of that name is in the way"},
    };
    for (const Case& c : cases) {
        const std::string error = Failure(c.group, c.tmpl);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.reason << "\n got: " << error;
        EXPECT_TRUE(wbtest::OfficeProcessesLeft().empty()) << c.reason;
    }
    // A header that names no field of the table leaves its column as the template has it;
    // the other columns are filled.
    {
        fs::create_directory(dir / "odd");
        const std::string oddGroup = dir / "odd/OResHR1.dbf";
        wbtest::MakeGroupTable(oddGroup, {{"PKG", "101", {{"shipper", "ODD"}}, {{"vol", 7}}}});
        workbook::WriteResultWorkbookFile(data, oddGroup, oddHeader);
        Xls filled = Xls::Read(dir / "odd/OResHR1.xls"), before = Xls::Read(oddHeader);
        ASSERT_EQ(filled.error, "");
        const Xls::Sheet *raw = filled.sheet("Raw Data"), *tmplRaw = before.sheet("Raw Data");
        ASSERT_TRUE(raw && tmplRaw);
        const int row = wbtest::TemplateRow(*raw, "PKG", "101");
        ASSERT_GT(row, 0);
        EXPECT_EQ(raw->type(row, 6), tmplRaw->type(row, 6));
        EXPECT_EQ(raw->text(row, 6), tmplRaw->text(row, 6));
        EXPECT_EQ(raw->number(row, 6), tmplRaw->number(row, 6));
        EXPECT_EQ(raw->text(row, Col("shipper")), "ODD");
    }
    if (geteuid() != 0) {   // root writes anywhere
        fs::create_directory(dir / "ro");
        wbtest::MakeGroupTable(dir / "ro/RResHR1.dbf", {{"PKG", "101", {}, {{"vol", 1}}}});
        chmod((dir / "ro").c_str(), 0555);
        EXPECT_NE(Failure(dir / "ro/RResHR1.dbf", wbtest::Template()).find("is not writable"), std::string::npos);
        chmod((dir / "ro").c_str(), 0755);
    }
}

// Names that are not UTF-8 (Latin-1 bytes from another system) and characters a URL gives a
// meaning to: the template is read and the workbook saved under exactly the bytes of its name.
TEST_F(ResultWorkbook, NamesInLatin1AndUrlCharactersComeThrough) {
    const std::string folder = dir / "Lat\xC9n #1 %41 d\xE9j\xE0?";
    fs::create_directory(folder);
    const std::string tmpl = folder + "/T\xC9mplate.xls";
    fs::copy_file(wbtest::Template(), tmpl);
    const std::string group = folder + "/CAF\xC9ResMR1.dbf";
    wbtest::MakeGroupTable(group, {{"PKG", "101", {}, {{"vol", 7}}}});
    workbook::WriteResultWorkbookFile(data, group, tmpl);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CAF\xC9ResMR1.cdx", "CAF\xC9ResMR1.dbf", "CAF\xC9ResMR1.xls",
                                                "T\xC9mplate.xls"}));
    Xls x = Xls::Read(folder + "/CAF\xC9ResMR1.xls");
    ASSERT_EQ(x.error, "");
    EXPECT_EQ(x.sheets[0].text(1, 5), "CAF\u00C9ResMR1");
    EXPECT_EQ(x.sheet("Raw Data")->number(2, Col("vol")), 7);
}

// Two bid systems on one machine: two writers at once, each with its own office.
TEST_F(ResultWorkbook, TwoWritersAtOnce) {
    for (const char* name : {"A", "B"}) {
        fs::create_directory(dir / name);
        wbtest::MakeGroupTable(dir / (std::string(name) + "/" + name + "ResHR1.dbf"),
                               {{"PKG", "101", {{"shipper", name}}, {{"vol", name[0] == 'A' ? 1.0 : 2.0}}}});
    }
    const std::string tool = WORKBOOK_TOOL;
    const std::string command = tool + " write " + dir / "A/AResHR1.dbf " + wbtest::Template() + " & a=$!; " +
                                tool + " write " + dir / "B/BResHR1.dbf " + wbtest::Template() +
                                " & b=$!; wait $a && wait $b";
    ASSERT_EQ(std::system(("bash -c '" + command + "'").c_str()), 0);
    for (const char* name : {"A", "B"}) {
        Xls x = Xls::Read(dir / (std::string(name) + "/" + name + "ResHR1.xls"));
        ASSERT_EQ(x.error, "") << name;
        const Xls::Sheet* raw = x.sheet("Raw Data");
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->text(2, Col("shipper")), name);
        EXPECT_EQ(raw->number(2, Col("vol")), name[0] == 'A' ? 1.0 : 2.0);
        EXPECT_EQ(x.sheets[0].text(1, 5), std::string(name) + "ResHR1");
    }
}

}  // namespace
