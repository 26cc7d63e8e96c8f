#pragma once
// The jobs delivered to the output folder and their figures, read from the summary tables
// only: what the Results page and `tsbids report` show.
//
// A job is known by its deliverables: base + "Raw.csv", and per model letter X (H, M, F)
// base + X + ".dbf" (summary), base + X + "I.dbf" (detail), base + X + "R1.xls" (workbook).
// A summary row holds per-piece averages of its group, so a model's revenue and expense are
// the sums of the rows' figures times their volume, as the workbook totals them.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "results/JobRecord.h"

namespace results {

struct ModelFigures {
    char model = 'H';              // H, M or F
    std::string summaryPath;
    std::string workbookPath;      // empty when the job has no workbook of this model
    bool readable = false;         // false: the figures are zero, note says why
    long volume = 0;               // pieces
    double revenue = 0, expense = 0, profit = 0;
    double opRatio = 0;            // expense / revenue; 0 when revenue is 0
    std::string note;              // empty when all is well
};

struct DeliveredJob {
    std::string name;              // the bid's base name
    std::string month;             // MMYY from the tables' mth, empty when unknown
    std::time_t delivered = 0;     // the newest of its files
    long deliveredNanos = 0;       // and its nanoseconds, which order jobs of one second
    bool rawExport = false;
    std::vector<ModelFigures> models;   // in the order H, M, F; only those delivered
    std::string note;              // the whole job's notes, empty when all is well
    // From the job record (base + ".job.json"), when the job has one that is readable and
    // these models are of its job; jobs delivered before records were kept have none.
    std::optional<JobRecord> record;
    std::string options;           // "grouping D, model H, rated"; empty without a record
    bool earlierJob = false;       // models an earlier job of the base name left beside the record's
    // What the record says an analyst must know (lines not rated, charged in the bid, not
    // shipments, "not rated: no revenue", "from an earlier job", "no job record ..."); also
    // in note.
    std::string recordNote;
};

// The options of a record as a short text: "grouping D, model H, rated".
std::string OptionsText(const JobRecord& record);

// Jobs of the folder, newest first (ties by name). A model whose files are of another job than
// the base name's record (not among the record's models, or of another month) is listed as a
// job of its own, noted "from an earlier job". Reads each summary table once; reports
// nothing to the log: what cannot be read is said in the notes. A folder that cannot be
// listed (to its end) gives no jobs, and error says why.
std::vector<DeliveredJob> ListDeliveredJobs(const std::string& outputDir, std::string* error = nullptr);

// The figures of one model's summary table; month is set from the table when empty.
ModelFigures ReadModelFigures(char model, const std::string& summaryPath, std::string& month);

// One row of a summary table: a group of shipment lines with the same products and zone.
struct GroupFigures {
    std::string products, zone, service;
    long volume = 0;
    double revenue = 0, expense = 0;   // totals of the group
    double opRatio = 0;
};

// The groups of a summary table ordered by products, then zone (numerically where both
// zones are numbers). nullopt, with the reason in error, when the table cannot be read.
std::optional<std::vector<GroupFigures>> ReadGroups(const std::string& summaryPath,
                                                    std::string* error = nullptr);

// Operating ratio of a total; 0 when revenue is 0.
double OperatingRatio(double revenue, double expense);

}  // namespace results
