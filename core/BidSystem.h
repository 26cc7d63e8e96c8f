#pragma once
// TBidSystem: the main window's state shared by every stage, and the stages as its
// operations. Each operation is defined in its subsystem's folder; nothing here is Qt.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Shell.h"
#include "util/JobSettings.h"
#include "costmodel/CostParts.h"
#include "log/MessLog.h"
#include "tables/Handles.h"

struct RatingLookupIndex;   // rating/LookupIndex.h
struct UploadPage;          // app/Upload.h
struct UploadReport;
namespace claim {
class JobClaims;
}

struct TServiceRec {
    int32_t szone = 0;
    int32_t ezone = 0;
    std::string svc_abbr;     // at most 5 characters
    int32_t svc_level = 0;
    int32_t svc_code = 0;
    bool letter = false;
    std::string market;       // one character, or empty for none
    std::string service;      // at most 36 characters
};

// Texts of the Rating Tester page's controls. The rating takes them as typed, rewrites the
// ones the user sees changed (upper case, weight "1") and fills the four results.
struct TesterPage {
    std::string postalFrom, postalTo, city, countryCode, billOpt;
    std::string serviceLvl, serviceCode, weight;
    bool letter = false;
    std::string charge, addCharge, extAreaSurChg, zone;   // results
};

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
    std::vector<std::string> ExportRow, UploadPaths, CountryCodes, CountryNames;
    std::vector<TServiceRec> Services;
    // Indexes over Services and the country lists (rating/LookupIndex.h), built when they are
    // loaded; lists changed in place afterwards need rating::IndexServices / IndexCountries.
    mutable std::shared_ptr<RatingLookupIndex> LookupIndex;
    std::unique_ptr<TMessLog> Log;
    std::string RatorPath;
    // Why the rating engine could not be loaded, as its message box said; empty when loaded.
    // Without the engine start-up leaves the timer off, so no job is touched.
    std::string EngineFault;
    DataHandle Data = nullptr;            // the program-wide data handle from OpenData

    // ---- start-up and shutdown (app/BidSystem.cpp)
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

    // ---- settings (app/Settings.cpp)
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

    // ---- job cycle (app/JobCycle.cpp). Returns false when a job found could not be processed.
    bool tmrMainTimer();
    std::vector<std::string> ScanInputFolder();
    // The claims of jobs out of the current input folder (claims/); made anew when the
    // input folder changed, returning what stopped programs left claimed.
    claim::JobClaims& Claims();

    // ---- the "Process Input" page (app/Upload.cpp)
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

    // ---- rating engine binding and reference tables (rating/)
    void* LoadRatingEngine(const std::string& path);
    void LookUpEntryPoints();
    void CheckPostalIndex();
    void LoadServices();
    void LoadCountries();
    void GetLineService(const std::vector<std::string>& line, std::string& abbr,
                        std::string& svcCode, std::string& destClass, bool& letter) const;
    std::string GetZoneService(int zone, bool letter, bool wantAbbr) const;
    int FindServiceCode(const std::string& serviceCode, const std::string& destClass,
                        int& serviceLevel) const;
    std::string GetCountryName(const std::string& code) const;
    // "&Rate It" on the Rating Tester page.
    void RateItClick(TesterPage& page);

    // ---- bid processing (bid/); parts, when given: what the cost model stage made of the job.
    // settings: the job's (CurrentSettings() when none is given), also for the stages after.
    bool ProcessTheBid(const std::string& jobName, costmodel::CostParts* parts = nullptr,
                       const JobSettings* settings = nullptr);
    void RateLine(std::vector<std::string>& fields);

    // ---- cost model stage (costmodel/): the parts it made and ran
    costmodel::CostParts VantorTheBid(const std::string& bidFileName, const std::string& consolidation,
                      const std::vector<std::string>& groupKeys,
                      const std::vector<long long>& groupSums, const std::string& costModel,
                      const JobSettings* settings = nullptr);

    // ---- post-processing (postprocess/): reads the cost tables of the parts given, no others
    void PostProcessTheBid(const std::string& jobName, const costmodel::CostParts& parts,
                           const JobSettings* settings = nullptr);

    // ---- results workbook (workbook/)
    void WriteResultWorkbook(const std::string& groupTablePath, const std::string& templatePath);

private:
    IShell& shell_;
    std::string exeDir_;
    bool started_ = false;
    bool jobRunning_ = false;   // set by the job cycle while a job's stages run
    friend class JobRunningScope;
    std::unique_ptr<claim::JobClaims> claims_;
};

// Destination class of a country code: "D" for "CA", "S" for "US", "I" otherwise.
std::string DestinationClass(const std::string& countryCode);
