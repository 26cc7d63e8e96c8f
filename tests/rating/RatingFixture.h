#pragma once
// Rating set up without the rest of start-up: a temporary program folder with its Data folder
// and log, the table layer opened, and an engine library loaded from a path (the recording
// library of this folder, the real one, or none).
#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rating/EngineBinding.h"
#include "log/MessLog.h"
#include "rating/LookupIndex.h"
#include "rating/RatingEngine.h"
#include "rating/ReferenceTables.h"
#include "support/TestHome.h"
#include "tables/Table.h"
#include "tables/Util.h"

namespace ratingtest {

// One services record, fields in TServiceRec's order of meaning.
inline TServiceRec svc(int szone, int ezone, std::string abbr, int code, int level, std::string name,
                bool letter, std::string market) {
    TServiceRec r;
    r.szone = szone;
    r.ezone = ezone;
    r.svc_abbr = std::move(abbr);
    r.svc_code = code;
    r.svc_level = level;
    r.service = std::move(name);
    r.letter = letter;
    r.market = std::move(market);
    return r;
}


// The control functions of the recording library, reached through its own handle.
class Recorder {
public:
    explicit Recorder(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW)) {
        if (!handle_) return;
        calls_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "RecorderCalls"));
        reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "RecorderReset"));
        configure_ = reinterpret_cast<void (*)(int32_t, int32_t, double, double, int32_t)>(
            dlsym(handle_, "RecorderConfigure"));
        reset_();
    }
    ~Recorder() {
        if (handle_) dlclose(handle_);
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(calls_());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void reset() { reset_(); }
    void configure(int32_t calculate, int32_t zone, double charge, double additional,
                   int32_t extArea) {
        configure_(calculate, zone, charge, additional, extArea);
    }

private:
    void* handle_ = nullptr;
    const char* (*calls_)() = nullptr;
    void (*reset_)() = nullptr;
    void (*configure_)(int32_t, int32_t, double, double, int32_t) = nullptr;
};

// A small dBASE table written through the table layer.
inline void writeTable(const std::string& path, const std::vector<tables::FieldDef>& fields,
                       const std::vector<std::vector<std::string>>& rows) {
    ASSERT_TRUE(tables::Table::create(path, fields)) << path;
    auto t = tables::Table::open(path);
    ASSERT_TRUE(t) << path;
    for (const auto& row : rows) {
        ASSERT_EQ(t->appendStart(), 0);
        for (size_t i = 0; i < row.size() && i < fields.size(); ++i)
            ASSERT_EQ(t->field(static_cast<int>(i))->assign(row[i]), 0) << row[i];
        ASSERT_EQ(t->append(), 0);
    }
    ASSERT_EQ(t->flush(), 0);
}

// What start-up keeps of the rating engine and the reference tables.
struct RatingState {
    std::string DataDir, RatorPath, EngineFault;
    DataHandle Data = nullptr;
    void* RatorModule = nullptr;
    int32_t RatingHandle = 0;
    rating::RatingTables Tables;
};

class RatingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home.path("Data"));
        system = std::make_unique<RatingState>();
        system->DataDir = home.path("Data/");
        system->Data = OpenData();
        log = std::make_unique<TMessLog>("log/TSBids.log", "Start Log", true, true, false, false);
        SetGlobalLog(log.get());
    }
    void TearDown() override {
        Rator() = RatorEntryPoints{};
        if (system->RatorModule) dlclose(system->RatorModule);
        system->RatorModule = nullptr;
        CloseData(system->Data);
        system.reset();
        SetGlobalLog(nullptr);
        log.reset();
    }

    // Loads the engine as start-up does; false when the library could not be loaded.
    bool loadEngine(const std::string& path) {
        system->RatorPath = path;
        system->RatorModule = rating::LoadRatingEngine(path, system->EngineFault);
        rating::LookUpEntryPoints(system->RatorModule);
        if (Rator().StartQeltRating) system->RatingHandle = Rator().StartQeltRating();
        if (Rator().SetQeltRateDir) Rator().SetQeltRateDir(system->DataDir.c_str());
        return system->RatorModule != nullptr;
    }

    std::vector<std::string> logTexts() {
        log->Flush();
        return home.logTexts();
    }

    testsupport::TestHome home;
    std::unique_ptr<RatingState> system;
    std::unique_ptr<TMessLog> log;
};

}  // namespace ratingtest
