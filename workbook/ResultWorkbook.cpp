// WriteResultWorkbook: the template's "Raw Data" rows filled from a group table.
#include "workbook/ResultWorkbook.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "tables/CodeBase.h"
#include "tables/Util.h"
#include "workbook/Excel.h"
#include "workbook/Windows1252.h"

namespace workbook {

namespace fs = std::filesystem;

namespace {

constexpr int kColumns = 49;           // A to AW
constexpr int kProductsColumn = 4;     // D
constexpr int kZoneColumn = 5;         // E
constexpr int kReadAhead = 256;        // rows of D and E read in one call
constexpr int kLastRow = 1048576;      // the office's last row

std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

class Clock {
public:
    explicit Clock(WorkbookTimes* times) : times_(times) {}
    // Adds the seconds since the last lap to the given figure.
    void Lap(double WorkbookTimes::*figure) {
        auto now = std::chrono::steady_clock::now();
        if (times_) times_->*figure += std::chrono::duration<double>(now - last_).count();
        last_ = now;
    }

private:
    WorkbookTimes* times_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The group table, open for one call.
class GroupTable {
public:
    GroupTable(DataHandle data, const std::string& path) : data_(data) {
        table_ = mOpen(data, path, "group");
        if (!table_) throw std::runtime_error("Cannot open the group table " + path + " with its tag \"group\"");
    }
    ~GroupTable() { Close(); }
    GroupTable(const GroupTable&) = delete;
    GroupTable& operator=(const GroupTable&) = delete;
    TableHandle handle() const { return table_; }
    void Close() {
        if (table_) d4close(table_);
        table_ = nullptr;
    }
    // Whether the table has a field of that name, without reporting a missing one.
    bool HasField(const std::string& name) const {
        const int previous = code4errFieldName(data_, 0);
        const bool has = d4field(table_, name) != nullptr;
        code4errFieldName(data_, previous);
        return has;
    }

private:
    DataHandle data_;
    TableHandle table_ = nullptr;
};

// How each of the 49 columns is filled: by the type of the table's field at that position,
// with the value of the field that the header names.
struct Column {
    char type = 0;          // 'N', 'C', or anything else: left as it is
    std::string field;      // header text
    std::string letters;
};

std::vector<Column> PlanColumns(const GroupTable& table, const std::vector<std::string>& header,
                                const std::string& groupTablePath, const std::string& templatePath) {
    bool anyHeader = false;
    for (const std::string& h : header) anyHeader = anyHeader || !h.empty();
    if (!anyHeader)
        throw std::runtime_error("The template " + templatePath +
                                 " has no header row in its sheet \"Raw Data\" (A1:AW1 are empty)");
    std::vector<Column> columns(kColumns);
    for (int i = 1; i <= kColumns; ++i) {
        FieldHandle f = d4fieldJ(table.handle(), i);
        if (!f)
            throw std::runtime_error("The group table " + groupTablePath + " has " + std::to_string(i - 1) +
                                     " fields; the workbook needs " + std::to_string(kColumns));
        Column& c = columns[static_cast<size_t>(i - 1)];
        c.type = f4type(f);
        c.field = header[static_cast<size_t>(i - 1)];
        c.letters = TExcel::ColumnLetters(i);
        // A header that names no field of the table (an installation whose tables call a field
        // otherwise) leaves its column as the template has it, as for other types: the workbook
        // is one deliverable of several and must not cost the bid its tables.
        if (!table.HasField(c.field)) c.type = 0;
    }
    return columns;
}

// Group rows, gathered while each follows the one before and written as one block: each run
// of character and numeric columns in one call for the whole block (texts as texts, numbers as
// numbers); columns of other types are left as they are. The cells are those a call per row
// would set; a block is written before anything reads the sheet again (Flush).
class RowBlock {
public:
    RowBlock(TExcel& excel, const std::vector<Column>& columns) : excel_(excel), columns_(columns) {}

    // The group row at the table's current record, into sheet row row.
    void Add(TableHandle table, int row) {
        if (!rows_.empty() && (row != next_ || rows_.size() >= kBlockRows)) Flush();
        if (rows_.empty()) first_ = row;
        next_ = row + 1;
        std::vector<TExcel::CellValue>& values = rows_.emplace_back(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& c = columns_[i];
            if (c.type == 'N') {
                values[i].number = dfetch(table, c.field);
            } else if (c.type == 'C') {
                values[i].isText = true;
                values[i].text = Windows1252ToUtf8(fetch(table, c.field));   // the tables' code page
            }
        }
    }
    void Flush() {
        if (rows_.empty()) return;
        const std::string rowText = std::to_string(first_);
        for (size_t i = 0; i < columns_.size();) {
            if (!filled(i)) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < columns_.size() && filled(end)) ++end;
            std::vector<std::vector<TExcel::CellValue>> block;
            block.reserve(rows_.size());
            for (auto& values : rows_)
                block.emplace_back(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(i)),
                                   std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(end)));
            excel_.SetRangeValues(columns_[i].letters + rowText, block);
            i = end;
        }
        rows_.clear();
    }

private:
    static constexpr size_t kBlockRows = 256;
    bool filled(size_t i) const { return columns_[i].type == 'N' || columns_[i].type == 'C'; }
    TExcel& excel_;
    const std::vector<Column>& columns_;
    std::vector<std::vector<TExcel::CellValue>> rows_;
    int first_ = 0, next_ = 0;
};

// The first row below every group row of "Raw Data" (the rows after the end of the groups
// included) with one empty row between.
int RowBelowTheGroups(TExcel& excel) {
    int lastUsed = 1;
    for (int first = 2; first <= kLastRow;) {
        const int last = std::min(first + kReadAhead - 1, kLastRow);
        const auto keys = excel.GetRangeTexts("D" + std::to_string(first) + ":E" + std::to_string(last));
        bool any = false;
        for (size_t k = 0; k < keys.size(); ++k)
            if (!Trim(keys[k].at(0)).empty() || !Trim(keys[k].at(1)).empty()) {
                lastUsed = first + static_cast<int>(k);
                any = true;
            }
        if (!any) break;
        first = last + 1;
    }
    return lastUsed + 2;
}

// Groups of the table that no row of the template holds (zones outside the catalogue: a bid
// rated elsewhere, a zone the customer gave) get rows of their own below the template's, so
// that totals over every row of "Raw Data" are those of the whole table.
void AddOtherGroups(TExcel& excel, TableHandle table, const std::vector<Column>& columns,
                    const std::set<std::string>& templateKeys, WorkbookTimes* times) {
    std::vector<std::string> others;
    std::set<std::string> seen;
    for (int rc = d4top(table); rc == 0; rc = d4skip(table, 1)) {
        const std::string key = GroupKey(Trim(fetch(table, "products")), Trim(fetch(table, "zone")));
        if (!templateKeys.count(key) && seen.insert(key).second) others.push_back(key);
    }
    if (others.empty()) return;
    int row = RowBelowTheGroups(excel);
    RowBlock block(excel, columns);
    for (const std::string& key : others) {
        if (row > kLastRow) break;
        if (d4seek(table, key) != 0) continue;
        block.Add(table, row++);
        if (times) ++times->others;
    }
    block.Flush();
}

}  // namespace

std::string GroupKey(const std::string& products, const std::string& zone) {
    char buf[64];
    std::string key;
    if (products.size() + zone.size() < 40) {
        std::snprintf(buf, sizeof buf, "%-6s%-3s", products.c_str(), zone.c_str());
        key = buf;
    } else {
        key = products + std::string(products.size() < 6 ? 6 - products.size() : 0, ' ') + zone +
              std::string(zone.size() < 3 ? 3 - zone.size() : 0, ' ');
    }
    return key;
}

namespace {

// Steps 2 to 9 of a workbook in an office that runs.
void FillAndSave(TExcel& excel, DataHandle data, const std::string& groupTablePath, const std::string& templatePath,
                 Clock& clock, WorkbookTimes* times) {
    const fs::path groupPath(groupTablePath);
    const std::string workbookPath = fs::path(groupPath).replace_extension(".xls").string();
    const std::string resultName = FileNameText(groupPath.stem().string());
    std::optional<GroupTable> table;
    table.emplace(data, groupTablePath);                        // 2. tag "group"
    excel.OpenWorkbook(templatePath, "Raw Data");               // 3.
    clock.Lap(&WorkbookTimes::load);

    std::vector<std::string> header;                            // 4. A1 to AW1
    const auto firstRow = excel.GetRangeTexts("A1:AW1");
    for (const std::string& text : firstRow.at(0)) header.push_back(Trim(text));
    const std::vector<Column> columns = PlanColumns(*table, header, groupTablePath, templatePath);

    // 5. Rows from 2 until the first with an empty D or E.
    std::set<std::string> templateKeys;
    RowBlock block(excel, columns);
    for (int first = 2; first <= kLastRow;) {
        const int last = std::min(first + kReadAhead - 1, kLastRow);
        const auto keys = excel.GetRangeTexts("D" + std::to_string(first) + ":E" + std::to_string(last));
        bool ended = false;
        for (size_t k = 0; k < keys.size() && !ended; ++k) {
            const int row = first + static_cast<int>(k);
            const std::string products = Trim(keys[k].at(0));
            const std::string zone = Trim(keys[k].at(1));
            if (products.empty() || zone.empty()) { ended = true; break; }
            if (times) ++times->rows;
            const std::string key = GroupKey(products, zone);
            templateKeys.insert(key);
            if (d4seek(table->handle(), key) != 0) continue;
            block.Add(table->handle(), row);
            if (times) ++times->filled;
        }
        block.Flush();   // before the next rows' keys are read
        if (ended) break;
        first = last + 1;
    }
    AddOtherGroups(excel, table->handle(), columns, templateKeys, times);

    excel.SelectSheetByNumber(1);                               // 6.
    excel.SetCellText(resultName, "E1");                        // 7.
    clock.Lap(&WorkbookTimes::fill);
    excel.SaveWorkbookAs(workbookPath);                         // 8.
    clock.Lap(&WorkbookTimes::save);
    excel.CloseWorkbooks();                                     // 9.
}

void RefuseToReplaceTheTemplate(const std::string& groupTablePath, const std::string& templatePath) {
    const std::string workbookPath = fs::path(groupTablePath).replace_extension(".xls").string();
    std::error_code ec;
    if (fs::equivalent(workbookPath, templatePath, ec))
        throw std::runtime_error("The workbook " + workbookPath + " would replace its template");
}

}  // namespace

void WriteResultWorkbookFile(DataHandle data, const std::string& groupTablePath,
                             const std::string& templatePath, WorkbookTimes* times) {
    RefuseToReplaceTheTemplate(groupTablePath, templatePath);
    Clock clock(times);
    std::optional<TExcel> excel;
    excel.emplace();                                            // 1. the office starts
    clock.Lap(&WorkbookTimes::start);
    FillAndSave(*excel, data, groupTablePath, templatePath, clock, times);
    excel.reset();                                              // 10. the office quits
    clock.Lap(&WorkbookTimes::quit);
}

struct ResultWorkbookWriter::Office {
    std::optional<TExcel> excel;
};

ResultWorkbookWriter::ResultWorkbookWriter() : office_(std::make_unique<Office>()) {}

ResultWorkbookWriter::~ResultWorkbookWriter() { End(); }

void ResultWorkbookWriter::Write(DataHandle data, const std::string& groupTablePath, const std::string& templatePath,
                                 WorkbookTimes* times) {
    RefuseToReplaceTheTemplate(groupTablePath, templatePath);
    // An office that died since the last workbook (killed, crashed) is replaced.
    if (office_->excel && !office_->excel->OfficeRunning()) End();
    Clock clock(times);
    if (!office_->excel) {
        office_->excel.emplace();
        clock.Lap(&WorkbookTimes::start);
    }
    try {
        FillAndSave(*office_->excel, data, groupTablePath, templatePath, clock, times);
    } catch (...) {
        End();
        throw;
    }
}

void ResultWorkbookWriter::End() noexcept {
    if (office_) office_->excel.reset();
}

int ResultWorkbookWriter::OfficePid() const {
    return office_ && office_->excel ? static_cast<int>(office_->excel->OfficePid()) : -1;
}

}  // namespace workbook
