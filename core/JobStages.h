#pragma once
// The stages of one job chained as the job cycle runs them: bid processing hands what it made
// to the cost model stage, whose parts post-processing reads. Each call hands the stages the
// job's settings, the installation's folders, the log, the rating engine and the tables.
#include <string>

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
bool ProcessJob(TBidSystem& system, const std::string& jobName, costmodel::CostParts* parts = nullptr,
                const JobSettings* settings = nullptr, StageProgress* progress = nullptr);

// Post-processing of the parts the cost model stage ran, and the delivery of the results.
void PostProcessJob(TBidSystem& system, const std::string& jobName, const costmodel::CostParts& parts,
                    const JobSettings* settings = nullptr, StageProgress* progress = nullptr);

}  // namespace core
