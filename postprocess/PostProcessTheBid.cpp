// Post-processing. Until it reads the cost tables, it only writes its first and last lines.
#include "app/BidSystem.h"

void TBidSystem::PostProcessTheBid(const std::string& jobName) {
    Log->Add("Bid Processed.  Starting the Post Process...");
    Log->Add("Post Process Complete");
}
