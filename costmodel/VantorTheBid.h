#pragma once
// The cost model stage: the bid in the rated folder becomes the cost model's "FORMAT 11" input
// files, then the cost-model program runs on each of them.
#include <string>
#include <vector>

#include "costmodel/CostParts.h"
#include "rating/ReferenceTables.h"
#include "util/JobContext.h"

namespace costmodel {

// bidFileName: the bid's plain name in the rated folder; groupKeys and groupSums: the pick-up
// dates and their pieces when consolidation is "D". Returns the parts made and run.
CostParts VantorTheBid(const StageContext& context, const rating::RatingTables& tables,
                       const std::string& bidFileName, const std::string& consolidation,
                       const std::vector<std::string>& groupKeys,
                       const std::vector<long long>& groupSums, const std::string& costModel);

}  // namespace costmodel
