#pragma once
// Post-processing: the cost tables the cost model left for a bid read in index order, each
// cost record paired with its shipment line of the rated bid, the raw export written, the
// result tables of each model filled and finished, the workbooks made and the files delivered
// into the output folder.
#include <string>

#include "costmodel/CostParts.h"
#include "rating/ReferenceTables.h"
#include "util/JobContext.h"

namespace postprocess {

// Reads the cost tables of the parts given, no others. An error writing the raw export or
// making a workbook leaves by an exception.
void PostProcessTheBid(const StageContext& context, const rating::RatingTables& tables,
                       const std::string& jobName, const costmodel::CostParts& parts);

}  // namespace postprocess
