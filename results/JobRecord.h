#pragma once
// The job record: a small JSON file, base + ".job.json", that the core writes into the output
// folder beside a job's deliverables once they are delivered. It says how the job was run,
// how its lines came by their charge and what each model delivered (JobRecord.md gives every
// key). Readers take a record that is corrupt or lacks keys as no record, with why.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace results {

struct ModelRecord {
    char model = 'H';
    std::vector<std::string> files;    // the delivered files' names (no folder)
    long volume = 0;
    double revenue = 0, expense = 0, profit = 0;
    std::optional<double> opRatio;     // none when revenue is 0
    double chargedRevenue = 0;         // revenue of the lines that carry a charge
};

struct JobRecord {
    static constexpr int kVersion = 1;
    int version = kVersion;
    std::string jobFile;               // the job file's name as uploaded
    std::string month;                 // MMYY
    std::string grouping;              // the consolidation letter: "D", "L", "N" or ""
    std::string costModel;             // "H", "M", "F", "A"
    bool rated = false;
    long long linesRead = 0;           // lines after the header
    long long shipments = 0;           // lines costed
    long long notShipments = 0;        // lines that cannot be a shipment, not costed
    std::vector<long long> firstNotShipments;
    // Of a rated job (zero otherwise):
    long long priced = 0, chargedInBid = 0, notRated = 0;
    std::vector<std::pair<long long, std::string>> firstNotRated;   // line and why
    std::vector<std::pair<std::string, long long>> notRatedBy;      // why and how many
    long long ratingEndedAtLine = 0;   // 0: the rating pass went through
    std::string ratingEndedBecause;
    bool costModelComplete = true;     // every cost model part ran
    std::vector<ModelRecord> models;
    std::string claimedAt, deliveredAt;   // ISO 8601 UTC, "2026-12-18T04:32:42Z"
    std::string installation, host, machineId;
};

// base + ".job.json" in the folder (which ends with '/').
std::string JobRecordPath(const std::string& outputDir, const std::string& baseName);

std::string JobRecordText(const JobRecord& record);
// Writes the record under a fresh name and renames it into place; false with why.
bool WriteJobRecord(const std::string& path, const JobRecord& record, std::string& why);

// nullopt with why when the text is no record: not JSON, not an object, a key missing or of
// another type.
std::optional<JobRecord> ParseJobRecord(std::string_view text, std::string& why);
// nullopt with why empty when there is no file, with why set when it cannot be read.
std::optional<JobRecord> ReadJobRecord(const std::string& path, std::string& why);

// A time as the record writes it.
std::string IsoUtc(long long secondsSinceEpoch);
// The notes an analyst needs of a record: lines not rated, not shipments, rating ended, cost
// model parts that did not run. Empty when all is well.
std::string RecordNotes(const JobRecord& record);

}  // namespace results
