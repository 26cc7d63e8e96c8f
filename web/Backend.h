#pragma once
// Everything the web front end needs from the rest of the bid system, behind one interface:
// the jobs waiting in the input folder, running in the workers' claim folders, delivered to the
// output folder and failed; an upload into the input folder; the files a delivered job may hand
// out. LocalBackend implements it over the folders of one installation; the server and its
// pages know nothing else of the system.
//
// The web server never runs a job: whatever the workers do (one, or many on a shared folder)
// reaches it only through what this interface reads.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/ResultsChart.h"
#include "results/ResultsListing.h"

namespace web {

// A job's processing options, as the Upload page sets them.
struct JobOptions {
    std::string month;   // MMYY, month 01 to 12
    char group = 'N';    // D by date, L by location, N none
    char cost = 'H';     // H historic, M marginal, F future, A all three
    bool rate = true;    // rate the lines as needed
};

struct WaitingJob {
    std::string name;        // the job file's name in the input folder
    std::uint64_t size = 0;  // bytes
    std::time_t since = 0;   // its last write
    JobOptions options;      // decoded from the name (month empty when the name has none)
};

// ---- The worker status file
// Each worker writes, while it runs a job, the file kWorkerStatusFile into its claim folder
// (claims/README.md: claims-HOST-PID-START/), so it is seen from every machine that sees the
// claims. One JSON object, replaced whole (fresh name, then rename) at each change of stage and
// at most every second or so while lines are counted:
//
//   {"job": "ACME_1203_DHR.TXT", "stage": "rating", "lines_done": 41000,
//    "lines_total": 100000, "updated_at": "2024-05-01T09:30:12Z"}
//
//   job          the job file's name as claimed
//   stage        one word: "claimed", "rating", "format11", "costmodel", "postprocess",
//                "workbook", "delivering" (a reader shows an unknown word as it stands)
//   lines_done   the bid's lines the stage has done; 0 where a stage counts none
//   lines_total  the bid's lines; 0 while not yet known
//   updated_at   UTC, ISO 8601 with a trailing Z: when the worker last wrote the file
//
// A reader takes a job held in a claim folder without such a file (or one naming another job)
// as running at stage "claimed" with nothing known; a file naming a job the folder no longer
// holds is stale and ignored. Unknown keys are ignored, so fields may be added.
inline constexpr const char* kWorkerStatusFile = "status.json";

struct WorkerStatus {
    std::string job, stage;
    long long linesDone = 0, linesTotal = 0;
    std::string updatedAt;   // as written: ISO 8601 UTC
};
// nullopt with why for anything but such an object (wrong types, negative counts, no job).
std::optional<WorkerStatus> ParseWorkerStatus(std::string_view json, std::string* why = nullptr);
std::string FormatWorkerStatus(const WorkerStatus& status);

struct RunningJob {
    std::string name;              // the job file's name
    std::string worker;            // its claim folder's name (host, process)
    std::string stage = "claimed";
    long long linesDone = 0, linesTotal = 0;
    std::string updatedAt;         // empty when the worker wrote no status for it
};

// One file of a delivered job in the output folder.
struct Deliverable {
    std::string file;              // its name in the output folder (no folder)
    std::string kind;              // "raw", "summary", "detail", "workbook"
    char model = 0;                // H, M, F; 0 for the raw export
    std::uint64_t size = 0;
};

struct DeliveredJob {
    results::DeliveredJob figures; // name, month, delivery time, per-model figures and notes
    JobOptions options;            // from the job record where known (month, cost models)
    std::vector<Deliverable> files;
};

struct FailedJob {
    std::string name;              // the job file's name
    std::string when;              // the log's stamp of its failure
    std::vector<std::string> log;  // the job's log lines, from its start to its failure
};

// Why an upload is refused before a byte is written.
struct UploadRefusal {
    int status = 400;              // 400 bad name or options, 409 name taken, 507 no room
    std::string why;
};

// An upload on its way into the input folder: written to a fresh hidden name there (which no
// worker takes), renamed to the job name once whole. Destroyed before Commit: the fresh file
// is removed, so nothing partial is ever left.
class PendingUpload {
public:
    virtual ~PendingUpload() = default;
    virtual int fd() const = 0;                              // the fresh file, open for writing
    virtual const std::string& jobName() const = 0;          // what it becomes
    // Closes and renames into place (never over a waiting job of the same name). false with why.
    virtual bool Commit(std::string& why) = 0;
};

// A deliverable opened for reading (no link followed).
struct OpenedFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::string contentType;
};

// Pricing: the pricing core's scenarios come here (discount grid, totals, solve to a target,
// save, compare, proposal workbook). No call yet; Pricing() gives nullptr until it exists, and
// the server answers its routes (/pricing, /api/pricing/...) with 501 meanwhile.
class PricingBackend {
public:
    virtual ~PricingBackend() = default;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Jobs in the input folder, oldest first.
    virtual std::vector<WaitingJob> Waiting() = 0;
    // Jobs held in claim folders, with the progress their workers report.
    virtual std::vector<RunningJob> Running() = 0;
    // Jobs delivered to the output folder, newest first; error says why when the folder
    // cannot be listed.
    virtual std::vector<DeliveredJob> Delivered(std::string* error = nullptr) = 0;
    // Jobs whose processing failed, newest first, at most limit.
    virtual std::vector<FailedJob> Failed(size_t limit = 50) = 0;

    // One delivered job by its base name (exact); nullopt when there is none.
    virtual std::optional<DeliveredJob> FindDelivered(const std::string& job) = 0;
    // Its groups per model (what the summary table holds) and its chart.
    virtual std::optional<std::vector<results::GroupFigures>> Groups(const std::string& job, char model,
                                                                     std::string* error) = 0;
    virtual results::JobChart Chart(const std::string& job) = 0;
    // A file of a delivered job: only one of that job's own deliverables, a regular file
    // opened without following a link. nullopt otherwise.
    virtual std::optional<OpenedFile> OpenDeliverable(const std::string& job, const std::string& file) = 0;

    // Starts an upload of fileName (a name, no folder) with options; expectedSize is the
    // Content-Length when known (0 when not). nullptr with the refusal.
    virtual std::unique_ptr<PendingUpload> BeginUpload(const std::string& fileName, const JobOptions& options,
                                                       std::uint64_t expectedSize, UploadRefusal& refusal) = 0;

    virtual PricingBackend* Pricing() { return nullptr; }
};

}  // namespace web
