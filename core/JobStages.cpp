#include "core/JobStages.h"

#include "bid/ProcessTheBid.h"
#include "claims/JobClaims.h"
#include "core/BidSystem.h"
#include "costmodel/VantorTheBid.h"
#include "postprocess/PostProcessTheBid.h"
#include "tables/PathCase.h"
#include "util/FileProbe.h"

namespace core {

bool ProcessJob(TBidSystem& system, const std::string& jobName, costmodel::CostParts* parts,
                const JobSettings* settings, StageProgress* progress) {
    const JobSettings job = settings ? *settings : system.CurrentSettings();
    const StageContext context = system.StageContextOf(job, progress);

    // The job cycle has claimed the job, and its claims stay the same while the job runs,
    // even when the Setup page saves another input folder meanwhile. The watcher passes the
    // name upper-cased; the file keeps its own spelling.
    claim::JobClaims& claims = system.Claims(jobName);
    struct OwnClaim {
        claim::JobClaims* claims = nullptr;
        std::string name;
        ~OwnClaim() {
            if (claims) claims->Finish(name);
        }
    } ownClaim;
    if (!claims.Holds(jobName)) {
        const std::string inputPath = tables::resolvePathNoCase(job.InputDir + jobName);
        std::string error;
        if (!fileIsFree(inputPath) || claims.Claim(jobName, error) != claim::JobClaims::Outcome::Claimed) {
            context.log.FlushFmt("ERROR opening %s !", {inputPath});
            if (!error.empty()) context.log.Flush("ERROR " + error);
            return false;
        }
        ownClaim.claims = &claims;
        ownClaim.name = jobName;
    }

    bid::ProcessedBid bid;
    context.progress.stageStarted("bid processing");
    if (!bid::ProcessTheBid(context, claims, jobName, system.Tables, system.RatingHandle, bid))
        return false;
    context.progress.stageStarted("cost model");
    costmodel::CostParts made =
        costmodel::VantorTheBid(context, system.Tables, bid.plainName, bid.consolidation,
                                bid.groups.keys(), bid.groups.sums(), bid.costModel);
    if (parts) *parts = std::move(made);
    return true;
}

void PostProcessJob(TBidSystem& system, const std::string& jobName, const costmodel::CostParts& parts,
                    const JobSettings* settings, StageProgress* progress) {
    const JobSettings job = settings ? *settings : system.CurrentSettings();
    const StageContext context = system.StageContextOf(job, progress);
    context.progress.stageStarted("post-processing");
    postprocess::PostProcessTheBid(context, system.Tables, jobName, parts);
}

}  // namespace core
