#include "data/mkdata/WorkbookTemplate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include <com/sun/star/awt/Rectangle.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/chart/XAxisXSupplier.hpp>
#include <com/sun/star/chart/XAxisYSupplier.hpp>
#include <com/sun/star/chart/ChartLegendPosition.hpp>
#include <com/sun/star/chart/XChartDocument.hpp>
#include <com/sun/star/chart/XDiagram.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/document/XEmbeddedObjectSupplier.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/FilterOperator.hpp>
#include <com/sun/star/sheet/TableFilterField.hpp>
#include <com/sun/star/sheet/XDatabaseRange.hpp>
#include <com/sun/star/sheet/XPrintAreas.hpp>
#include <com/sun/star/sheet/XUnnamedDatabaseRanges.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/CellHoriJustify.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XTableCharts.hpp>
#include <com/sun/star/table/XTableChartsSupplier.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include "data/mkdata/ResultLayout.h"
#include "engines/rator/Catalogue.h"
#include "tables/FreshFile.h"
#include "tables/Table.h"
#include "workbook/Excel.h"
#include "workbook/OfficeSession.h"
#include "workbook/Windows1252.h"

namespace mkdata {

using namespace css;
using css::uno::Reference;
using workbook::ToOUString;

namespace {

struct ZoneRange {
    int szone, ezone;
    bool letter;
    std::string service;
};

std::vector<ZoneRange> CatalogueRanges(const std::string& dataDir) {
    std::vector<ZoneRange> ranges;
    std::unique_ptr<tables::Table> table;
    if (std::filesystem::exists(dataDir + "TSServices.dbf"))
        table = tables::Table::open(dataDir + "TSServices", nullptr, true);
    if (table) {
        tables::Field* szone = table->field("szone");
        tables::Field* ezone = table->field("ezone");
        tables::Field* letter = table->field("letter");
        tables::Field* service = table->field("service");
        if (!szone || !ezone || !letter || !service)
            throw std::runtime_error(dataDir + "TSServices lacks one of szone, ezone, letter, service");
        for (int rc = table->top(); rc == 0; rc = table->skip(1)) {
            if (table->deleted()) continue;
            ranges.push_back({static_cast<int>(szone->integer()), static_cast<int>(ezone->integer()),
                              letter->logical(), workbook::Windows1252ToUtf8(service->text())});
        }
    } else {
        for (const qr::ServiceRecord& r : qr::ServiceCatalogue())
            ranges.push_back({r.szone, r.ezone, r.letter, r.name});
    }
    return ranges;
}

int HeaderColumn(std::string_view name) {
    for (size_t i = 0; i < kResultWorkbookHeader.size(); ++i)
        if (kResultWorkbookHeader[i] == name) return static_cast<int>(i) + 1;
    throw std::logic_error("no column " + std::string(name));
}

std::string Raw(const std::string& letters, int row) {
    return "$'Raw Data'." + letters + std::to_string(row);
}
std::string RawColumn(std::string_view field, int lastRow, int firstRow = 2) {
    const std::string l = TExcel::ColumnLetters(HeaderColumn(field));
    return "$'Raw Data'.$" + l + "$" + std::to_string(firstRow) + ":$" + l + "$" + std::to_string(lastRow);
}

uno::Sequence<uno::Sequence<OUString>> Rows(const std::vector<std::vector<std::string>>& rows) {
    std::vector<uno::Sequence<OUString>> out;
    for (const auto& row : rows) {
        std::vector<OUString> cells;
        for (const std::string& c : row) cells.push_back(ToOUString(c));
        out.emplace_back(cells.data(), static_cast<sal_Int32>(cells.size()));
    }
    return uno::Sequence<uno::Sequence<OUString>>(out.data(), static_cast<sal_Int32>(out.size()));
}

// Texts into a block as texts (setDataArray does not parse strings).
void PutTexts(const Reference<sheet::XSpreadsheet>& sheet, int col0, int row0,
              const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return;
    std::vector<uno::Sequence<uno::Any>> out;
    for (const auto& row : rows) {
        std::vector<uno::Any> cells;
        for (const std::string& c : row) cells.push_back(uno::Any(ToOUString(c)));
        out.emplace_back(cells.data(), static_cast<sal_Int32>(cells.size()));
    }
    Reference<sheet::XCellRangeData> data(
        sheet->getCellRangeByPosition(col0, row0, col0 + static_cast<sal_Int32>(rows[0].size()) - 1,
                                      row0 + static_cast<sal_Int32>(rows.size()) - 1),
        uno::UNO_QUERY_THROW);
    data->setDataArray(uno::Sequence<uno::Sequence<uno::Any>>(out.data(), static_cast<sal_Int32>(out.size())));
}

// Formulas (and numbers) into a block; an entry not starting with "=" is taken as typed.
void PutFormulas(const Reference<sheet::XSpreadsheet>& sheet, int col0, int row0,
                 const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return;
    Reference<sheet::XCellRangeFormula> f(
        sheet->getCellRangeByPosition(col0, row0, col0 + static_cast<sal_Int32>(rows[0].size()) - 1,
                                      row0 + static_cast<sal_Int32>(rows.size()) - 1),
        uno::UNO_QUERY_THROW);
    f->setFormulaArray(Rows(rows));
}

void FillRawData(const Reference<sheet::XSpreadsheet>& raw, const std::vector<TemplateGroup>& groups) {
    std::vector<std::string> header(kResultWorkbookHeader.begin(), kResultWorkbookHeader.end());
    PutTexts(raw, 0, 0, {header});
    std::vector<std::vector<std::string>> rows;
    for (const TemplateGroup& g : groups) rows.push_back({g.service, g.products, g.zone});
    PutTexts(raw, 2, 1, rows);   // C, D, E from row 2
}

void FillSummary(const Reference<sheet::XSpreadsheet>& sum, const std::vector<TemplateGroup>& groups) {
    using namespace summary;
    const int lastRaw = std::max<int>(5000, static_cast<int>(groups.size()) + 1);
    const std::string D = RawColumn("products", lastRaw), E = RawColumn("zone", lastRaw);
    const std::string F = RawColumn("vol", lastRaw), REV = RawColumn("revenue", lastRaw),
                      EXP = RawColumn("expense", lastRaw);
    const std::string target = "$B$" + std::to_string(kTargetRow);
    // Pricing to the target needs a target above 0: without one those cells stay empty.
    const std::string noTarget = "N(" + target + ")<=0";

    PutTexts(sum, 0, 0, {{"Tessaly Bid System results"}});
    PutTexts(sum, 3, 0, {{"Result"}});
    PutTexts(sum, 0, kTargetRow - 1, {{"Target operating ratio"}});
    PutFormulas(sum, 1, kTargetRow - 1, {{std::to_string(kDefaultTarget)}});
    PutTexts(sum, 2, kTargetRow - 1, {{"(change it: the revenue at target and the price changes follow)"}});

    // Totals. Revenue and expense of a group are its per-piece figures times its pieces.
    PutTexts(sum, 0, kTotalsHeaderRow - 1,
             {{"Totals", "Volume", "Revenue", "Expense", "Profit", "Operating ratio",
               "Revenue at target", "Price change %"}});
    // A lane is the hundreds digit of a zone of three digits; shorter zones (a bid rated
    // elsewhere, a customer's own) are in no lane.
    auto lane = [&](char digit) {
        return "(LEN(" + E + ")=3)*(LEFT(" + E + ";1)=\"" + std::string(1, digit) + "\")";
    };
    const std::string conditions[] = {"1", "(" + D + "=\"LTR\")", "(" + D + "=\"PKG\")",
                                      lane('1'), lane('2'), lane('3')};
    std::vector<std::vector<std::string>> totals;
    for (size_t i = 0; i < std::size(kTotalRows); ++i) {
        const std::string r = std::to_string(kTotalsHeaderRow + 1 + static_cast<int>(i));
        const std::string& c = conditions[i];
        totals.push_back({kTotalRows[i],
                          "=SUMPRODUCT(" + c + "*" + F + ")",
                          "=SUMPRODUCT(" + c + "*" + F + "*" + REV + ")",
                          "=SUMPRODUCT(" + c + "*" + F + "*" + EXP + ")",
                          "=C" + r + "-D" + r,
                          "=IF(C" + r + "=0;0;D" + r + "/C" + r + ")",
                          "=IF(" + noTarget + ";\"\";D" + r + "/" + target + ")",
                          "=IF(" + noTarget + ";\"\";IF(C" + r + "=0;0;(G" + r + "/C" + r + "-1)*100))"});
    }
    PutFormulas(sum, 0, kTotalsHeaderRow, totals);
    PutTexts(sum, 0, kTotalsHeaderRow + static_cast<int>(std::size(kTotalRows)),
             {{"A group's revenue and expense are its per-piece figures in \"Raw Data\" times its "
               "volume (vol). Lanes by zone: 1xx domestic, 2xx transborder, 3xx worldwide."}});

    // One row per group of "Raw Data", in its order. The group's names are texts of the
    // template: the office writes the text result of a formula it loaded from an .xls as 0
    // when it saves again, so every formula here gives a number (0 where a group has none).
    PutTexts(sum, 0, kGroupsHeaderRow - 1,
             {{"Group", "Operating ratio", "Products", "Zone", "Service", "Volume", "Revenue",
               "Expense", "Profit", "Revenue at target", "Price change %"}});
    const std::string vol = TExcel::ColumnLetters(HeaderColumn("vol"));
    const std::string rev = TExcel::ColumnLetters(HeaderColumn("revenue"));
    const std::string exp = TExcel::ColumnLetters(HeaderColumn("expense"));
    std::vector<std::vector<std::string>> labels, names, ratios, figures;
    for (size_t k = 0; k < groups.size(); ++k) {
        const TemplateGroup& group = groups[k];
        const int rawRow = 2 + static_cast<int>(k);
        const std::string n = std::to_string(kGroupsHeaderRow + 1 + static_cast<int>(k));
        labels.push_back({group.products + " " + group.zone});
        names.push_back({group.products, group.zone, group.service});
        ratios.push_back({"=IF(G" + n + "=0;0;H" + n + "/G" + n + ")"});
        figures.push_back({"=N(" + Raw(vol, rawRow) + ")",
                           "=F" + n + "*N(" + Raw(rev, rawRow) + ")",
                           "=F" + n + "*N(" + Raw(exp, rawRow) + ")",
                           "=G" + n + "-H" + n,
                           "=IF(" + noTarget + ";\"\";H" + n + "/" + target + ")",
                           "=IF(" + noTarget + ";\"\";IF(G" + n + "=0;0;(J" + n + "/G" + n + "-1)*100))"});
    }
    // The groups of a bid that have no row above: "Raw Data" below the template's groups, where
    // the workbook writer puts them, so that the totals equal the bid's.
    {
        const int otherRaw = OtherGroupsRawRow(groups.size());
        const std::string n = std::to_string(kGroupsHeaderRow + 1 + static_cast<int>(groups.size()));
        const std::string oF = RawColumn("vol", lastRaw, otherRaw), oREV = RawColumn("revenue", lastRaw, otherRaw),
                          oEXP = RawColumn("expense", lastRaw, otherRaw);
        labels.push_back({kOtherGroupsLabel});
        ratios.push_back({"=IF(G" + n + "=0;0;H" + n + "/G" + n + ")"});
        names.push_back({"", "", "the groups of \"Raw Data\" from row " + std::to_string(otherRaw)});
        figures.push_back({"=SUMPRODUCT(" + oF + ")",
                           "=SUMPRODUCT(" + oF + "*" + oREV + ")",
                           "=SUMPRODUCT(" + oF + "*" + oEXP + ")",
                           "=G" + n + "-H" + n,
                           "=IF(" + noTarget + ";\"\";H" + n + "/" + target + ")",
                           "=IF(" + noTarget + ";\"\";IF(G" + n + "=0;0;(J" + n + "/G" + n + "-1)*100))"});
    }
    PutTexts(sum, 0, kGroupsHeaderRow, labels);
    PutFormulas(sum, 1, kGroupsHeaderRow, ratios);
    PutTexts(sum, 2, kGroupsHeaderRow, names);
    PutFormulas(sum, 5, kGroupsHeaderRow, figures);
}

// The lane and products figures that the Results page draws, one row each, in its order.
// A lane is the hundreds digit of a zone of three digits, as for the Summary's totals; "Other"
// holds the rest (zones of another length or digit: a bid rated elsewhere, a customer's own).
void FillLanes(const Reference<sheet::XSpreadsheet>& lanes, size_t groupCount) {
    using namespace lanechart;
    const int lastRaw = std::max<int>(5000, static_cast<int>(groupCount) + 1);
    const std::string D = RawColumn("products", lastRaw), E = RawColumn("zone", lastRaw);
    const std::string F = RawColumn("vol", lastRaw), REV = RawColumn("revenue", lastRaw),
                      EXP = RawColumn("expense", lastRaw);
    const std::string target = "$Summary.$B$" + std::to_string(summary::kTargetRow);
    const std::string noTarget = "N(" + target + ")<=0";
    PutTexts(lanes, 0, 0, {{"Operating ratio by lane and product"}});
    PutTexts(lanes, 0, 1, {{"Lanes by zone: 1xx domestic, 2xx transborder, 3xx worldwide; Other: any other zone."}});
    PutTexts(lanes, 0, kHeaderRow - 1,
             {{"Lane and product", "Operating ratio", "Target operating ratio", "Volume", "Revenue", "Expense",
               "Profit", "Price change %"}});
    auto inLane = [&](char digit) {
        return "(LEN(" + E + ")=3)*(LEFT(" + E + ";1)=\"" + std::string(1, digit) + "\")";
    };
    const std::string lanesOf[] = {inLane('1'), inLane('2'), inLane('3'),
                                   "(1-" + inLane('1') + "-" + inLane('2') + "-" + inLane('3') + ")"};
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const std::string r = std::to_string(kHeaderRow + 1 + static_cast<int>(i));
        const std::string c = lanesOf[i / 2] + "*(" + D + "=\"" + (i % 2 ? "LTR" : "PKG") + "\")";
        rows.push_back({kRows[i],
                        "=IF(E" + r + "=0;0;F" + r + "/E" + r + ")",
                        // No target, no line: the chart leaves out what is not a number.
                        "=IF(" + noTarget + ";NA();" + target + ")",
                        "=SUMPRODUCT(" + c + "*" + F + ")",
                        "=SUMPRODUCT(" + c + "*" + F + "*" + REV + ")",
                        "=SUMPRODUCT(" + c + "*" + F + "*" + EXP + ")",
                        "=E" + r + "-F" + r,
                        "=IF(" + noTarget + ";\"\";IF(E" + r + "=0;0;(F" + r + "/" + target + "/E" + r +
                            "-1)*100))"});
    }
    PutFormulas(lanes, 0, kHeaderRow, rows);
}

// What a reader sees on screen and on paper: widths, number formats, headings, page set-up,
// print ranges and titles, filters and charts. The office keeps all of it in an .xls file.
class Look {
public:
    explicit Look(const Reference<lang::XComponent>& document) : document_(document) {
        Reference<util::XNumberFormatsSupplier> supplier(document, uno::UNO_QUERY_THROW);
        formats_ = supplier->getNumberFormats();
    }

    // Format codes in the en-US form, which the .xls file keeps as they are.
    void Format(const Reference<sheet::XSpreadsheet>& sheet, int col0, int row0, int col1, int row1,
                const char* code) {
        lang::Locale locale;
        locale.Language = "en";
        locale.Country = "US";
        sal_Int32 key = formats_->queryKey(ToOUString(code), locale, false);
        if (key == -1) key = formats_->addNew(ToOUString(code), locale);
        Props(sheet, col0, row0, col1, row1)->setPropertyValue("NumberFormat", uno::Any(key));
    }
    static void Heading(const Reference<sheet::XSpreadsheet>& sheet, int col0, int row, int col1, bool wrap = true) {
        Reference<beans::XPropertySet> p = Props(sheet, col0, row, col1, row);
        p->setPropertyValue("CharWeight", uno::Any(150.0f));   // bold
        p->setPropertyValue("IsTextWrapped", uno::Any(wrap));
        p->setPropertyValue("HoriJustify", uno::Any(table::CellHoriJustify_CENTER));
        p->setPropertyValue("CellBackColor", uno::Any(sal_Int32(0xDCE6F1)));
    }
    static void Title(const Reference<sheet::XSpreadsheet>& sheet, int col, int row) {
        Reference<beans::XPropertySet> p = Props(sheet, col, row, col, row);
        p->setPropertyValue("CharWeight", uno::Any(150.0f));
        p->setPropertyValue("CharHeight", uno::Any(14.0f));
    }
    static void Bold(const Reference<sheet::XSpreadsheet>& sheet, int col0, int row0, int col1, int row1) {
        Props(sheet, col0, row0, col1, row1)->setPropertyValue("CharWeight", uno::Any(150.0f));
    }
    // Widths in 1/100 mm from column A on.
    static void Widths(const Reference<sheet::XSpreadsheet>& sheet, const std::vector<int>& widths) {
        Reference<table::XColumnRowRange> crr(sheet, uno::UNO_QUERY_THROW);
        Reference<container::XIndexAccess> columns(crr->getColumns(), uno::UNO_QUERY_THROW);
        for (size_t i = 0; i < widths.size(); ++i)
            Reference<beans::XPropertySet>(columns->getByIndex(static_cast<sal_Int32>(i)), uno::UNO_QUERY_THROW)
                ->setPropertyValue("Width", uno::Any(sal_Int32(widths[i])));
    }

    // A page style of the sheet's own with the default's header (the sheet's name) and footer
    // (the page number): 1 cm margins, scaled to so many pages across and down (0: as many as
    // it takes).
    void Pages(const Reference<sheet::XSpreadsheet>& sheet, const std::string& styleName, bool landscape,
               int across, int down) {
        Reference<style::XStyleFamiliesSupplier> families(document_, uno::UNO_QUERY_THROW);
        Reference<container::XNameContainer> pageStyles(
            families->getStyleFamilies()->getByName("PageStyles"), uno::UNO_QUERY_THROW);
        Reference<lang::XMultiServiceFactory> factory(document_, uno::UNO_QUERY_THROW);
        Reference<beans::XPropertySet> style(factory->createInstance("com.sun.star.style.PageStyle"),
                                             uno::UNO_QUERY_THROW);
        pageStyles->insertByName(ToOUString(styleName), uno::Any(style));
        Reference<beans::XPropertySet> standard(pageStyles->getByName("Default"), uno::UNO_QUERY_THROW);
        for (const char* content : {"RightPageHeaderContent", "LeftPageHeaderContent", "RightPageFooterContent",
                                    "LeftPageFooterContent"})
            style->setPropertyValue(OUString::createFromAscii(content),
                                    standard->getPropertyValue(OUString::createFromAscii(content)));
        sal_Int32 width = 0, height = 0;
        style->getPropertyValue("Width") >>= width;
        style->getPropertyValue("Height") >>= height;
        if (landscape != (width > height)) {
            style->setPropertyValue("IsLandscape", uno::Any(landscape));
            style->setPropertyValue("Width", uno::Any(height));
            style->setPropertyValue("Height", uno::Any(width));
        }
        for (const char* margin : {"LeftMargin", "RightMargin", "TopMargin", "BottomMargin"})
            style->setPropertyValue(OUString::createFromAscii(margin), uno::Any(sal_Int32(1000)));
        style->setPropertyValue("CenterHorizontally", uno::Any(true));
        style->setPropertyValue("ScaleToPagesX", uno::Any(sal_Int16(across)));
        style->setPropertyValue("ScaleToPagesY", uno::Any(sal_Int16(down)));
        Reference<beans::XPropertySet>(sheet, uno::UNO_QUERY_THROW)
            ->setPropertyValue("PageStyle", uno::Any(ToOUString(styleName)));
    }
    // The print range; title rows (and columns) repeated on every page, -1 for none.
    static void Print(const Reference<sheet::XSpreadsheet>& sheet, const table::CellRangeAddress& area,
                      int titleRow0 = -1, int titleRow1 = -1, int titleCol0 = -1, int titleCol1 = -1) {
        Reference<sheet::XPrintAreas> print(sheet, uno::UNO_QUERY_THROW);
        print->setPrintAreas(uno::Sequence<table::CellRangeAddress>(&area, 1));
        if (titleRow0 >= 0) {
            table::CellRangeAddress rows = area;
            rows.StartRow = titleRow0;
            rows.EndRow = titleRow1;
            print->setTitleRows(rows);
            print->setPrintTitleRows(true);
        }
        if (titleCol0 >= 0) {
            table::CellRangeAddress columns = area;
            columns.StartColumn = titleCol0;
            columns.EndColumn = titleCol1;
            print->setTitleColumns(columns);
            print->setPrintTitleColumns(true);
        }
    }
    // An autofilter over the range that shows only the rows whose field (a column of the
    // range, from 0) is above 0. The workbook writer applies it again when it saves.
    void ShowRowsAboveZero(const table::CellRangeAddress& range, int field) {
        Reference<beans::XPropertySet> props(document_, uno::UNO_QUERY_THROW);
        Reference<sheet::XUnnamedDatabaseRanges> unnamed(props->getPropertyValue("UnnamedDatabaseRanges"),
                                                         uno::UNO_QUERY_THROW);
        unnamed->setByTable(range);
        Reference<sheet::XDatabaseRange> db(unnamed->getByTable(range.Sheet), uno::UNO_QUERY_THROW);
        Reference<beans::XPropertySet>(db, uno::UNO_QUERY_THROW)->setPropertyValue("AutoFilter", uno::Any(true));
        Reference<sheet::XSheetFilterDescriptor> filter = db->getFilterDescriptor();
        Reference<beans::XPropertySet>(filter, uno::UNO_QUERY_THROW)
            ->setPropertyValue("ContainsHeader", uno::Any(true));
        sheet::TableFilterField condition;
        condition.Connection = sheet::FilterConnection_AND;
        condition.Field = field;
        condition.Operator = sheet::FilterOperator_GREATER;
        condition.IsNumeric = true;
        condition.NumericValue = 0;
        filter->setFilterFields(uno::Sequence<sheet::TableFilterField>(&condition, 1));
        db->refresh();
    }

    static Reference<beans::XPropertySet> Props(const Reference<sheet::XSpreadsheet>& sheet, int col0, int row0,
                                                int col1, int row1) {
        return Reference<beans::XPropertySet>(sheet->getCellRangeByPosition(col0, row0, col1, row1),
                                              uno::UNO_QUERY_THROW);
    }

private:
    Reference<lang::XComponent> document_;
    Reference<util::XNumberFormats> formats_;
};

constexpr const char* kMoney = "#,##0.00";
constexpr const char* kProfit = "#,##0.00;[RED]-#,##0.00";
constexpr const char* kVolume = "#,##0";
constexpr const char* kRatio = "0.000";
constexpr const char* kPercent = "+0.00;-0.00;0.00";   // a price change, in per cent

void DressSummary(Look& look, const Reference<sheet::XSpreadsheet>& sum, size_t groupCount) {
    using namespace summary;
    const int totals0 = kTotalsHeaderRow, totals1 = kTotalsHeaderRow + static_cast<int>(std::size(kTotalRows)) - 1;
    const int groups0 = kGroupsHeaderRow, groups1 = kGroupsHeaderRow + static_cast<int>(groupCount);   // "Other groups" too
    Look::Widths(sum, {3300, 2200, 2900, 2900, 5000, 2200, 2900, 2400, 2400, 2400, 1700});
    Look::Title(sum, 0, 0);
    Look::Bold(sum, 3, 0, 4, 0);
    Look::Bold(sum, 0, kTargetRow - 1, 1, kTargetRow - 1);
    Look::Props(sum, 0, kTargetRow - 1, 0, kTargetRow - 1)->setPropertyValue("IsTextWrapped", uno::Any(true));
    look.Format(sum, 1, kTargetRow - 1, 1, kTargetRow - 1, kRatio);
    Look::Heading(sum, 0, kTotalsHeaderRow - 1, 7);
    Look::Heading(sum, 0, kGroupsHeaderRow - 1, 10);
    Look::Bold(sum, 0, totals0, 0, totals1);
    look.Format(sum, 1, totals0, 1, totals1, kVolume);
    look.Format(sum, 2, totals0, 3, totals1, kMoney);
    look.Format(sum, 4, totals0, 4, totals1, kProfit);
    look.Format(sum, 5, totals0, 5, totals1, kRatio);
    look.Format(sum, 6, totals0, 6, totals1, kMoney);
    look.Format(sum, 7, totals0, 7, totals1, kPercent);
    look.Format(sum, 1, groups0, 1, groups1, kRatio);
    Look::Props(sum, 4, groups0, 4, groups1)->setPropertyValue("ShrinkToFit", uno::Any(true));   // long services
    look.Format(sum, 5, groups0, 5, groups1, kVolume);
    look.Format(sum, 6, groups0, 7, groups1, kMoney);
    look.Format(sum, 8, groups0, 8, groups1, kProfit);
    look.Format(sum, 9, groups0, 9, groups1, kMoney);
    look.Format(sum, 10, groups0, 10, groups1, kPercent);
    // Groups without volume are filtered out of the list (and so of the print and the group
    // chart); their rows and formulas stay where they are.
    table::CellRangeAddress list{0, 0, kGroupsHeaderRow - 1, 10, groups1};
    look.ShowRowsAboveZero(list, 5);
    look.Pages(sum, "Summary", false, 1, 0);
    Look::Print(sum, {0, 0, 0, 10, groups1}, kGroupsHeaderRow - 1, kGroupsHeaderRow - 1);
}

void DressLanes(Look& look, const Reference<sheet::XSpreadsheet>& lanes, sal_Int16 sheetIndex) {
    using namespace lanechart;
    const int first = kHeaderRow, last = kHeaderRow + static_cast<int>(std::size(kRows)) - 1;
    Look::Widths(lanes, {4000, 2300, 2300, 2100, 2900, 2900, 2900, 2000});
    Look::Title(lanes, 0, 0);
    Look::Heading(lanes, 0, kHeaderRow - 1, 7);
    Look::Bold(lanes, 0, first, 0, last);
    look.Format(lanes, 1, first, 2, last, kRatio);
    look.Format(lanes, 3, first, 3, last, kVolume);
    look.Format(lanes, 4, first, 5, last, kMoney);
    look.Format(lanes, 6, first, 6, last, kProfit);
    look.Format(lanes, 7, first, 7, last, kPercent);
    look.ShowRowsAboveZero({sheetIndex, 0, kHeaderRow - 1, 7, last}, 3);
    look.Pages(lanes, "Lane chart", true, 1, 1);
    Look::Print(lanes, {sheetIndex, 0, 0, 7, kChartLastRow - 1});
}

// "Raw Data" on paper: its header row and the group's products and zone on every page, the
// groups without volume filtered out like the Summary's.
void DressRawData(Look& look, const Reference<sheet::XSpreadsheet>& raw, sal_Int16 sheetIndex, size_t groupCount) {
    const int last = static_cast<int>(groupCount);   // row index of the last template group
    Look::Heading(raw, 0, 0, static_cast<int>(kResultWorkbookHeader.size()) - 1, false);   // field names whole
    std::vector<int> widths;
    for (std::string_view name : kResultWorkbookHeader)
        widths.push_back(std::max(1500, 200 * static_cast<int>(name.size()) + 250));
    for (const auto& [field, width] : {std::pair{"mth", 1200}, {"shipper", 2600}, {"service", 4600},
                                       {"products", 1700}, {"zone", 1200}})
        widths[static_cast<size_t>(HeaderColumn(field) - 1)] = width;
    Look::Widths(raw, widths);
    look.ShowRowsAboveZero({sheetIndex, 0, 0, static_cast<sal_Int32>(kResultWorkbookHeader.size()) - 1, last},
                           HeaderColumn("vol") - 1);
    look.Pages(raw, "Raw Data", true, 2, 0);
    Reference<sheet::XPrintAreas> print(raw, uno::UNO_QUERY_THROW);
    table::CellRangeAddress titles{sheetIndex, 3, 0, 4, 0};
    print->setTitleRows(titles);
    print->setPrintTitleRows(true);
    print->setTitleColumns(titles);
    print->setPrintTitleColumns(true);
}

// A column chart of the first data column of range over the categories of its first column,
// the columns after it as lines; cells of filtered rows left out.
void AddChart(const Reference<sheet::XSpreadsheet>& sheet, const char* name, const awt::Rectangle& place,
              const table::CellRangeAddress& range, const std::string& title, bool lines, bool valuesOnBars) {
    Reference<table::XTableChartsSupplier> supplier(sheet, uno::UNO_QUERY_THROW);
    Reference<table::XTableCharts> charts = supplier->getCharts();
    charts->addNewByName(ToOUString(name), place, uno::Sequence<table::CellRangeAddress>(&range, 1), true, true);
    Reference<document::XEmbeddedObjectSupplier> embedded(charts->getByName(ToOUString(name)), uno::UNO_QUERY_THROW);
    Reference<chart::XChartDocument> chart(embedded->getEmbeddedObject(), uno::UNO_QUERY_THROW);
    Reference<lang::XMultiServiceFactory> factory(chart, uno::UNO_QUERY_THROW);
    Reference<chart::XDiagram> diagram(factory->createInstance("com.sun.star.chart.BarDiagram"), uno::UNO_QUERY_THROW);
    chart->setDiagram(diagram);
    Reference<beans::XPropertySet> doc(chart, uno::UNO_QUERY_THROW);
    doc->setPropertyValue("HasMainTitle", uno::Any(true));
    Reference<beans::XPropertySet>(chart->getTitle(), uno::UNO_QUERY_THROW)
        ->setPropertyValue("String", uno::Any(ToOUString(title)));
    doc->setPropertyValue("HasLegend", uno::Any(lines));
    if (lines)
        Reference<beans::XPropertySet>(chart->getLegend(), uno::UNO_QUERY_THROW)
            ->setPropertyValue("Alignment", uno::Any(chart::ChartLegendPosition_BOTTOM));
    Reference<beans::XPropertySet> d(diagram, uno::UNO_QUERY_THROW);
    const int columns = range.EndColumn - range.StartColumn;   // data columns
    d->setPropertyValue("NumberOfLines", uno::Any(sal_Int32(lines ? columns - 1 : 0)));
    d->setPropertyValue("IncludeHiddenCells", uno::Any(false));
    d->setPropertyValue("HasYAxisTitle", uno::Any(true));
    Reference<chart::XAxisYSupplier> yAxis(diagram, uno::UNO_QUERY_THROW);
    Reference<beans::XPropertySet>(yAxis->getYAxisTitle(), uno::UNO_QUERY_THROW)
        ->setPropertyValue("String", uno::Any(OUString("Operating ratio")));
    Reference<beans::XPropertySet> y = yAxis->getYAxis();
    y->setPropertyValue("AutoMin", uno::Any(false));
    y->setPropertyValue("Min", uno::Any(0.0));
    if (valuesOnBars)
        diagram->getDataRowProperties(0)->setPropertyValue("DataCaption", uno::Any(sal_Int32(1)));   // the value
    if (!lines) {   // many groups: their names upright, every one
        Reference<chart::XAxisXSupplier> xAxis(diagram, uno::UNO_QUERY_THROW);
        Reference<beans::XPropertySet> x = xAxis->getXAxis();
        x->setPropertyValue("TextRotation", uno::Any(sal_Int32(9000)));
    }
}

// The sheets after the Summary (first) and their contents: "Lane chart", "Group chart",
// "Raw Data", in the order they are read and printed.
void MakeSheets(const Reference<lang::XComponent>& document, const Reference<sheet::XSpreadsheets>& sheets,
                const std::vector<TemplateGroup>& groups) {
    constexpr sal_Int16 kSummary = 0, kLanes = 1, kGroupChart = 2, kRaw = 3;
    const OUString names[] = {"Summary", OUString::createFromAscii(lanechart::kSheet),
                              OUString::createFromAscii(kGroupChartSheet), "Raw Data"};
    for (sal_Int16 i = kLanes; i <= kRaw; ++i) sheets->insertNewByName(names[i], i);
    auto sheet = [&](sal_Int16 i) { return Reference<sheet::XSpreadsheet>(sheets->getByName(names[i]), uno::UNO_QUERY_THROW); };
    const Reference<sheet::XSpreadsheet> sum = sheet(kSummary), lanes = sheet(kLanes), groupChart = sheet(kGroupChart),
                                         raw = sheet(kRaw);
    FillRawData(raw, groups);
    FillSummary(sum, groups);
    FillLanes(lanes, groups.size());
    Look look(document);
    DressSummary(look, sum, groups.size());
    DressLanes(look, lanes, kLanes);
    DressRawData(look, raw, kRaw, groups.size());

    const int laneHeader = lanechart::kHeaderRow - 1;
    AddChart(lanes, "OperatingRatioByLane", awt::Rectangle(0, 6000, 22000, 12500),
             {kLanes, 0, laneHeader, 2, laneHeader + static_cast<sal_Int32>(std::size(lanechart::kRows))},
             "Operating ratio by lane and product, against the target", true, true);
    const int groupsHeader = summary::kGroupsHeaderRow - 1;
    AddChart(groupChart, "OperatingRatioByGroup", awt::Rectangle(0, 0, 27000, 17500),
             {kSummary, 0, groupsHeader, 1, groupsHeader + 1 + static_cast<sal_Int32>(groups.size())},
             "Operating ratio by group (groups with volume)", false, false);
    look.Pages(groupChart, kGroupChartSheet, true, 1, 1);
    Look::Print(groupChart, {kGroupChart, 0, 0, 11, 38});   // the chart's cells, A1:L39
}

}  // namespace

std::vector<TemplateGroup> TemplateGroups(const std::string& dataDir) {
    std::map<int, std::string> packages, letters;   // zone -> service, the first record decides
    for (const ZoneRange& r : CatalogueRanges(dataDir)) {
        if (r.szone <= 0 || r.ezone < r.szone || r.ezone > 999) continue;
        for (int z = r.szone; z <= r.ezone; ++z) (r.letter ? letters : packages).emplace(z, r.service);
    }
    std::vector<TemplateGroup> groups;
    for (const auto& [zone, service] : packages) groups.push_back({"PKG", std::to_string(zone), service});
    for (const auto& [zone, service] : letters) groups.push_back({"LTR", std::to_string(zone), service});
    return groups;
}

void WriteResultTemplate(const std::string& path, const std::vector<TemplateGroup>& groups,
                         bool contents) {
    workbook::OfficeSession office;
    const std::string what = "Cannot make the workbook template " + path;
    Reference<lang::XComponent> document;
    try {
        Reference<frame::XComponentLoader> loader(office.desktop(), uno::UNO_QUERY_THROW);
        document = loader->loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                                workbook::Props({workbook::Prop("Hidden", uno::Any(true))}));
        Reference<sheet::XSpreadsheetDocument> book(document, uno::UNO_QUERY_THROW);
        Reference<sheet::XSpreadsheets> sheets = book->getSheets();
        Reference<container::XIndexAccess> byIndex(sheets, uno::UNO_QUERY_THROW);
        while (byIndex->getCount() > 1) {
            Reference<container::XNamed> last(byIndex->getByIndex(byIndex->getCount() - 1), uno::UNO_QUERY_THROW);
            sheets->removeByName(last->getName());
        }
        Reference<sheet::XSpreadsheet> sum(byIndex->getByIndex(0), uno::UNO_QUERY_THROW);
        if (contents) {
            Reference<container::XNamed>(sum, uno::UNO_QUERY_THROW)->setName("Summary");
            MakeSheets(document, sheets, groups);
        }

        // The sheet active when saved is the one a reader opens first.
        Reference<frame::XModel> model(document, uno::UNO_QUERY_THROW);
        Reference<sheet::XSpreadsheetView> view(model->getCurrentController(), uno::UNO_QUERY);
        if (view.is()) view->setActiveSheet(sum);
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::absolute(path).parent_path(), ec))
            throw std::runtime_error(what + ": its folder does not exist");
        // Stored onto a new file of ours that then takes the name: a link at the name (in an
        // installation its service user owns) is replaced, never written through.
        std::string fresh;
        const int fd = tables::CreateBeside(path, fresh, 0644);
        if (fd < 0) throw std::runtime_error(what + ": " + std::strerror(errno));
        ::close(fd);
        try {
            Reference<frame::XStorable>(document, uno::UNO_QUERY_THROW)
                ->storeToURL(workbook::FileUrl(fresh),
                             workbook::Props({workbook::Prop("FilterName", uno::Any(OUString("MS Excel 97"))),
                                              workbook::Prop("Overwrite", uno::Any(true))}));
        } catch (...) {
            ::unlink(fresh.c_str());
            throw;
        }
        if (!tables::PutInPlace(fresh, path)) throw std::runtime_error(what + ": " + std::strerror(errno));
        Reference<util::XCloseable>(document, uno::UNO_QUERY_THROW)->close(true);
    } catch (const uno::Exception& e) {
        office.Fail(what, e);
    }
}

}  // namespace mkdata
