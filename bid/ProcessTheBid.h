#pragma once
// Bid processing: a claimed job file read once, its pick-ups totalled per date when asked, its
// lines rated into a rated copy when asked, and the rated copy (or the bid) put into the rated
// folder under its plain name, where the cost model stage takes it.
#include <cstdint>
#include <string>

#include "bid/PickupGroups.h"
#include "claims/JobClaims.h"
#include "rating/ReferenceTables.h"
#include "util/JobContext.h"

namespace bid {

// What bid processing hands the cost model stage.
struct ProcessedBid {
    std::string plainName;                 // the bid's name in the rated folder
    std::string consolidation, costModel;  // the job's option letters
    PickupGroups groups;                   // pick-up dates and their pieces, when grouping
};

// The job must be held by claims. false when it could not be processed: a writer still held
// it (it goes back to the input folder and its claim ends) or it could not be put into the
// rated folder.
bool ProcessTheBid(const StageContext& context, claim::JobClaims& claims,
                   const std::string& jobName, const rating::RatingTables& tables,
                   int32_t ratingHandle, ProcessedBid& out);

}  // namespace bid
