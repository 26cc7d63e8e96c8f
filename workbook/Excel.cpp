/*
 * Drives a hidden office through UNO to open spreadsheet files as templates, read and write cells
 * of the active sheet, and save the active workbook as an Excel 97 file. TExcel keeps an Office
 * struct holding the session, the open documents, the active workbook and its active sheet.
 * OpenWorkbook sets the workbook and sheet, SelectSheet and SelectSheetByNumber change the sheet,
 * and the cell methods resolve A1 addresses against that sheet. Most methods first check that
 * office_ still exists, since Destroy resets it, and hand UNO exceptions to the session's Fail,
 * which does not return. Saving re-enters and recomputes formulas, resets the number format of
 * text results and reapplies autofilters before storing.
 */
#include "workbook/Excel.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include <com/sun/star/container/NoSuchElementException.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCalculatable.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XDatabaseRange.hpp>
#include <com/sun/star/sheet/XUnnamedDatabaseRanges.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include "tables/FreshFile.h"
#include "workbook/OfficeSession.h"

using namespace css;
using css::uno::Reference;
using workbook::ToOUString;
using workbook::ToString;

namespace {

// Gives the shortest text that reads back as the same double: 15 significant digits first, then 17
// when the round trip differs. For 0.1 the 15-digit "0.1" reads back equal; 0.1+0.2 prints "0.3",
// which reads back as a different double, so 17 digits give "0.30000000000000004".
std::string NumberText(double value) {
    // Also catches -0.0, which compares equal to 0 and would otherwise print as "-0".
    if (value == 0) return "0";
    // to_chars and from_chars: the process's LC_NUMERIC (which Qt sets) plays no part.
    char buf[40];
    auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    double back = 0;
    std::from_chars(buf, written.ptr, back);
    // General format drops trailing zeros, so 12.5 gives "12.5" and 3 gives "3".
    if (back != value) written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
    return std::string(buf, written.ptr);
}

// A string is tried first, then a double. Any other type held by the Any gives an empty string.
std::string AnyText(const uno::Any& any) {
    double d = 0;
    OUString s;
    if (any >>= s) return ToString(s);
    if (any >>= d) return NumberText(d);
    return {};
}

// Column number and row of an A1 address ("AW12" or "$AW$12" give 49 and 12); false when it
// is none.
bool ParseCell(const std::string& address, int& column, int& row) {
    // Every '$' is dropped wherever it stands, so "A$1" and "$A1" parse as "A1".
    std::string cell;
    for (char c : address)
        if (c != '$') cell += c;
    size_t i = 0;
    column = 0;
    // At most three letters are read, each worth 1 to 26 in base 26. For "AW": A gives 1, then
    // 1*26 + 23 for W gives 49.
    while (i < cell.size() && std::isalpha(static_cast<unsigned char>(cell[i])) && i < 3)
        column = column * 26 + (std::toupper(static_cast<unsigned char>(cell[i++])) - 'A' + 1);
    // Fails when there are no letters ("12") or nothing follows them ("AW"), and also after a
    // fourth letter, which is not a digit.
    if (i == 0 || i == cell.size()) return false;
    row = 0;
    for (; i < cell.size(); ++i) {
        // The bound is checked before multiplying, so the row never exceeds 100,000,009 and the
        // int cannot overflow.
        if (!std::isdigit(static_cast<unsigned char>(cell[i])) || row > 10000000) return false;
        row = row * 10 + (cell[i] - '0');
    }
    // Row 0, as in "A0", is rejected.
    return row >= 1;
}

}  // namespace

// Holds the office-side state behind TExcel. The sheet belongs to the active workbook, so Destroy
// and CloseWorkbooks clear the two together.
struct TExcel::Office {
    workbook::OfficeSession session;
    std::vector<Reference<lang::XComponent>> documents;   // open workbooks, in opening order
    Reference<sheet::XSpreadsheetDocument> active;        // the active workbook
    Reference<sheet::XSpreadsheet> sheet;                 // its active sheet

    // Both wrappers are noreturn, so a function ending in a catch that calls fail needs no return
    // statement after it.
    [[noreturn]] void fail(const std::string& what, const uno::Exception& e) { session.Fail(what, e); }
    [[noreturn]] void fail(const std::string& what, const std::string& why) { session.Fail(what, why); }

    // The caller's message comes first in the text, e.g. "Cannot set cell B3: no workbook is
    // open".
    Reference<sheet::XSpreadsheetDocument> workbook(const std::string& what) {
        if (!active.is()) throw std::runtime_error(what + ": no workbook is open");
        return active;
    }
    // The workbook is checked first, so the message names whichever is missing.
    Reference<sheet::XSpreadsheet> activeSheet(const std::string& what) {
        workbook(what);
        if (!sheet.is()) throw std::runtime_error(what + ": no sheet is active");
        return sheet;
    }
    // ParseCell counts from 1 and the office counts from 0, so "B3" becomes position (1, 2). A
    // position beyond the sheet raises a UNO exception, which is passed to fail.
    Reference<table::XCell> cell(const std::string& address, const std::string& what) {
        Reference<sheet::XSpreadsheet> s = activeSheet(what);
        int column = 0, row = 0;
        if (!ParseCell(address, column, row))
            throw std::runtime_error(what + ": \"" + address + "\" is not a cell address");
        try {
            return s->getCellByPosition(column - 1, row - 1);
        } catch (const uno::Exception& e) {
            fail(what, e);
        }
    }
    // The member is always updated. The office's view also switches only when the document has a
    // controller that is a spreadsheet view.
    void activate(const Reference<sheet::XSpreadsheet>& s) {
        sheet = s;
        Reference<frame::XModel> model(active, uno::UNO_QUERY);
        Reference<sheet::XSpreadsheetView> view(model.is() ? model->getCurrentController() : nullptr,
                                                uno::UNO_QUERY);
        if (view.is()) view->setActiveSheet(s);
    }
};

TExcel::TExcel() : office_(std::make_unique<Office>()) {}

TExcel::~TExcel() { Destroy(); }

// References are released inside a catch-all so that a noexcept destructor cannot throw. After the
// reset, every method reports "the office has been quit", and a second call returns at once.
void TExcel::Destroy() noexcept {
    if (!office_) return;
    try {
        office_->sheet.clear();
        office_->active.clear();
        office_->documents.clear();
    } catch (...) {
    }
    office_->session.Quit();
    office_.reset();
}

// Gives -1 once Destroy has reset office_.
pid_t TExcel::OfficePid() const { return office_ ? office_->session.process().pid() : -1; }

bool TExcel::OfficeRunning() { return office_ && office_->session.process().Running(); }

// For m = column - 1, a first letter appears only when m >= 26. Column 49 gives m = 48, so 'A' + 0
// from 48/26 = 1 and 'W' from 48%26 = 22, making "AW". Column 702 gives "ZZ"; 703 would need three
// letters.
std::string TExcel::ColumnLetters(int column) {
    if (column < 1 || column > 702)
        throw std::invalid_argument("Column " + std::to_string(column) + " has no letters (1 to 702)");
    const int m = column - 1;
    std::string letters;
    if (m >= 26) letters += static_cast<char>(64 + m / 26);
    letters += static_cast<char>(65 + m % 26);
    return letters;
}

// Both names are stored before any check, so they stay set even when opening fails.
void TExcel::OpenWorkbook(const std::string& fileName, const std::string& sheetName) {
    if (!office_) throw std::runtime_error("Cannot open the workbook " + fileName + ": the office has been quit");
    workbookFile_ = fileName;
    sheetName_ = sheetName;
    const std::string what = "Cannot open the workbook " + fileName;
    std::error_code ec;
    // When the check itself errs, exists returns false and the error is reported as "no such
    // file".
    if (!std::filesystem::exists(fileName, ec)) throw std::runtime_error(what + ": no such file");
    if (std::filesystem::is_directory(fileName, ec)) throw std::runtime_error(what + ": it is a folder");
    if (access(fileName.c_str(), R_OK) != 0) throw std::runtime_error(what + ": it cannot be read");
    Reference<lang::XComponent> document;
    try {
        Reference<frame::XComponentLoader> loader(office_->session.desktop(), uno::UNO_QUERY_THROW);
        // As a template: the file is never written and no lock file is made or heeded.
        document = loader->loadComponentFromURL(
            workbook::FileUrl(fileName), "_blank", 0,
            workbook::Props({workbook::Prop("Hidden", uno::Any(true)),
                             workbook::Prop("AsTemplate", uno::Any(true)),
                             workbook::Prop("MacroExecutionMode", uno::Any(sal_Int16(0))),
                             workbook::Prop("UpdateDocMode", uno::Any(sal_Int16(0)))}));
    } catch (const uno::Exception& e) {
        office_->fail(what, e);
    }
    // The loader can return an empty reference without throwing.
    if (!document.is()) office_->fail(what, "the office cannot read it");
    office_->documents.push_back(document);
    Reference<sheet::XSpreadsheetDocument> spreadsheet(document, uno::UNO_QUERY);
    // A document of another kind is dropped from the list and closed, so only spreadsheets stay
    // among the open documents.
    if (!spreadsheet.is()) {
        office_->documents.pop_back();
        try {
            Reference<util::XCloseable> closeable(document, uno::UNO_QUERY);
            if (closeable.is()) closeable->close(true);
            else document->dispose();
        } catch (const uno::Exception&) {
        }
        throw std::runtime_error(what + ": it is not a spreadsheet");
    }
    // Earlier workbooks stay open in documents; only the newest is active.
    office_->active = spreadsheet;
    try {
        Reference<frame::XModel> model(document, uno::UNO_QUERY);
        Reference<sheet::XSpreadsheetView> view(model.is() ? model->getCurrentController() : nullptr,
                                                uno::UNO_QUERY);
        // The view's active sheet is the one the file was saved with; failing that, the first
        // sheet is used. A workbook with no sheets leaves no sheet for the cell methods.
        if (view.is()) office_->sheet = view->getActiveSheet();
        if (!office_->sheet.is()) {
            Reference<container::XIndexAccess> sheets(spreadsheet->getSheets(), uno::UNO_QUERY_THROW);
            if (sheets->getCount() > 0) office_->sheet.set(sheets->getByIndex(0), uno::UNO_QUERY);
        }
    } catch (const uno::Exception& e) {
        office_->fail(what, e);
    }
    // An empty name keeps the sheet chosen above.
    SelectSheet(sheetName);
}

void TExcel::SelectSheet(const std::string& sheetName) {
    // The name is stored before the empty check, so "" clears the remembered name without changing
    // the active sheet.
    sheetName_ = sheetName;
    if (sheetName.empty()) return;
    const std::string what = "Cannot select the sheet \"" + sheetName + "\"";
    if (!office_) throw std::runtime_error(what + ": the office has been quit");
    Reference<sheet::XSpreadsheetDocument> book = office_->workbook(what);
    try {
        Reference<sheet::XSpreadsheets> sheets = book->getSheets();
        // This runtime_error is not a uno::Exception, so the catch below lets it reach the caller
        // unchanged.
        if (!sheets->hasByName(ToOUString(sheetName)))
            throw std::runtime_error(what + ": the workbook " + workbookFile_ + " has no such sheet");
        Reference<sheet::XSpreadsheet> s(sheets->getByName(ToOUString(sheetName)), uno::UNO_QUERY_THROW);
        office_->activate(s);
    } catch (const uno::Exception& e) {
        office_->fail(what, e);
    }
}

// Numbers count from 1: sheet 2 is index 1. The choice goes through SelectSheet by name, so
// SheetName() then gives that sheet's name.
void TExcel::SelectSheetByNumber(int number) {
    if (number < 1) return;
    const std::string what = "Cannot select sheet number " + std::to_string(number);
    if (!office_) throw std::runtime_error(what + ": the office has been quit");
    Reference<sheet::XSpreadsheetDocument> book = office_->workbook(what);
    std::string name;
    try {
        Reference<container::XIndexAccess> sheets(book->getSheets(), uno::UNO_QUERY_THROW);
        // Returns silently for a number above the sheet count.
        if (number > sheets->getCount()) return;
        Reference<container::XNamed> named(sheets->getByIndex(number - 1), uno::UNO_QUERY_THROW);
        name = ToString(named->getName());
    } catch (const uno::Exception& e) {
        office_->fail(what, e);
    }
    SelectSheet(name);
}

namespace {

// Every formula of the workbook entered afresh: the office saves a text result ("" included)
// of a formula it loaded from an .xls as 0, even when computed again; of a formula entered
// in this session it saves the text.
void EnterFormulasAgain(const Reference<sheet::XSpreadsheetDocument>& book) {
    // queryContentCells with FORMULA yields rectangular blocks holding only formula cells. Reading
    // each block's formulas and writing them back enters every one anew.
    Reference<container::XIndexAccess> sheets(book->getSheets(), uno::UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(i), uno::UNO_QUERY_THROW);
        Reference<sheet::XCellRangesQuery> query(sheet, uno::UNO_QUERY_THROW);
        Reference<sheet::XSheetCellRanges> ranges = query->queryContentCells(sheet::CellFlags::FORMULA);
        if (!ranges.is()) continue;
        for (const table::CellRangeAddress& a : ranges->getRangeAddresses()) {
            Reference<sheet::XCellRangeFormula> f(
                sheet->getCellRangeByPosition(a.StartColumn, a.StartRow, a.EndColumn, a.EndRow), uno::UNO_QUERY_THROW);
            f->setFormulaArray(f->getFormulaArray());
        }
    }
}

// A formula whose result is a text ("" included) in a cell formatted for numbers is written
// into the .xls file with the number 0 as its result: such cells take the standard format,
// under which the office writes the text (a text shows alike under either).
void KeepTextResults(const Reference<sheet::XSpreadsheetDocument>& book) {
    Reference<container::XIndexAccess> sheets(book->getSheets(), uno::UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(i), uno::UNO_QUERY_THROW);
        Reference<sheet::XCellRangesQuery> query(sheet, uno::UNO_QUERY_THROW);
        Reference<sheet::XSheetCellRanges> ranges = query->queryContentCells(sheet::CellFlags::FORMULA);
        if (!ranges.is()) continue;
        for (const table::CellRangeAddress& a : ranges->getRangeAddresses()) {
            Reference<sheet::XCellRangeData> data(
                sheet->getCellRangeByPosition(a.StartColumn, a.StartRow, a.EndColumn, a.EndRow), uno::UNO_QUERY_THROW);
            // Formula cells report their results here, so a STRING type marks a text result.
            const uno::Sequence<uno::Sequence<uno::Any>> values = data->getDataArray();
            for (sal_Int32 r = 0; r < values.getLength(); ++r)
                for (sal_Int32 c = 0; c < values[r].getLength(); ++c)
                    if (values[r][c].getValueTypeClass() == uno::TypeClass_STRING)
                        Reference<beans::XPropertySet>(sheet->getCellByPosition(a.StartColumn + c, a.StartRow + r),
                                                       uno::UNO_QUERY_THROW)
                            ->setPropertyValue("NumberFormat", uno::Any(sal_Int32(0)));
        }
    }
}

// Every sheet's autofilter applied again to the figures as they are now: a template may
// hide its empty rows (a group without volume) by a filter, which the office applies only
// when told, so rows filled since it was saved would stay hidden and empty ones shown.
void ApplyAutoFiltersAgain(const Reference<sheet::XSpreadsheetDocument>& book) {
    // When the document gives no unnamed database ranges, nothing is done.
    Reference<beans::XPropertySet> props(book, uno::UNO_QUERY_THROW);
    Reference<sheet::XUnnamedDatabaseRanges> ranges(props->getPropertyValue("UnnamedDatabaseRanges"),
                                                    uno::UNO_QUERY);
    if (!ranges.is()) return;
    Reference<container::XIndexAccess> sheets(book->getSheets(), uno::UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        // There is at most one unnamed range per sheet, looked up by the sheet's index. Only
        // ranges carrying an autofilter are refreshed.
        if (!ranges->hasByTable(i)) continue;
        Reference<sheet::XDatabaseRange> range(ranges->getByTable(i), uno::UNO_QUERY_THROW);
        Reference<beans::XPropertySet> rangeProps(range, uno::UNO_QUERY_THROW);
        bool autoFilter = false;
        rangeProps->getPropertyValue("AutoFilter") >>= autoFilter;
        if (autoFilter) range->refresh();
    }
}

}  // namespace

void TExcel::SaveWorkbookAs(const std::string& fileName) {
    const std::string what = "Cannot save the workbook as " + fileName;
    if (!office_) throw std::runtime_error(what + ": the office has been quit");
    Reference<sheet::XSpreadsheetDocument> book = office_->workbook(what);
    // The office would make missing folders (as root it may): the folder must be there.
    std::error_code ec;
    // If absolute() fails, the path is empty; its parent is then no folder, and the save is
    // refused below.
    std::filesystem::path target = std::filesystem::absolute(fileName, ec);
    std::filesystem::path folder = target.parent_path();
    if (!std::filesystem::is_directory(folder, ec))
        throw std::runtime_error(what + ": the folder " + folder.string() + " does not exist");
    if (access(folder.c_str(), W_OK) != 0)
        throw std::runtime_error(what + ": the folder " + folder.string() + " is not writable");
    if (std::filesystem::is_directory(target, ec))
        throw std::runtime_error(what + ": a folder of that name is in the way");
    // The office stores onto a new file of ours, which then takes the name: a link at the
    // name is replaced, never written through.
    std::string fresh;
    // Only the new file's path is needed, since the office opens it itself through storeToURL, so
    // the descriptor is closed at once.
    const int fd = tables::CreateBeside(target.string(), fresh, 0644);
    if (fd < 0) throw std::runtime_error(what + ": " + std::strerror(errno));
    ::close(fd);
    try {
        // Every formula computed afresh, so the file carries their results as Excel would
        // (the office would otherwise write a text result it did not recompute as 0).
        EnterFormulasAgain(book);
        Reference<sheet::XCalculatable> calc(book, uno::UNO_QUERY);
        if (calc.is()) calc->calculateAll();
        KeepTextResults(book);
        ApplyAutoFiltersAgain(book);
        Reference<frame::XStorable> storable(book, uno::UNO_QUERY_THROW);
        storable->storeToURL(workbook::FileUrl(fresh),
                             workbook::Props({workbook::Prop("FilterName", uno::Any(OUString("MS Excel 97"))),
                                              workbook::Prop("Overwrite", uno::Any(true))}));
    } catch (const uno::Exception& e) {
        ::unlink(fresh.c_str());
        // The fresh file was removed just before, so a failed store leaves nothing beside the
        // target.
        office_->fail(what, e);
    }
    // When PutInPlace reports failure, errno gives the reason.
    if (!tables::PutInPlace(fresh, target.string())) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The members are emptied before any close, so whichever way a close ends, the Office no longer
// lists or points at these documents.
void TExcel::CloseWorkbooks() {
    if (!office_) return;
    office_->sheet.clear();
    office_->active.clear();
    std::vector<Reference<lang::XComponent>> documents;
    documents.swap(office_->documents);
    for (const Reference<lang::XComponent>& document : documents) {
        try {
            Reference<util::XCloseable> closeable(document, uno::UNO_QUERY);
            if (closeable.is()) closeable->close(true);
            else document->dispose();
        } catch (const uno::Exception& e) {
            office_->fail("Cannot close a workbook", e);
        }
    }
}

void TExcel::SetCellNumber(const std::string& cell, double value) {
    const std::string what = "Cannot set cell " + cell;
    if (!office_) throw std::runtime_error(what + ": the office has been quit");
    Reference<table::XCell> c = office_->cell(cell, what);
    try {
        c->setValue(value);
    } catch (const uno::Exception& e) {
        office_->fail(what, e);
    }
}

void TExcel::SetCellText(const std::string& text, const std::string& cell) {
    const std::string what = "Cannot set cell " + cell;
    if (!office_) throw std::runtime_error(what + ": the office has been quit");
    Reference<table::XCell> c = office_->cell(cell, what);
    try {
        // XText::setString puts the string in as text without parsing it, unlike setting a
        // formula.
        Reference<text::XText> t(c, uno::UNO_QUERY_THROW);
        t->setString(ToOUString(text));
    } catch (const uno::Exception& e) {
        office_->fail(what, e);
    }
}

std::string TExcel::GetCellText(const std::string& cell) {
    const std::string what = "Cannot read cell " + cell;
    if (!office_) throw std::runtime_error(what + ": the office has been quit");
    Reference<table::XCell> c = office_->cell(cell, what);
    try {
        // Plain numbers go through NumberText. A formula's result is read through a one-cell data
        // array as a string or number. Text cells, and formulas whose result is not found that
        // way, fall through to the cell's displayed string below.
        switch (c->getType()) {
            case table::CellContentType_EMPTY: return {};
            case table::CellContentType_VALUE: return NumberText(c->getValue());
            case table::CellContentType_FORMULA: {
                Reference<sheet::XCellRangeData> data(c, uno::UNO_QUERY);
                if (data.is()) {
                    uno::Sequence<uno::Sequence<uno::Any>> values = data->getDataArray();
                    if (values.getLength() == 1 && values[0].getLength() == 1) return AnyText(values[0][0]);
                }
                break;
            }
            default: break;
        }
        Reference<text::XText> t(c, uno::UNO_QUERY_THROW);
        return ToString(t->getString());
    } catch (const uno::Exception& e) {
        office_->fail(what, e);
    }
}

std::string TExcel::GetCell(const std::string& columnLetters, int row) {
    char address[64];
    // ("AW", 12) gives "AW12", which GetCellText parses again. A row of 0 or below gives an
    // address ParseCell rejects.
    std::snprintf(address, sizeof address, "%s%d", columnLetters.c_str(), row);
    return GetCellText(address);
}

// (49, 12) reads "AW12". A column outside 1 to 702 throws invalid_argument from ColumnLetters.
std::string TExcel::GetCellAt(int column, int row) { return GetCell(ColumnLetters(column), row); }

void TExcel::SetRowNumbers(const std::string& firstCell, const std::vector<double>& values) {
    std::vector<CellValue> cells(values.size());
    // The default CellValue has isText false, so each entry is written as a number.
    for (size_t i = 0; i < values.size(); ++i) cells[i].number = values[i];
    SetRowValues(firstCell, cells);
}

void TExcel::SetRowValues(const std::string& firstCell, const std::vector<CellValue>& values) {
    // An empty row writes nothing but still reports a quit office.
    if (values.empty()) {
        if (!office_) throw std::runtime_error("Cannot set the cells from " + firstCell + ": the office has been quit");
        return;
    }
    SetRangeValues(firstCell, std::vector<std::vector<CellValue>>{values});
}

void TExcel::SetRangeValues(const std::string& firstCell, const std::vector<std::vector<CellValue>>& rows) {
    const std::string what = "Cannot set the cells from " + firstCell;
    if (!office_) throw std::runtime_error(what + ": the office has been quit");
    // An empty block writes nothing. The width check below only applies when there is at least one
    // value.
    if (rows.empty() || rows.front().empty()) return;
    const size_t width = rows.front().size();
    for (const auto& r : rows)
        if (r.size() != width) throw std::runtime_error(what + ": the rows are not all " + std::to_string(width) + " wide");
    int column = 0, row = 0;
    // The address is checked before the sheet, so a bad address is reported even when no workbook
    // is open.
    if (!ParseCell(firstCell, column, row))
        throw std::runtime_error(what + ": \"" + firstCell + "\" is not a cell address");
    Reference<sheet::XSpreadsheet> s = office_->activeSheet(what);
    try {
        // The block spans width columns and rows.size() rows from the first cell. "B3" with 2 rows
        // of 3 gives positions columns 1..3 and rows 2..3, that is B3:D4.
        Reference<table::XCellRange> range = s->getCellRangeByPosition(
            column - 1, row - 1, column - 1 + static_cast<sal_Int32>(width) - 1,
            row - 1 + static_cast<sal_Int32>(rows.size()) - 1);
        Reference<sheet::XCellRangeData> data(range, uno::UNO_QUERY_THROW);
        std::vector<uno::Sequence<uno::Any>> lines;
        lines.reserve(rows.size());
        for (const auto& values : rows) {
            uno::Sequence<uno::Any> cells(static_cast<sal_Int32>(width));
            uno::Any* out = cells.getArray();
            // A string of a data array goes in as text, unparsed, as XText::setString puts it.
            for (size_t i = 0; i < width; ++i) {
                if (values[i].isText) out[i] <<= ToOUString(values[i].text);
                else out[i] <<= values[i].number;
            }
            lines.push_back(std::move(cells));
        }
        // The sequence has exactly the range's rows and columns, as setDataArray needs, and the
        // whole block is written in one office call.
        data->setDataArray(
            uno::Sequence<uno::Sequence<uno::Any>>(lines.data(), static_cast<sal_Int32>(lines.size())));
    } catch (const uno::Exception& e) {
        office_->fail(what, e);
    }
}

std::vector<std::vector<std::string>> TExcel::GetRangeTexts(const std::string& range) {
    const std::string what = "Cannot read the cells " + range;
    if (!office_) throw std::runtime_error(what + ": the office has been quit");
    Reference<sheet::XSpreadsheet> s = office_->activeSheet(what);
    std::vector<std::vector<std::string>> rows;
    try {
        // The office resolves the range text itself, so any range form it accepts works here, not
        // only what ParseCell reads.
        Reference<sheet::XCellRangeData> data(s->getCellRangeByName(ToOUString(range)), uno::UNO_QUERY_THROW);
        const uno::Sequence<uno::Sequence<uno::Any>> values = data->getDataArray();
        rows.reserve(static_cast<size_t>(values.getLength()));
        for (const uno::Sequence<uno::Any>& row : values) {
            std::vector<std::string> texts;
            // Each value goes through AnyText, so numbers read the same as from GetCellText.
            for (const uno::Any& value : row) texts.push_back(AnyText(value));
            rows.push_back(std::move(texts));
        }
    } catch (const uno::Exception& e) {
        office_->fail(what, e);
    }
    return rows;
}
