#pragma once
// The stages of one job chained as the job cycle runs them: bid processing hands what it made
// to the cost model stage, whose parts post-processing reads. Each call hands the stages the
// job's settings, the installation's folders, the log, the rating engine and the tables.
#include <string>

#include "bid/ProcessTheBid.h"
#include "costmodel/CostParts.h"
#include "util/JobSettings.h"
#include "util/Progress.h"

class TBidSystem;

namespace core {

// Bid processing, then the cost model stage. A job the cycle has not claimed is claimed for
// the call (from the job's input folder) and given up at its end. parts: what the cost model
// stage made and ran; settings: the job's (the current settings when none are given);
// progress: where the stages report (the shell when none is given). false when bid
// processing could not take the job.
// counts: how bid processing found the lines.
bool ProcessJob(TBidSystem& system, const std::string& jobName, costmodel::CostParts* parts = nullptr,
                const JobSettings* settings = nullptr, StageProgress* progress = nullptr,
                bid::LineCounts* counts = nullptr);

// Writes the job record beside the deliverables of a delivered job (under the delivery turn).
// false, with an ERROR line in the log, when it could not be written.
bool WriteJobRecord(TBidSystem& system, const std::string& jobName, const JobSettings& settings,
                    const costmodel::CostParts& parts, const bid::LineCounts& counts, long long claimedAt);

// Post-processing of the parts the cost model stage ran, and the delivery of the results.
void PostProcessJob(TBidSystem& system, const std::string& jobName, const costmodel::CostParts& parts,
                    const JobSettings* settings = nullptr, StageProgress* progress = nullptr);

}  // namespace core
