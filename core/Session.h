#pragma once
// The core's API, which every front end (the window, the console of --headless and --once,
// the commands, the web server) drives. A session is one installation opened by one program:
//
//   core::Session session(shell, exeDir);     // shell: the front end's window or console
//   session.Open();                           // settings, log, engine, tables, claims
//   session.Submit(paths, options);           // bid files into the input folder as jobs
//   session.RunCycle();                       // one job cycle, on the caller's thread
//   session.Status();                         // a snapshot, from any thread
//   session.AddListener(&listener);           // events, called on the cycle's thread
//   session.DeliveredJobs();                  // the output folder's jobs and figures
//   session.Close();                          // shutdown (also by the destructor)
//
// What goes wrong at start-up is logged and shown through the shell, never thrown: Open()
// returns the texts the user was shown, and Started(), JobsHeld() and EngineFault() say how it
// ended. The job cycle runs on the thread that calls
// RunCycle (the window's, which pumps its events meanwhile); Status() may be read from any
// thread; listeners are called on the cycle's thread and post elsewhere what they need there.
#include <memory>
#include <string>
#include <vector>

#include "core/JobStatus.h"
#include "core/Shell.h"
#include "core/Upload.h"
#include "results/ResultsChart.h"
#include "results/ResultsListing.h"

class TBidSystem;

namespace core {

// The options of a bid submitted as a job: the letters of its job file name.
struct SubmitOptions {
    std::string month;         // MMYY
    char grouping = 'N';       // D (by date), L (by location), N (none)
    char costModel = 'A';      // H, M, F, or A for all three
    bool rate = true;          // rate the lines through the engine
};

class Session {
public:
    Session(IShell& shell, std::string exeDir);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The whole start-up: after it the job cycle may run (unless JobsHeld()). Returns what went
    // wrong as the message boxes of start-up said it (empty when nothing did).
    std::vector<std::string> Open();
    // Only the settings and the log: enough to submit bids and read results.
    std::vector<std::string> OpenFiles();
    void Close();

    bool Started() const;
    bool JobsHeld() const;               // started without the rating engine: no job runs
    const std::string& EngineFault() const;
    const std::string& ExeDir() const;
    std::string OutputDir() const;       // ends with '/'

    // Moves the files into the input folder as job files of the options, under the upload's
    // rules and names; what became of each file is in the report.
    UploadReport Submit(const std::vector<std::string>& paths, const SubmitOptions& options);
    // One job cycle over the input folder; false when a job found could not be processed.
    bool RunCycle();
    // Asks for the program to end after the running cycle.
    void RequestClose();

    JobStatus Status() const;
    void AddListener(JobListener* listener);
    void RemoveListener(JobListener* listener);

    // The jobs delivered to the output folder, newest first, from their summary tables.
    std::vector<results::DeliveredJob> DeliveredJobs(std::string* error = nullptr) const;
    // A delivered job's chart: each model's operating ratio by lane and product.
    results::JobChart ChartOf(const results::DeliveredJob& job) const;
    // The per-shipment detail table of a delivered job's model (base + letter + "I.dbf"),
    // empty when the job has none for it.
    std::string ShipmentDetailPath(const results::DeliveredJob& job, char model) const;

    // The service code of a service abbreviation ("GRV") for the destination the Rating Tester
    // takes ("%" + ZIP: the US, "#" + postal code: countryCode, else a Canadian postal code),
    // and its level; 0 when the tables hold no such service for that destination.
    int FindServiceCode(const std::string& abbr, const std::string& postalTo,
                        const std::string& countryCode, int& serviceLevel) const;
    // The log file written now, as an absolute path; empty while no log is open.
    std::string LogPath() const;

    // The main window's state, for the window's pages (Setup, Upload, Rating Tester).
    TBidSystem& System();

private:
    class ReportingShell;
    std::unique_ptr<ReportingShell> shell_;
    std::unique_ptr<TBidSystem> system_;
};

// The output folder an installation's settings file names (its program folder when none),
// ending with "/"; for commands that read results without opening a session.
std::string InstalledOutputDir(const std::string& exeDir);

}  // namespace core
