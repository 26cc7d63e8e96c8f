// STUB: replaced by the rating engine binding.
#include "app/BidSystem.h"
#include "rating/RatingEngine.h"

RatorEntryPoints& Rator() { static RatorEntryPoints table; return table; }
void* TBidSystem::LoadRatingEngine(const std::string&) { return nullptr; }
void TBidSystem::LookUpEntryPoints() {}
