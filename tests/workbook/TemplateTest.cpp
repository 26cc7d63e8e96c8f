// The installation's workbook template, as tsbids-mkdata makes it, read back with xlrd.
#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "engines/rator/Catalogue.h"
#include "tests/workbook/WorkbookFixture.h"
#include "workbook/ResultWorkbook.h"

namespace {

using wbtest::Xls;
namespace fs = std::filesystem;
namespace summary = mkdata::summary;
namespace lanechart = mkdata::lanechart;

constexpr const char* kMoney = "#,##0.00";
constexpr const char* kProfit = "#,##0.00;[RED]-#,##0.00";
constexpr const char* kVolume = "#,##0";
constexpr const char* kRatio = "0.000";
constexpr const char* kPercent = "+0.00;-0.00;0.00";

int GroupCount() { return static_cast<int>(mkdata::TemplateGroups("/nonexistent/").size()); }
int LastGroupRow() { return summary::kGroupsHeaderRow + GroupCount() + 1; }   // "Other groups"
int LastLaneRow() { return lanechart::kHeaderRow + static_cast<int>(std::size(lanechart::kRows)); }

TEST(WorkbookTemplate, GroupsCoverTheCatalogueByLane) {
    const std::vector<mkdata::TemplateGroup> groups = mkdata::TemplateGroups("/nonexistent/");
    std::set<std::string> keys;
    for (const auto& g : groups) {
        EXPECT_TRUE(g.products == "PKG" || g.products == "LTR");
        EXPECT_TRUE(keys.insert(g.products + g.zone).second) << "twice: " << g.products << g.zone;
        ASSERT_EQ(g.zone.size(), 3u);
        EXPECT_TRUE(g.zone[0] >= '1' && g.zone[0] <= '3') << g.zone;
        EXPECT_FALSE(g.service.empty());
    }
    // Every zone a rating can store is there: each catalogue range, single rates included.
    for (const qr::ServiceRecord& r : qr::ServiceCatalogue())
        for (int z = r.szone; z <= r.ezone; ++z)
            EXPECT_TRUE(keys.count((r.letter ? "LTR" : "PKG") + std::to_string(z))) << r.abbr << " " << z;
    EXPECT_TRUE(keys.count("PKG151"));   // Ground Saver Single Rate, domestic
}

// The services table holds Windows-1252 text; the template gets its characters.
TEST(WorkbookTemplate, ServiceNamesOfTheTableAreDecoded) {
    wbtest::TempDir dir;
    const std::string path = dir / "TSServices.dbf";
    ASSERT_TRUE(tables::Table::create(path, {{"szone", 'N', 4, 0}, {"ezone", 'N', 4, 0}, {"letter", 'L', 1, 0},
                                             {"service", 'C', 36, 0}}));
    DataHandle data = OpenData();
    TableHandle t = d4open(data, path);
    ASSERT_NE(t, nullptr);
    d4appendBlank(t);
    dreplace(t, "szone", 101);
    dreplace(t, "ezone", 101);
    replace(t, "service", "\xC9TOILE Express \x96 Qu\xE9" "bec");
    d4close(t);
    CloseData(data);
    const std::vector<mkdata::TemplateGroup> groups = mkdata::TemplateGroups(dir.dir());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].service, "\u00C9TOILE Express \u2013 Qu\u00E9bec");
}

TEST(WorkbookTemplate, HoldsTheContractAndTheSummary) {
    Xls x = Xls::Read(wbtest::Template());
    ASSERT_EQ(x.error, "");
    ASSERT_EQ(x.sheets.size(), 4u);
    EXPECT_EQ(x.sheets[0].name, "Summary");
    EXPECT_TRUE(x.sheets[0].selected);
    EXPECT_EQ(x.charts, 2);
    const Xls::Sheet* raw = x.sheet("Raw Data");
    ASSERT_NE(raw, nullptr);
    for (int c = 1; c <= 49; ++c) {
        EXPECT_EQ(raw->text(1, c), std::string(mkdata::kResultWorkbookHeader[c - 1]));
        EXPECT_EQ(raw->type(1, c), 1);
    }
    const auto groups = mkdata::TemplateGroups("/nonexistent/");
    for (size_t k = 0; k < groups.size(); ++k) {
        const int row = 2 + static_cast<int>(k);
        EXPECT_EQ(raw->text(row, 4), groups[k].products);
        EXPECT_EQ(raw->text(row, 5), groups[k].zone);
        EXPECT_EQ(raw->type(row, 5), 1) << "zone as text";
        EXPECT_EQ(raw->type(row, 6), 0);
    }
    EXPECT_EQ(raw->text(2 + static_cast<int>(groups.size()), 4), "");
    const Xls::Sheet& sum = x.sheets[0];
    EXPECT_EQ(sum.type(1, 5), 0);   // E1 waits for the result's name
    EXPECT_EQ(sum.number(mkdata::summary::kTargetRow, 2), mkdata::summary::kDefaultTarget);
    for (int r = 6; r <= 11; ++r) EXPECT_EQ(sum.number(r, 2), 0) << r;
}

// What a reader can check of the template without the office: every label and a money figure
// of tens of millions fit their columns, numbers carry their formats, each sheet prints to its
// width with its headings repeated, the groups' lists are filtered, and the charts are there
// with their titles.
TEST(WorkbookTemplate, ReadsWellOnScreenAndOnPaper) {
    Xls x = Xls::Read(wbtest::Template());
    ASSERT_EQ(x.error, "");
    ASSERT_EQ(x.sheets.size(), 4u);
    const std::vector<std::string> names = {"Summary", lanechart::kSheet, mkdata::kGroupChartSheet, "Raw Data"};
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(x.sheets[i].name, names[i]);
    const Xls::Sheet& sum = x.sheets[0];
    const Xls::Sheet& lanes = x.sheets[1];

    // Labels whole: a heading (wrapped) needs its longest word, any other label all of it. The
    // service names shrink to fit; the notes (row 12, C3) run over empty cells.
    auto needed = [](const std::string& text, bool heading) {
        if (!heading) return text.size();
        size_t longest = 0, word = 0;
        for (char c : text + " ") {
            word = c == ' ' ? 0 : word + 1;
            longest = std::max(longest, word);
        }
        return longest;
    };
    struct Labels { const Xls::Sheet* sheet; int first, last; std::set<int> headings; };
    const Labels labelled[] = {{&sum, summary::kTotalsHeaderRow, LastGroupRow(),
                                {summary::kTotalsHeaderRow, summary::kGroupsHeaderRow}},
                               {&lanes, lanechart::kHeaderRow, LastLaneRow(), {lanechart::kHeaderRow}}};
    for (const Labels& l : labelled)
        for (const auto& [at, cell] : l.sheet->cells) {
            const auto [row, col] = at;
            if (row < l.first || row > l.last || cell.type != 1) continue;
            if (l.sheet == &sum && (row == summary::kGroupsHeaderRow - 1 || (row > summary::kGroupsHeaderRow && col == 5)))
                continue;
            EXPECT_GE(l.sheet->widths.at(col), needed(cell.text, l.headings.count(row)))
                << l.sheet->name << " row " << row << " column " << col << ": " << cell.text;
        }
    EXPECT_GE(sum.widths.at(1), needed("Target operating ratio", true));   // wrapped in A3
    // Money of tens of millions ("12,345,678.90") where the totals are; millions in the groups'.
    for (int col : {3, 4, 5, 7}) EXPECT_GE(sum.widths.at(col), 12.0) << "Summary column " << col;
    for (int col : {8, 9, 10}) EXPECT_GE(sum.widths.at(col), 10.5) << "Summary column " << col;
    for (int col : {5, 6, 7}) EXPECT_GE(lanes.widths.at(col), 12.0) << "Lane chart column " << col;

    // Number formats: money with thousands separators and two decimals, ratios with three,
    // price changes in per cent with their sign.
    struct Formats { const Xls::Sheet* sheet; int first, last, col; const char* format; };
    const int t0 = summary::kTotalsHeaderRow + 1, t1 = summary::kTotalsHeaderRow + 6;
    const int g0 = summary::kGroupsHeaderRow + 1, g1 = LastGroupRow();
    const int l0 = lanechart::kHeaderRow + 1, l1 = LastLaneRow();
    const Formats formats[] = {
        {&sum, summary::kTargetRow, summary::kTargetRow, 2, kRatio},
        {&sum, t0, t1, 2, kVolume}, {&sum, t0, t1, 3, kMoney}, {&sum, t0, t1, 4, kMoney}, {&sum, t0, t1, 5, kProfit},
        {&sum, t0, t1, 6, kRatio}, {&sum, t0, t1, 7, kMoney}, {&sum, t0, t1, 8, kPercent},
        {&sum, g0, g1, 2, kRatio}, {&sum, g0, g1, 6, kVolume}, {&sum, g0, g1, 7, kMoney}, {&sum, g0, g1, 8, kMoney},
        {&sum, g0, g1, 9, kProfit}, {&sum, g0, g1, 10, kMoney}, {&sum, g0, g1, 11, kPercent},
        {&lanes, l0, l1, 2, kRatio}, {&lanes, l0, l1, 3, kRatio}, {&lanes, l0, l1, 4, kVolume},
        {&lanes, l0, l1, 5, kMoney}, {&lanes, l0, l1, 6, kMoney}, {&lanes, l0, l1, 7, kProfit},
        {&lanes, l0, l1, 8, kPercent}};
    for (const Formats& f : formats)
        for (int row = f.first; row <= f.last; ++row)
            EXPECT_EQ(f.sheet->format(row, f.col), f.format) << f.sheet->name << " row " << row << " column " << f.col;

    // Printing: the Summary's tables one page wide, upright, the groups' heading on every
    // page; each chart on one page across; "Raw Data" two pages wide with its field names and
    // each group's products and zone on every page.
    const std::string last = std::to_string(LastGroupRow());
    EXPECT_EQ(x.name(0, "Print_Area"), "Summary!$A$1:$K$" + last);
    EXPECT_EQ(x.name(0, "Print_Titles"), "Summary!$A$13:$IV$13");
    EXPECT_EQ(x.name(1, "Print_Area"), "'Lane chart'!$A$1:$H$" + std::to_string(lanechart::kChartLastRow));
    EXPECT_EQ(x.name(3, "Print_Titles"), "'Raw Data'!$D$1:$E$65536,'Raw Data'!$A$1:$IV$1");
    struct Setup { int sheet, across, down; bool portrait; };
    for (const Setup& s : {Setup{0, 1, 0, true}, Setup{1, 1, 1, false}, Setup{2, 1, 1, false}, Setup{3, 2, 0, false}}) {
        const Xls::Sheet& sheet = x.sheets[static_cast<size_t>(s.sheet)];
        EXPECT_TRUE(sheet.fitToPages) << sheet.name;
        EXPECT_EQ(sheet.pagesAcross, s.across) << sheet.name;
        EXPECT_EQ(sheet.pagesDown, s.down) << sheet.name;
        EXPECT_EQ(sheet.portrait, s.portrait) << sheet.name;
    }

    // The lists are filtered to the rows with volume: in the template none has any.
    EXPECT_EQ(x.name(0, "_FilterDatabase"), "Summary!$A$13:$K$" + last);
    EXPECT_EQ(x.name(1, "_FilterDatabase"), "'Lane chart'!$A$3:$H$" + std::to_string(LastLaneRow()));
    EXPECT_EQ(x.name(3, "_FilterDatabase"), "'Raw Data'!$A$1:$AW$" + std::to_string(GroupCount() + 1));
    for (int row = g0; row <= g1; ++row) EXPECT_TRUE(sum.hidden.count(row)) << row;
    for (int row = l0; row <= l1; ++row) EXPECT_TRUE(lanes.hidden.count(row)) << row;
    EXPECT_FALSE(sum.hidden.count(summary::kGroupsHeaderRow));

    // The charts: columns by lane and product with the target as a line, and the groups'
    // columns on a sheet of their own; both with titles and without the filtered rows.
    EXPECT_EQ(x.charts, 2);
    EXPECT_EQ(lanes.chartTypes, (std::vector<std::string>{"bar", "line"}));
    EXPECT_EQ(x.sheets[2].chartTypes, (std::vector<std::string>{"bar"}));
    auto has = [](const std::vector<std::string>& texts, const std::string& t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    };
    EXPECT_TRUE(has(lanes.chartTexts, "Operating ratio by lane and product, against the target"));
    EXPECT_TRUE(has(x.sheets[2].chartTexts, "Operating ratio by group (groups with volume)"));
    EXPECT_EQ(lanes.chartsVisibleOnly, 1);
    EXPECT_EQ(x.sheets[2].chartsVisibleOnly, 1);
    EXPECT_TRUE(sum.chartTypes.empty());
}

// Filled: the groups with volume show, the rest are filtered out of the Summary, "Raw Data"
// and the lanes; the lanes' figures are the Results page's (lane by the zone's hundreds digit,
// the rest "Other") against the target.
TEST(WorkbookTemplate, FilledWorkbookShowsTheGroupsWithVolumeByLane) {
    wbtest::TempDir dir;
    const std::string group = dir / "LANEResHR1.dbf";
    wbtest::MakeGroupTable(group, {
        {"PKG", "101", {}, {{"vol", 10}, {"revenue", 20}, {"expense", 15}}},
        {"PKG", "102", {}, {{"vol", 0}, {"revenue", 0}, {"expense", 0}}},    // no volume: filtered out
        {"LTR", "201", {}, {{"vol", 4}, {"revenue", 12.5}, {"expense", 13.75}}},
        {"PKG", "305", {}, {{"vol", 2}, {"revenue", 100}, {"expense", 80}}},
        {"PKG", "999", {}, {{"vol", 1000}, {"revenue", 1}, {"expense", 1}}},   // no row of the template
    });
    DataHandle data = OpenData();
    workbook::WriteResultWorkbookFile(data, group, wbtest::Template());
    CloseData(data);
    Xls x = Xls::Read(dir / "LANEResHR1.xls");
    ASSERT_EQ(x.error, "");
    ASSERT_EQ(x.sheets.size(), 4u);
    const Xls::Sheet& sum = x.sheets[0];
    const Xls::Sheet& lanes = x.sheets[1];
    const Xls::Sheet* raw = x.sheet("Raw Data");
    ASSERT_NE(raw, nullptr);

    const std::set<std::string> withVolume = {"PKG 101", "LTR 201", "PKG 305", "Other groups"};
    for (int row = summary::kGroupsHeaderRow + 1; row <= LastGroupRow(); ++row)
        EXPECT_EQ(sum.hidden.count(row) == 0, withVolume.count(sum.text(row, 1)) == 1) << sum.text(row, 1);
    for (int row = 2; row <= GroupCount() + 1; ++row) {
        const std::string key = raw->text(row, 4) + " " + raw->text(row, 5);
        EXPECT_EQ(raw->hidden.count(row) == 0, withVolume.count(key) == 1) << key;
    }

    struct Lane { const char* name; double vol, rev, exp; };
    const Lane shown[] = {{"Domestic PKG", 10, 200, 150}, {"Transborder LTR", 4, 50, 55},
                          {"Worldwide PKG", 2, 200, 160}, {"Other PKG", 1000, 1000, 1000}};
    for (int row = lanechart::kHeaderRow + 1; row <= LastLaneRow(); ++row) {
        const std::string name = lanes.text(row, 1);
        EXPECT_EQ(name, lanechart::kRows[row - lanechart::kHeaderRow - 1]);
        const Lane* lane = nullptr;
        for (const Lane& l : shown)
            if (name == l.name) lane = &l;
        EXPECT_EQ(lanes.hidden.count(row) == 0, lane != nullptr) << name;
        SCOPED_TRACE(name);
        if (!lane) {
            EXPECT_EQ(lanes.number(row, 4), 0);
            continue;
        }
        EXPECT_NEAR(lanes.number(row, 2), lane->exp / lane->rev, 1e-12);
        EXPECT_NEAR(lanes.number(row, 3), summary::kDefaultTarget, 1e-12);
        EXPECT_NEAR(lanes.number(row, 4), lane->vol, 1e-9);
        EXPECT_NEAR(lanes.number(row, 5), lane->rev, 1e-9);
        EXPECT_NEAR(lanes.number(row, 6), lane->exp, 1e-9);
        EXPECT_NEAR(lanes.number(row, 7), lane->rev - lane->exp, 1e-9);
        EXPECT_NEAR(lanes.number(row, 8), (lane->exp / summary::kDefaultTarget / lane->rev - 1) * 100, 1e-9);
    }
}

// The output of a command of the shell ("" when it cannot run).
std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A workbook of four groups in five with volume, printed by the office to PDF: the Summary on
// a few pages, each with the groups' heading and none with an empty group; each chart on one
// page. The pages are left as PNG files in the build folder (tests/workbook/rendered) to look at.
TEST(WorkbookTemplate, FilledWorkbookPrintsOnFewPages) {
    ASSERT_FALSE(Output("command -v pdftotext pdftoppm pdfinfo").empty()) << "poppler-utils is needed";
    wbtest::TempDir dir;
    const auto groups = mkdata::TemplateGroups("/nonexistent/");
    std::vector<wbtest::GroupRow> rows;
    std::set<std::string> empty, filled;
    for (size_t k = 0; k < groups.size(); ++k) {
        const std::string label = groups[k].products + " " + groups[k].zone;
        if (k % 5 == 4) {
            empty.insert(label);
            continue;
        }
        filled.insert(label);
        const double vol = 1 + static_cast<double>((k * 37) % 150), revenue = 10 + static_cast<double>((k * 13) % 40);
        rows.push_back({groups[k].products, groups[k].zone, {},
                        {{"vol", vol}, {"revenue", revenue}, {"expense", revenue * (0.7 + 0.07 * static_cast<double>(k % 9))}}});
    }
    const std::string group = dir / "SAMPLEResHR1.dbf";
    wbtest::MakeGroupTable(group, rows);
    DataHandle data = OpenData();
    workbook::WriteResultWorkbookFile(data, group, wbtest::Template());
    CloseData(data);
    const std::string xls = dir / "SAMPLEResHR1.xls", pdf = dir / "SAMPLEResHR1.pdf";
    Output("cd '" + dir.dir() + "' && '" LO_SOFFICE "' -env:UserInstallation=file://" + dir.dir() +
           "profile --headless --convert-to pdf --outdir '" + dir.dir() + "' '" + xls + "' >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(pdf));
    const int pages = std::atoi(Output("pdfinfo '" + pdf + "' | sed -n 's/^Pages: *//p'").c_str());
    ASSERT_GT(pages, 0);

    const std::string rendered = RENDER_DIR;
    fs::remove_all(rendered);
    fs::create_directories(rendered);
    fs::copy_file(xls, rendered + "/SAMPLEResHR1.xls");
    fs::copy_file(pdf, rendered + "/SAMPLEResHR1.pdf");
    Output("pdftoppm -png -r 70 '" + pdf + "' '" + rendered + "/page'");

    // Each page's header names its sheet.
    std::map<std::string, int> pagesOf;
    std::set<std::string> printed;   // groups with volume on the Summary's pages
    for (int page = 1; page <= pages; ++page) {
        const std::string text = Output("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                        " '" + pdf + "' -");
        std::istringstream lines(text);
        std::string sheet, line;
        while (sheet.empty() && std::getline(lines, line)) {
            const size_t b = line.find_first_not_of(" \f"), e = line.find_last_not_of(' ');
            if (b == std::string::npos) continue;
            for (const char* name : {"Summary", lanechart::kSheet, mkdata::kGroupChartSheet, "Raw Data"})
                if (line.substr(b, e + 1 - b) == name) sheet = name;
        }
        ++pagesOf[sheet];
        if (sheet != "Summary") continue;
        SCOPED_TRACE("Summary page " + std::to_string(pagesOf[sheet]));
        EXPECT_NE(text.find("Revenue at"), std::string::npos);   // the groups' heading, repeated
        EXPECT_NE(text.find("Group"), std::string::npos);
        for (const std::string& label : empty) EXPECT_EQ(text.find(label + " "), std::string::npos) << label;
        for (const std::string& label : filled)
            if (text.find(label + " ") != std::string::npos) printed.insert(label);
    }
    EXPECT_EQ(printed, filled);
    EXPECT_EQ(pagesOf.size(), 4u) << pagesOf[""] << " pages without a sheet's name";
    std::printf("pages: %d (Summary %d, %s %d, %s %d, Raw Data %d), %d groups\n", pages, pagesOf["Summary"],
                lanechart::kSheet, pagesOf[lanechart::kSheet], mkdata::kGroupChartSheet,
                pagesOf[mkdata::kGroupChartSheet], pagesOf["Raw Data"], static_cast<int>(rows.size()));
    EXPECT_LE(pagesOf["Summary"], 3);
    EXPECT_EQ(pagesOf[lanechart::kSheet], 1);
    EXPECT_EQ(pagesOf[mkdata::kGroupChartSheet], 1);
    EXPECT_LE(pagesOf["Raw Data"], 8);
    int pngs = 0;
    for (const auto& entry : fs::directory_iterator(rendered)) pngs += entry.path().extension() == ".png";
    EXPECT_EQ(pngs, pages);
}

}  // namespace
