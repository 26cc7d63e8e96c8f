// The cost model stage. Until it writes the cost model's input, it only announces itself.
#include "app/BidSystem.h"

void TBidSystem::VantorTheBid(const std::string& bidFileName, const std::string& consolidation,
                              const std::vector<std::string>& groupKeys,
                              const std::vector<long long>& groupSums,
                              const std::string& costModel) {
    Log->Add("Starting VantorTheBid");
    shell().setStatus("");
}
