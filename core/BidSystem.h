#pragma once
// TBidSystem: the main window's state (settings, folders, the rating engine, the reference
// tables, the log) with its start-up and shutdown, the Setup and Upload pages' operations and
// the job cycle, which chains the stages of bid/, costmodel/ and postprocess/. The stages are
// functions of their own folders; this class hands them what one call needs. Nothing here is
// Qt: the window reaches it through core/Session.h and the shell of core/Shell.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/JobStatus.h"
#include "core/Shell.h"
#include "log/MessLog.h"
#include "rating/ReferenceTables.h"
#include "rating/RatingTester.h"
#include "tables/Handles.h"
#include "util/JobContext.h"
#include "util/JobSettings.h"

struct UploadPage;          // core/Upload.h
struct UploadReport;
namespace claim {
class JobClaims;
class JobRun;
}

// Texts of the Setup page's boxes, as typed.
struct SetupTexts {
    std::string inputDir, outputDir, vtMax, historical, marginal, future;
};

class TBidSystem {
public:
    TBidSystem(IShell& shell, std::string exeDir);
    ~TBidSystem();
    TBidSystem(const TBidSystem&) = delete;
    TBidSystem& operator=(const TBidSystem&) = delete;

    IShell& shell() { return shell_; }
    const std::string& ExeDir() const { return exeDir_; }   // no trailing '/'

    // ---- main window state
    int HistoricalModel = 15341;
    int MarginalModel = 15347;
    int FutureModel = 15345;
    void* RatorModule = nullptr;          // dlopen handle
    int32_t RatingHandle = 0;
    std::string InputDir, OutputDir;      // end with '/' when not empty
    int VantorMaxInput = 80000;
    std::string DataDir, RatedDir, VTOutDir, BidResultsDir;   // end with '/'
    bool CloseRequested = false;
    bool UpdatingOptions = false;
    std::vector<std::string> UploadPaths;
    // The services and countries read at start-up, with their lookup indexes.
    rating::RatingTables Tables;
    std::unique_ptr<TMessLog> Log;
    std::string RatorPath;
    // Why the rating engine could not be loaded, as its message box said; empty when loaded.
    // Without the engine start-up leaves the timer off, so no job is touched.
    std::string EngineFault;
    DataHandle Data = nullptr;            // the program-wide data handle from OpenData

    // The folders the stages work in, as start-up laid them out.
    InstallationFolders Folders() const;
    // What one call of a stage is handed: the job's settings, the folders, the log, the data
    // handle and the progress (the shell when none is given).
    StageContext StageContextOf(const JobSettings& settings, StageProgress* progress = nullptr);

    // ---- start-up and shutdown (core/BidSystem.cpp)
    void FormCreate();
    void FormDestroy();
    bool Started() const { return started_; }
    // Started, but no job cycle may run: the rating engine is missing (EngineFault).
    bool JobsHeld() const { return !EngineFault.empty(); }
    static const char* const kJobsHeldHint;   // the tray hint while jobs are held
    // The message log of start-up (step 13) and shutdown (last step); also used alone by
    // command-line work that needs the settings and the log but not the rating engine.
    void CreateLog();
    void FreeLog();

    // ---- settings (core/Settings.cpp)
    void LoadSettings(const std::string& folder);
    // Takes the Setup page's texts into the fields and writes the settings file;
    // false with the "Unable to write to %s" text in error when it could not be written.
    // notice: what the Setup page tells the user besides (a job running keeps its settings).
    bool SaveSettings(const SetupTexts& texts, std::string& error, std::string& notice);
    bool SaveSettings(const SetupTexts& texts, std::string& error);
    // The settings as they stand, the cost-model program's read from the settings file: what
    // a job starting now runs with.
    JobSettings CurrentSettings() const;
    bool JobRunning() const { return jobRunning_; }

    // ---- job cycle (core/JobCycle.cpp). Returns false when a job found could not be processed.
    bool tmrMainTimer();
    std::vector<std::string> ScanInputFolder();
    // The claims of jobs out of the current input folder (claims/); made anew when the
    // input folder changed, returning what stopped programs left claimed.
    claim::JobClaims& Claims();
    // The claims that hold the job, else those of the current input folder.
    claim::JobClaims& Claims(const std::string& jobName);
    // How the job cycle stands, and who is told of it (any thread may read the snapshot).
    core::StatusBoard Status;

    // ---- the "Process Input" page (core/Upload.cpp)
    std::string UploadDialogFolder() const;   // where "&Browse" starts
    // Lists the files chosen in the dialog, each with the current options.
    void LoadClick(UploadPage& page, const std::vector<std::string>& chosen);
    // Shows the selected entries' options: showOptions copies the page's option fields into
    // the controls, while UpdatingOptions keeps their change events from writing them back.
    void UploadFileClick(UploadPage& page,
                         const std::function<void(const UploadPage&)>& showOptions);
    // Gives every selected entry the options of the controls.
    void RateFileClick(UploadPage& page);
    void ClearClick(UploadPage& page);
    // Moves the listed files with complete options into the input folder as job files.
    UploadReport UploadClick(UploadPage& page);

    // "&Rate It" on the Rating Tester page: the shipment rated through the engine while the
    // timer is held, or "System busy" while a job cycle runs.
    void RateItClick(TesterPage& page);

private:
    // One job of the cycle: run when claimed and not superseded, its results delivered under
    // its turn; false when it could not be processed.
    bool runJob(claim::JobRun& run, const std::string& name, bool claimed,
                const std::string& scannedFolder, StageProgress& progress);

    IShell& shell_;
    std::string exeDir_;
    bool started_ = false;
    bool jobRunning_ = false;   // set by the job cycle while a job's stages run
    friend class JobRunningScope;
    std::unique_ptr<claim::JobClaims> claims_;
};
