// The reference tables read at start-up: the US postal index, the services, the countries.
#include "rating/ReferenceTables.h"
#include "log/MessLog.h"
#include "rating/LookupIndex.h"
#include "rating/StartupLog.h"
#include "tables/CodeBase.h"
#include "tables/PathCase.h"
#include "tables/Util.h"

namespace {

// Character fields come padded to their width; trailing blanks are never part of a value.
std::string trimRight(std::string text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    text.resize(end);
    return text;
}

void logOpenError(const std::string& path) {
    if (TMessLog* log = GlobalLog()) log->FlushFmt("ERROR opening %s !", {path});
}

}  // namespace

namespace rating {

void CheckPostalIndex(DataHandle Data, const std::string& DataDir) {
    static const TagInfo tags[] = {{"ZIP", "postal", nullptr, 0, 0},
                                   {nullptr, nullptr, nullptr, 0, 0}};
    const std::string table = DataDir + "USpostal";
    const bool exists = tables::fileExistsNoCase(table + ".cdx");
    const int rc = exists ? CheckForTag(Data, table, tags) : CreateIndex(Data, table, tags);
    // Runs before the message log exists; the line reaches it once it does.
    if (rc != 0)
        StartupLogLine("ERROR! " + std::string(exists ? "CheckForTag" : "CreateIndex") +
                               "(" + table + ".cdx) failed: " + std::to_string(rc));
}

void LoadServices(DataHandle Data, const std::string& DataDir, RatingTables& tables) {
    WritePendingStartupLines();
    std::vector<TServiceRec>& Services = tables.Services;
    Services.clear();
    const std::string path = DataDir + "TSServices";
    TableHandle t = mOpen(Data, path, "");
    if (!t) {
        logOpenError(path);
    } else {
        for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) {
            const long szone = ifetch(t, "szone");
            if (szone == 0) continue;
            TServiceRec rec;
            rec.szone = static_cast<int32_t>(szone);
            rec.ezone = static_cast<int32_t>(ifetch(t, "ezone"));
            rec.svc_abbr = trimRight(CopyLeft(fetch(t, "svc_abbr"), 5));
            rec.svc_code = static_cast<int32_t>(ifetch(t, "svc_code"));
            rec.svc_level = static_cast<int32_t>(ifetch(t, "svc_level"));
            rec.service = trimRight(CopyLeft(fetch(t, "service"), 36));
            rec.letter = tfetch(t, "letter");
            const std::string market = fetch(t, "market");
            if (!market.empty() && market[0] != ' ') rec.market = market.substr(0, 1);
            Services.push_back(std::move(rec));
        }
        d4close(t);
    }
    IndexServices(tables);
}

void LoadCountries(DataHandle Data, const std::string& DataDir, RatingTables& tables) {
    std::vector<std::string>& CountryCodes = tables.CountryCodes;
    std::vector<std::string>& CountryNames = tables.CountryNames;
    CountryCodes.clear();
    CountryNames.clear();
    const std::string path = DataDir + "Country";
    TableHandle t = mOpen(Data, path, "code");
    if (!t) {
        logOpenError(path);
    } else {
        for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) {
            CountryCodes.push_back(trimRight(fetch(t, "code")));
            CountryNames.push_back(trimRight(fetch(t, "name")));
        }
        d4close(t);
    }
    IndexCountries(tables);
}

}  // namespace rating
