#pragma once
// The reference tables read at start-up: the US postal index checked, the services and the
// countries held in memory for the lookups of rating and post-processing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tables/Handles.h"

struct RatingLookupIndex;   // rating/LookupIndex.h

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

namespace rating {

struct RatingTables {
    std::vector<TServiceRec> Services;
    std::vector<std::string> CountryCodes, CountryNames;
    // Indexes over Services and the country lists (rating/LookupIndex.h), built when they are
    // loaded; lists changed in place afterwards need IndexServices / IndexCountries.
    mutable std::shared_ptr<RatingLookupIndex> LookupIndex;
};

// Checks the tag of DATADIR/USpostal.cdx, or makes the index when it is missing; a failure
// reaches the log once it exists.
void CheckPostalIndex(DataHandle data, const std::string& dataDir);
// The services of DATADIR/TSServices and the countries of DATADIR/Country, in table order.
void LoadServices(DataHandle data, const std::string& dataDir, RatingTables& tables);
void LoadCountries(DataHandle data, const std::string& dataDir, RatingTables& tables);

}  // namespace rating
