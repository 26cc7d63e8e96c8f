// STUB: replaced by the reference tables.
#include "app/BidSystem.h"

std::string DestinationClass(const std::string& c) { return c == "CA" ? "D" : c == "US" ? "S" : "I"; }
void TBidSystem::CheckPostalIndex() {}
void TBidSystem::LoadServices() {}
void TBidSystem::LoadCountries() {}
void TBidSystem::GetLineService(const std::vector<std::string>&, std::string&, std::string&,
                                std::string&, bool&) const {}
std::string TBidSystem::GetZoneService(int, bool, bool) const { return {}; }
int TBidSystem::FindServiceCode(const std::string&, const std::string&, int&) const { return 0; }
std::string TBidSystem::GetCountryName(const std::string&) const { return {}; }
