#pragma once
// The results workbook: the template "ResultTemplate.xls" filled from one group table and saved
// beside it as an Excel 97 workbook.
#include <memory>
#include <string>

#include "tables/Handles.h"

namespace workbook {

// Seconds spent in each step of one workbook, for the benchmark.
struct WorkbookTimes {
    double start = 0, load = 0, fill = 0, save = 0, quit = 0;
    int rows = 0;      // group rows of the template
    int filled = 0;    // of them found in the group table
    int others = 0;    // groups of the table without a template row, in rows of their own
};

// Fills the "Raw Data" rows of the template at templatePath from the group table at
// groupTablePath (opened with its tag "group"), writes the result's name into E1 of the first
// sheet and saves the workbook as groupTablePath with the extension ".xls". Groups of the
// table that no template row holds are filled into rows of their own below the template's
// (one empty row between), so that totals over "Raw Data" are those of the table. The template
// is never written. Throws std::runtime_error with the reason; the office it starts is quit on
// every path.
void WriteResultWorkbookFile(DataHandle data, const std::string& groupTablePath,
                             const std::string& templatePath, WorkbookTimes* times = nullptr);

// The results workbooks of a job in one office: the office starts with the first workbook and
// stays for the next ones until End() or the writer's end, so a job of three models pays one
// office start instead of three. Each workbook is filled and saved as WriteResultWorkbookFile
// does it (the same cells, the same file) and closed before the next is loaded. A workbook that
// fails ends the office, so that the next one starts a fresh office rather than work in one that
// may be broken. Errors are std::runtime_error as there. One thread at a time.
class ResultWorkbookWriter {
public:
    ResultWorkbookWriter();
    ~ResultWorkbookWriter();   // End()
    ResultWorkbookWriter(const ResultWorkbookWriter&) = delete;
    ResultWorkbookWriter& operator=(const ResultWorkbookWriter&) = delete;

    // WriteResultWorkbookFile in this writer's office (started when none runs; times->start is
    // the start when it happens here, else 0, and times->quit stays 0).
    void Write(DataHandle data, const std::string& groupTablePath, const std::string& templatePath,
               WorkbookTimes* times = nullptr);
    // Quits the office, if one runs; no process of it remains. Never throws; repeatable.
    void End() noexcept;
    // The office's process id while one runs, else -1.
    int OfficePid() const;

private:
    struct Office;
    std::unique_ptr<Office> office_;
};

// "%-6s%-3s" of products and zone; a longer text is not cut.
std::string GroupKey(const std::string& products, const std::string& zone);

}  // namespace workbook
