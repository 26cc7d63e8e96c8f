#pragma once
// Lookups over the services list and the country lists, each the answer of a scan from the
// first element (the first match in table order decides).
#include <string>
#include <vector>

#include "rating/ReferenceTables.h"

namespace rating {

// The service, its code and the destination class of a bid line, and whether it is a letter.
void GetLineService(const RatingTables& tables, const std::vector<std::string>& line,
                    std::string& abbr, std::string& svcCode, std::string& destClass, bool& letter);
// The abbreviation (wantAbbr) or name of the first service covering the zone.
std::string GetZoneService(const RatingTables& tables, int zone, bool letter, bool wantAbbr);
// The service code of an abbreviation for a destination class, and its level; 0 when none.
int FindServiceCode(const RatingTables& tables, const std::string& serviceCode,
                    const std::string& destClass, int& serviceLevel);
std::string GetCountryName(const RatingTables& tables, const std::string& code);

}  // namespace rating

// Destination class of a country code: "D" for "CA", "S" for "US", "I" otherwise.
std::string DestinationClass(const std::string& countryCode);
