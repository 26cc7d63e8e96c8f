#pragma once
// An installation started as far as the stages need it, without the core: the data handle,
// the folders of start-up, the message log and the reference tables (and the rating engine
// when a test loads one). Its fields carry the names of the settings they stand for; a stage
// is called with context(), which takes the settings as the fields hold them then.
#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/MessLog.h"
#include "rating/EngineBinding.h"
#include "rating/Lookups.h"
#include "rating/RatingEngine.h"
#include "rating/ReferenceTables.h"
#include "tables/Util.h"
#include "support/RecordingProgress.h"
#include "util/JobContext.h"

namespace testsupport {

class StageSetup {
public:
    explicit StageSetup(std::string exeDir) : exeDir_(std::move(exeDir)) {}
    ~StageSetup() { Stop(); }
    StageSetup(const StageSetup&) = delete;
    StageSetup& operator=(const StageSetup&) = delete;

    // The start-up steps the stages rely on, in start-up's order; engine: the library to load
    // (none when empty).
    void Start(const std::string& engine = std::string()) {
        if (!engine.empty()) {
            RatorModule = rating::LoadRatingEngine(engine, EngineFault);
            rating::LookUpEntryPoints(RatorModule);
            if (Rator().StartQeltRating) RatingHandle = Rator().StartQeltRating();
        }
        DataDir = exeDir_ + "/Data/";
        if (Rator().SetQeltRateDir) Rator().SetQeltRateDir(DataDir.c_str());
        Data = OpenData();
        if (Rator().CheckIndexes) Rator().CheckIndexes();
        rating::CheckPostalIndex(Data, DataDir);
        InputDir = OutputDir = exeDir_ + "/";
        RatedDir = exeDir_ + "/TS/Rated/";
        VTOutDir = exeDir_ + "/TS/VTOut/";
        BidResultsDir = exeDir_ + "/TS/BidResults/";
        for (const std::string& dir : {exeDir_ + "/log", RatedDir, VTOutDir, BidResultsDir})
            std::filesystem::create_directories(dir);
        Log = std::make_unique<TMessLog>("log/TSBids.log", "Start Log", true, true, false, false);
        SetGlobalLog(Log.get());
        rating::LoadServices(Data, DataDir, Tables);
        rating::LoadCountries(Data, DataDir, Tables);
        started_ = true;
    }
    void Stop() {
        if (!started_) return;
        started_ = false;
        context_.reset();
        if (Rator().CloseQeltRating) Rator().CloseQeltRating(RatingHandle);
        CloseData(Data);
        Data = nullptr;
        Rator() = RatorEntryPoints{};
        if (RatorModule) dlclose(RatorModule);
        RatorModule = nullptr;
        if (GlobalLog() == Log.get()) SetGlobalLog(nullptr);
        Log.reset();
    }

    // The settings a job starting now would run with.
    JobSettings CurrentSettings() const {
        JobSettings s;
        s.InputDir = InputDir;
        s.OutputDir = OutputDir;
        s.VantorMaxInput = VantorMaxInput;
        s.HistoricalModel = HistoricalModel;
        s.MarginalModel = MarginalModel;
        s.FutureModel = FutureModel;
        s.CostModel = costmodel::CostModelSettings::Load(exeDir_, s.CostModelWarning);
        return s;
    }
    InstallationFolders Folders() const {
        return InstallationFolders{exeDir_, DataDir, RatedDir, VTOutDir, BidResultsDir};
    }
    // One stage call's context, with the settings as they stand (or those given).
    const StageContext& context(const JobSettings* settings = nullptr) {
        settings_ = settings ? *settings : CurrentSettings();
        context_.emplace(StageContext{settings_, Folders(), *Log, Data, progress});
        return *context_;
    }
    std::string GetZoneService(int zone, bool letter, bool wantAbbr) const {
        return rating::GetZoneService(Tables, zone, letter, wantAbbr);
    }
    const std::string& ExeDir() const { return exeDir_; }

    std::string InputDir, OutputDir, DataDir, RatedDir, VTOutDir, BidResultsDir;
    int VantorMaxInput = 80000;
    int HistoricalModel = 15341, MarginalModel = 15347, FutureModel = 15345;
    DataHandle Data = nullptr;
    std::unique_ptr<TMessLog> Log;
    rating::RatingTables Tables;
    void* RatorModule = nullptr;
    int32_t RatingHandle = 0;
    std::string EngineFault;
    RecordingProgress progress;

private:
    std::string exeDir_;
    bool started_ = false;
    JobSettings settings_;
    std::optional<StageContext> context_;
};

}  // namespace testsupport
