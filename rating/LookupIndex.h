#pragma once
// Indexes over the services list and the country lists that give the same answers as a scan
// from the first element (the first match in table order decides). LoadServices and
// LoadCountries build them; a list whose storage or size changed since is scanned instead.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rating/ReferenceTables.h"

struct RatingLookupIndex {
    // Services: first element per zone (kNone when none), for any letter flag and per flag.
    static constexpr int32_t kNone = -1;
    const TServiceRec* servicesData = nullptr;
    size_t servicesSize = 0;
    bool servicesIndexed = false;
    bool zonesIndexed = false;            // false when the zone span is too wide for tables
    long long zoneBase = 0;
    std::vector<int32_t> anyZone, letterZone, packageZone;
    std::unordered_map<uint64_t, int32_t> serviceCodes;   // FindServiceCode key -> element

    // Countries: upper-cased code -> first position.
    const std::string* codesData = nullptr;
    size_t codesSize = 0;
    const std::string* namesData = nullptr;
    size_t namesSize = 0;
    bool countriesIndexed = false;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> countries;
};

namespace rating {
// (Re)builds the indexes from the lists as they are now.
void IndexServices(const RatingTables& tables);
void IndexCountries(const RatingTables& tables);
// The country name without a copy; an empty text when the code is not held.
const std::string& CountryNameOf(const RatingTables& tables, std::string_view code);
// The line's service as GetLineService finds it: the first element covering the zone of the
// zone column, whatever its letter flag (a text that is not a whole number within int is
// zone 0); nullptr when none.
const TServiceRec* ServiceForZoneColumn(const RatingTables& tables, std::string_view zone);
// DestinationClass as its letter, for a country code that is not a string.
char DestinationClassOf(std::string_view countryCode);
}  // namespace rating
