// STUB: replaced by shipment line rating.
#include "app/BidSystem.h"
void TBidSystem::RateLine(std::vector<std::string>&) {}
