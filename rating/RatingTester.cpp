// STUB: replaced by the Rating Tester's rating.
#include "app/BidSystem.h"
void TBidSystem::RateItClick(TesterPage&) {}
