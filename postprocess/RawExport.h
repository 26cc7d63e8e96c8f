#pragma once
// The raw export: one comma-separated row per shipment line of the rated bid, with the
// figures of the cost record that reached it; the header is written before the first row.
// A text column that a spreadsheet would read as a formula (= + - @ TAB CR first) starts
// with an apostrophe.
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bid/LineReader.h"
#include "postprocess/CostFigures.h"
#include "postprocess/ResultLayout.h"


namespace postprocess {

extern const char* const kRawHeader;

// The columns 0..11 of a shipment line as FieldOfLine reads them (SplitLineColumns).
inline constexpr size_t kLineColumns = 12;
using LineColumns = std::array<std::string_view, kLineColumns>;

// Rows are written on a thread of the export's own, a batch of lines at a time: the lines
// and the few figures a row takes are copied over, and the file gets them in their order.
// An error writing the file comes back as an exception from the next hand-over or Close.
class RawExport {
public:
    // Services come from the lookups over tables.
    explicit RawExport(const rating::RatingTables& tables) : tables_(tables) {}
    ~RawExport();   // ends the thread; a file not closed is abandoned
    RawExport(const RawExport&) = delete;
    RawExport& operator=(const RawExport&) = delete;

    bool Create(const std::string& path);   // replaces any file of that name
    bool IsOpen() const { return out_.isOpen(); }
    // The row of one shipment line (its columns) with the cost record's figures.
    void WriteRawRow(const CostFields& cost, const CostRecord& record, const LineColumns& line);
    void Close();     // writes every row and closes; throws when the file could not be written
    void Abandon();   // closes without writing what is not written yet

private:
    // What the row of one line takes from the line and from the cost record that reached it.
    struct RawLine {
        std::string ocenter, dcenter, opostal, dpostal;
        double shipments = 0, puVol = 0, netRev = 0, grossRev = 0, pieces = 0, weight = 0;
        std::string shipper, zone, origin, destination, type;
    };
    static constexpr size_t kBatch = 2048;

    void HandOver();                          // the lines filled so far to the thread
    void WriterLoop();                        // the thread
    void WriteBatch(const std::vector<RawLine>& lines, size_t n);   // keeps the first error
    void WriteRow(const RawLine& line);
    void Stop();                              // waits for the thread to write and end
    void RethrowError();

    const rating::RatingTables& tables_;
    std::vector<std::string> row_;   // the export row, built anew for each cost record
    BufferedWriter out_;
    long rows_ = 0;                           // rows written (the thread's)
    std::vector<RawLine> filling_, handed_;
    size_t filled_ = 0, handedCount_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;                       // handed_ holds lines not written yet
    bool stop_ = false;
    std::exception_ptr error_;                // what ended the writing
    std::thread thread_;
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
