#pragma once
// dBASE key and filter expressions, compiled against a table's fields and evaluated on
// record buffers: field names, literals, + - * /, comparisons, .AND. .OR. .NOT., and the
// functions UPPER LOWER TRIM RTRIM LTRIM ALLTRIM STR VAL DTOS DTOC LEFT RIGHT SUBSTR PADL
// PADR SPACE REPLICATE IIF DELETED ABS INT ROUND LEN.
#include <memory>
#include <string>
#include <vector>

namespace tables {

class Table;
struct ExprNode;

class Expr {
public:
    ~Expr();
    // nullptr and an error text when the expression is not understood.
    static std::unique_ptr<Expr> compile(const std::string& text, Table& table,
                                         std::string& error);
    char type() const;   // 'C' character, 'N' numeric, 'D' date, 'L' logical
    int width() const;   // width of a character result (dBASE rules), 8 for dates
    const std::string& text() const { return text_; }

    // Character and date results (dates as YYYYMMDD); appends to out.
    void evalText(const char* rec, std::string& out) const;
    double evalNumber(const char* rec) const;  // dates as Julian day numbers
    bool evalLogical(const char* rec) const;

private:
    Expr() = default;
    std::string text_;
    std::unique_ptr<ExprNode> root_;
};

// Julian day number of a YYYYMMDD text; 0 for a blank or invalid date.
double julianOfDate(const char* yyyymmdd);
// YYYYMMDD of a Julian day number (8 blanks for 0).
void dateOfJulian(double jd, char* out8);

}  // namespace tables
