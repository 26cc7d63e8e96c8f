#pragma once
// Bid processing: a claimed job file read once, its pick-ups totalled per date when asked, its
// lines rated into a rated copy when asked, and the rated copy (or the bid) put into the rated
// folder under its plain name, where the cost model stage takes it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bid/PickupGroups.h"
#include "claims/JobClaims.h"
#include "rating/ReferenceTables.h"
#include "util/JobContext.h"

namespace bid {

// How the lines of a rated bid came by their charge. Line numbers are the file's, the header
// being line 1.
struct LineCounts {
    static constexpr size_t kFirstLines = 5;   // line numbers kept of the lines not rated
    bool counted = false;        // the bid was read here (grouping or rating asked)
    bool rated = false;          // rating was asked
    long long read = 0;          // lines read after the header
    long long priced = 0;        // charge from the engine
    long long chargedInBid = 0;  // the charge column came filled
    long long notRated = 0;      // no charge: the engine could not rate them
    std::vector<std::pair<long long, std::string>> firstNotRated;   // line and why, first few
    std::vector<std::pair<std::string, long long>> notRatedBy;      // why and how many, first seen first
    long long endedAtLine = 0;   // the pass ended by an exception at this line; 0: it went through
    std::string endedBecause;

    void noteNotRated(long long line, const std::string& why);
};

// "Rated: 1800 priced, 0 charged in the bid, 200 not rated (service GRX unknown: lines 11, 21, ...)"
std::string RatedSummary(const LineCounts& counts);

// What bid processing hands the cost model stage.
struct ProcessedBid {
    std::string plainName;                 // the bid's name in the rated folder
    std::string consolidation, costModel;  // the job's option letters
    PickupGroups groups;                   // pick-up dates and their pieces, when grouping
    LineCounts counts;
};

// The job must be held by claims. false when it could not be processed: a writer still held
// it (it goes back to the input folder and its claim ends) or it could not be put into the
// rated folder.
bool ProcessTheBid(const StageContext& context, claim::JobClaims& claims,
                   const std::string& jobName, const rating::RatingTables& tables,
                   int32_t ratingHandle, ProcessedBid& out);

}  // namespace bid
