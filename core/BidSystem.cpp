// Start-up and shutdown of the bid system, in their fixed order.
#include "core/BidSystem.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "claims/JobClaims.h"
#include "rating/EngineBinding.h"
#include "rating/RatingEngine.h"
#include "rating/RatingSequence.h"
#include "rating/ReferenceTables.h"
#include "tables/FreshFile.h"
#include "tables/Util.h"

namespace fs = std::filesystem;

const char* const TBidSystem::kJobsHeldHint =
    "Tessaly Bid System - no rating engine: bids wait in the input folder";

TBidSystem::TBidSystem(IShell& shell, std::string exeDir)
    : shell_(shell), exeDir_(std::move(exeDir)) {}

TBidSystem::~TBidSystem() {
    if (started_)
        FormDestroy();
    else if (Log)
        FreeLog();
}

namespace {
void createFolderChain(const std::string& dir) {
    std::error_code ec;   // a folder that cannot be created is not reported here
    fs::create_directories(dir, ec);
    tables::RemoveStaleFreshFiles(dir);   // what a killed run was writing
}
}  // namespace

void TBidSystem::FormCreate() {
    CloseRequested = false;

    RatorPath = ExeDir() + "/QeltRator.so";
    EngineFault.clear();
    RatorModule = rating::LoadRatingEngine(RatorPath, EngineFault);
    if (!RatorModule) shell_.messageBox("ERROR", EngineFault, BoxIcon::Error);
    rating::LookUpEntryPoints(RatorModule);
    RatorEntryPoints& rator = Rator();
    if (rator.StartQeltRating) RatingHandle = rator.StartQeltRating();

    DataDir = ExeDir() + "/Data/";
    if (rator.SetQeltRateDir) rator.SetQeltRateDir(DataDir.c_str());

    HistoricalModel = 15341;
    MarginalModel = 15347;
    FutureModel = 15345;

    Data = OpenData();
    if (rator.CheckIndexes) rator.CheckIndexes();
    rating::CheckPostalIndex(Data, DataDir);

    UpdatingOptions = false;
    LoadSettings(ExeDir());

    RatedDir = ExeDir() + "/TS/Rated";
    VTOutDir = ExeDir() + "/TS/VTOut";
    BidResultsDir = ExeDir() + "/TS/BidResults";
    createFolderChain(ExeDir() + "/log");
    createFolderChain(RatedDir);
    createFolderChain(VTOutDir);
    createFolderChain(BidResultsDir);
    for (const std::string* dir : {&InputDir, &OutputDir}) tables::RemoveStaleFreshFiles(*dir);

    CreateLog();

    RatedDir += "/";
    VTOutDir += "/";
    BidResultsDir += "/";

    rating::LoadServices(Data, DataDir, Tables);
    rating::LoadCountries(Data, DataDir, Tables);
    UploadPaths.clear();

    started_ = true;
    // Jobs that a stopped run of this installation (or a dead worker) left claimed go back
    // to the input folder before the first cycle.
    Claims();
    if (JobsHeld()) {
        // The window stays up for Setup and the Rating Tester; jobs wait in the input folder
        // until a start with the engine.
        Log->Flush("ERROR! No jobs are processed: " + EngineFault);
        shell_.setTrayHint(kJobsHeldHint);
        return;
    }
    shell_.setTimerEnabled(true);
}

void TBidSystem::CreateLog() {
    // The log lies below the current folder, as operators expect it.
    Log = std::make_unique<TMessLog>("log/TSBids.log", "Start Log", /*deleteOld*/ true,
                                     /*dailyFiles*/ true, /*byDayOfMonth*/ false,
                                     /*noHeader*/ false);
    SetGlobalLog(Log.get());
}

void TBidSystem::FreeLog() {
    if (GlobalLog() == Log.get()) SetGlobalLog(nullptr);
    Log.reset();   // writes "End Log" and whatever is pending
}

void TBidSystem::FormDestroy() {
    if (!started_) return;
    started_ = false;
    shell_.setTimerEnabled(false);

    UploadPaths.clear();
    Tables.CountryNames.clear();
    Tables.CountryCodes.clear();
    Tables.Services.clear();

    RatorEntryPoints& rator = Rator();
    if (rator.CloseQeltRating) rator.CloseQeltRating(RatingHandle);
    CloseData(Data);
    Data = nullptr;
    rator = RatorEntryPoints{};   // no call may reach an unloaded library
    if (RatorModule) dlclose(RatorModule);
    RatorModule = nullptr;
    claims_.reset();

    FreeLog();
}

InstallationFolders TBidSystem::Folders() const {
    return InstallationFolders{ExeDir(), DataDir, RatedDir, VTOutDir, BidResultsDir};
}

StageContext TBidSystem::StageContextOf(const JobSettings& settings, StageProgress* progress) {
    if (!Log) throw std::runtime_error("The message log is not open");
    return StageContext{settings, Folders(), *Log, Data, progress ? *progress : shell_};
}

void TBidSystem::RateItClick(TesterPage& page) {
    IShell& sh = shell();
    // The timer is off for good without the engine: say why rather than "busy".
    if (JobsHeld()) throw rating::RatingEngineUnavailable("No rating: " + EngineFault);
    if (!sh.timerEnabled()) {
        sh.messageBox("Tessaly System",
                      "System busy 'background' processing!\n\nPlease wait and retry...",
                      BoxIcon::None);
        return;
    }
    sh.setTimerEnabled(false);
    sh.setTrayImage(1);
    struct Restore {
        IShell& sh;
        ~Restore() {
            sh.setTrayImage(0);
            sh.setTimerEnabled(true);
        }
    } restore{sh};
    rating::RateTesterShipment(Data, DataDir, RatingHandle, page);
}
