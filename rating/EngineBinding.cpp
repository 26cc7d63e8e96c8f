// Loading the rating engine library and looking up its entry points.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "rating/EngineBinding.h"
#include "log/MessLog.h"
#include "rating/RatingEngine.h"
#include "rating/StartupLog.h"

RatorEntryPoints& Rator() {
    static RatorEntryPoints table;
    return table;
}

namespace rating {
namespace {
std::mutex pendingLock;
std::vector<std::string>& pendingLines() {
    static std::vector<std::string> lines;
    return lines;
}
}  // namespace

void StartupLogLine(const std::string& text) {
    if (TMessLog* log = GlobalLog()) {
        WritePendingStartupLines();
        log->Flush(text);
        return;
    }
    std::lock_guard<std::mutex> guard(pendingLock);
    pendingLines().push_back(text);
}

void WritePendingStartupLines() {
    TMessLog* log = GlobalLog();
    if (!log) return;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        lines.swap(pendingLines());
    }
    if (lines.empty()) return;
    for (const auto& line : lines) log->Add(line);
    log->Flush();
}
}  // namespace rating

namespace rating {

void* LoadRatingEngine(const std::string& path, std::string& fault) {
    dlerror();
    errno = 0;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) {
        fault.clear();
        return module;
    }
    const int code = errno;
    const char* detail = dlerror();
    std::string why = detail ? detail : "";

    // "Not found" is about the library file itself; a missing dependency of it is another error.
    struct stat st;
    const bool absent = stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    const std::string text = absent ? "Cannot find " + path + " in Rating Engine DLL"
                                    : "Unknown error " + std::to_string(code) + "; Loading " +
                                          path + " from Rating Engine DLL";
    fault = text;
    StartupLogLine("ERROR! " + text + (why.empty() ? "" : ": " + why));
    return nullptr;
}

void LookUpEntryPoints(void* module) {
    RatorEntryPoints& r = Rator();
    r = RatorEntryPoints{};
    if (!module) return;
    // In the engine's table order; a name the library does not export stays missing.
#define TSBIDS_LOOK_UP(slot, name) \
    r.slot = reinterpret_cast<decltype(r.slot)>(dlsym(module, name))
    TSBIDS_LOOK_UP(StartQeltRating, "StartQeltRating");
    TSBIDS_LOOK_UP(CloseQeltRating, "CloseQeltRating");
    TSBIDS_LOOK_UP(NewSource, "NewSource");
    TSBIDS_LOOK_UP(SetSingleRateOn, "SetSingleRateOn");
    TSBIDS_LOOK_UP(NewShipment, "NewShipment");
    TSBIDS_LOOK_UP(SetShipPkgDetails, "SetShipPkgDetails");
    TSBIDS_LOOK_UP(SetShipPakDetails, "SetShipPakDetails");
    TSBIDS_LOOK_UP(SetShipENVDetails, "SetShipENVDetails");
    TSBIDS_LOOK_UP(AddPackage, "AddPackage");
    TSBIDS_LOOK_UP(ClearPackages, "ClearPackages");
    TSBIDS_LOOK_UP(Calculate, "Calculate");
    TSBIDS_LOOK_UP(GetShipmentCharges, "GetShipmentCharges");
    TSBIDS_LOOK_UP(GetShipmentZone, "GetShipmentZone");
    TSBIDS_LOOK_UP(GetCdnProv, "GetCdnProv");
    TSBIDS_LOOK_UP(GetUSState, "GetUSState");
    TSBIDS_LOOK_UP(GetCdnCity, "GetCdnCity");
    TSBIDS_LOOK_UP(GetUSCity, "GetUSCity");
    TSBIDS_LOOK_UP(SetQeltRateDir, "SetQeltRateDir");
    TSBIDS_LOOK_UP(CheckIndexes, "CheckIndexes");
    TSBIDS_LOOK_UP(EasyZone, "EasyZone");
#undef TSBIDS_LOOK_UP
}

}  // namespace rating
