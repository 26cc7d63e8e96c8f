#pragma once
// The raw export: one comma-separated row per shipment line of the rated bid, with the
// figures of the cost record that reached it; the header is written before the first row.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "bid/LineReader.h"
#include "postprocess/CostFigures.h"
#include "postprocess/ResultLayout.h"

class TBidSystem;

namespace postprocess {

extern const char* const kRawHeader;

// The columns 0..11 of a shipment line as FieldOfLine reads them (SplitLineColumns).
inline constexpr size_t kLineColumns = 12;
using LineColumns = std::array<std::string_view, kLineColumns>;

class RawExport {
public:
    // Rows are built in the system's export row; services come from its lookups.
    explicit RawExport(TBidSystem& system) : system_(system) {}

    bool Create(const std::string& path);   // replaces any file of that name
    bool IsOpen() const { return out_.isOpen(); }
    // Writes the row of one shipment line (its columns) with the cost record's figures.
    // Throws when the file cannot be written.
    void WriteRawRow(const CostFields& cost, const CostRecord& record, const LineColumns& line);
    void Close();     // writes what is buffered; throws when that fails
    void Abandon();   // closes without writing what is buffered
    long Rows() const { return rows_; }

private:
    TBidSystem& system_;
    BufferedWriter out_;
    long rows_ = 0;
};

// What stands between the brackets of the pair ("[]") in value; see the routine for the
// cases with only one of them.
std::string StripBrackets(const std::string& brackets, const std::string& value);
void AssignStripBrackets(std::string& out, std::string_view brackets, std::string_view value);

// Fixed notation with the given decimals, rounded, the system's decimal separator; the same
// text as FormatFixed, without its formatting machinery.
std::string FixedText(double value, int decimals);
void AssignFixedText(std::string& out, double value, int decimals);

}  // namespace postprocess
