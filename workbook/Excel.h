#pragma once
// TExcel: the spreadsheet wrapper. Each instance starts its own invisible office (LibreOffice
// Calc, private profile, own pipe), works on the workbooks opened in it and quits it on
// Destroy. Cells are addressed in A1 form. Errors reach the caller as std::runtime_error with
// a text that says what failed; nothing is caught here.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class TExcel {
public:
    // Create: starts the office, invisible and asking nothing.
    TExcel();
    // Destroys on every path: quits the office, or ends its processes when it does not quit.
    ~TExcel();
    TExcel(const TExcel&) = delete;
    TExcel& operator=(const TExcel&) = delete;

    // Quits the office; afterwards no process of it remains. Never throws; repeatable.
    void Destroy() noexcept;

    // Remembers both names, opens the file (the file itself is never written: it is opened as
    // a template) and selects the sheet.
    void OpenWorkbook(const std::string& fileName, const std::string& sheetName);
    // Remembers the name; when it is not empty, activates that sheet of the active workbook.
    void SelectSheet(const std::string& sheetName);
    // Sheet number from 1; 0, negative or above the sheet count change nothing.
    void SelectSheetByNumber(int number);
    // Saves the active workbook in the Excel 97 format, replacing a file of that name.
    void SaveWorkbookAs(const std::string& fileName);
    // Closes every workbook open in this office.
    void CloseWorkbooks();

    void SetCellNumber(const std::string& cell, double value);
    // Note the order: the text first. The text stays text ("00123", "1/2", "=A1" included).
    void SetCellText(const std::string& text, const std::string& cell);
    // A number as its shortest text ("12.5", "3"), a text as it is, an empty cell as "".
    std::string GetCellText(const std::string& cell);
    std::string GetCell(const std::string& columnLetters, int row);
    std::string GetCellAt(int column, int row);

    // Beyond the automation members, to spare office calls:
    // numbers into the cells of one row from firstCell on, in one call;
    void SetRowNumbers(const std::string& firstCell, const std::vector<double>& values);
    // numbers and texts into the cells of one row from firstCell on, in one call; texts stay
    // texts as with SetCellText ("00123", "1/2", "=A1" are not read as numbers or formulas);
    struct CellValue {
        bool isText = false;
        double number = 0;
        std::string text;
    };
    void SetRowValues(const std::string& firstCell, const std::vector<CellValue>& values);
    // the same for the rows of a block from firstCell on (every row as wide as the first), in
    // one call;
    void SetRangeValues(const std::string& firstCell, const std::vector<std::vector<CellValue>>& rows);
    // the texts of a rectangular range ("D2:E257"), row by row, as GetCellText gives them.
    std::vector<std::vector<std::string>> GetRangeTexts(const std::string& range);

    const std::string& WorkbookFile() const { return workbookFile_; }
    const std::string& SheetName() const { return sheetName_; }
    pid_t OfficePid() const;   // the office process started by this instance, -1 after Destroy
    bool OfficeRunning();      // whether that process still runs (false after Destroy)

    // Column letters of a column number from 1: A..Z, AA..ZZ (1 to 702).
    static std::string ColumnLetters(int column);

private:
    struct Office;
    std::unique_ptr<Office> office_;
    std::string workbookFile_;
    std::string sheetName_;
};
