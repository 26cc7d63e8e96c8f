#pragma once
// Writing phase of the cost model stage: the bid in the rated folder becomes numbered
// "FORMAT 11" files, one record per bid line, enriched from the postal tables.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bid/LineReader.h"
#include "rating/ReferenceTables.h"
#include "util/JobContext.h"

namespace costmodel {

class PostalTables;

// What bid processing hands to the cost model stage.
struct VantorJob {
    std::string bidFileName;     // plain name of the bid in RatedDir
    std::string baseName;        // bidFileName without its extension
    std::string consolidation;   // "D", "L", "N" or empty
    const std::vector<std::string>* groupKeys = nullptr;
    const std::vector<long long>* groupSums = nullptr;
    std::string costModel;       // "H", "M", "F", "A" or empty
    const JobSettings* settings = nullptr;   // the job's (VantorMaxInput); required
};

// Weight per piece as field 46 holds it: three decimals (or eight significant digits where
// that is coarser); a whole part of more than eight digits in exponent form.
std::string WeightPerPiece(double value);

// Name of a part file: base name + part number + ".txt".
std::string Format11FileName(const std::string& baseName, int part);

class Format11Writer {
public:
    // After this many part files in a row could not be created, the writing phase gives up.
    static constexpr int kCreateAttempts = 3;

    Format11Writer(const StageContext& context, const rating::RatingTables& tables, const VantorJob& job);
    ~Format11Writer();
    Format11Writer(const Format11Writer&) = delete;
    Format11Writer& operator=(const Format11Writer&) = delete;

    // Writes every part file; true when at least one was created. Parts an earlier job of the
    // base name left are removed first.
    bool Run();
    int Parts() const { return part_; }
    const std::vector<int>& Made() const { return made_; }   // the part numbers created
    bool WentThrough() const { return wentThrough_; }         // every bid line was written
    long long Records() const { return record_; }
    // Lines after the header that cannot be a shipment (CanBeShipment): not written; the
    // records keep their line's number (field 75), so each cost record still names its own
    // line of the rated bid. Line numbers here are the file's, the header being line 1.
    long long NotShipments() const { return notShipments_; }
    const std::vector<long long>& FirstNotShipments() const { return firstNotShipments_; }
    static constexpr size_t kFirstLines = 5;

private:
    static constexpr size_t kColumnsUsed = 15;   // bid columns 0..14

    void writeRecord(PostalTables& postal);   // of the line split into cols_
    bool nextShipment(std::string_view& line);  // splits it into cols_; false at the end
    void lookUpOrigin(PostalTables& postal);
    std::string_view column(size_t n) const { return cols_[n]; }

    const StageContext& context_;
    const rating::RatingTables& tables_;
    const VantorJob& job_;
    std::unordered_map<std::string, long long> groupSum_;

    int part_ = 0;
    long long record_ = 0;
    std::vector<int> made_;
    bool wentThrough_ = false;
    long long lineNumber_ = 1;   // of the line last read; the header is 1
    long long notShipments_ = 0;
    std::vector<long long> firstNotShipments_;
    LineReader bid_;
    BufferedWriter out_;

    // The current line, split in place, and the columns read from it (upper-cased, trimmed)
    // as field of line gives them.
    std::string line_;
    std::string_view cols_[kColumnsUsed];

    // Origin values, kept while consecutive lines share the origin postal code.
    bool originKnown_ = false;
    std::string previousOrigin_;
    bool originFound_ = false;
    std::string originCentre_, originTown_;

    // Scratch of one record: the record as written, texts it is made of.
    std::string recordText_, volume_, weight_;
};

}  // namespace costmodel
