/*
 * Runs the stages of one job, which the job cycle calls in turn: ProcessJob takes a claim when
 * none is held and runs bid processing and then the cost model stage, handing back the cost parts
 * and the line counts. PostProcessJob runs post-processing on those parts. WriteJobRecord then
 * sums up the counts and the model summaries this job wrote into a record beside the deliverables.
 * Each call builds its stage context from a copy of the job's settings, and a claim taken inside
 * ProcessJob lasts only for that call.
 */
#include "core/JobStages.h"

#include "bid/ProcessTheBid.h"
#include "claims/JobClaims.h"
#include "core/BidSystem.h"
#include "costmodel/VantorTheBid.h"
#include "postprocess/PostProcessTheBid.h"
#include <sys/stat.h>

#include <ctime>

#include "claims/ClaimOwner.h"
#include "results/JobRecord.h"
#include "results/ResultsListing.h"
#include "tables/PathCase.h"
#include "util/FileProbe.h"
#include "util/JobNames.h"

namespace core {

bool ProcessJob(TBidSystem& system, const std::string& jobName, costmodel::CostParts* parts,
                const JobSettings* settings, StageProgress* progress, bid::LineCounts* counts) {
    // The stages see this copy, or the settings read now when the caller gives none.
    const JobSettings job = settings ? *settings : system.CurrentSettings();
    const StageContext context = system.StageContextOf(job, progress);

    // The job cycle has claimed the job, and its claims stay the same while the job runs,
    // even when the Setup page saves another input folder meanwhile. The watcher passes the
    // name upper-cased; the file keeps its own spelling.
    claim::JobClaims& claims = system.Claims(jobName);
    // Gives up a claim taken here on every return of this call, a failure included. It stays unset
    // when the job was already held, since that claim belongs to the caller.
    struct OwnClaim {
        claim::JobClaims* claims = nullptr;
        std::string name;
        ~OwnClaim() {
            if (claims) claims->Finish(name);
        }
    } ownClaim;
    if (!claims.Holds(jobName)) {
        // The name may arrive upper-cased while the file keeps its own spelling, so the path is
        // looked up ignoring case.
        const std::string inputPath = tables::resolvePathNoCase(job.InputDir + jobName);
        std::string error;
        // Fails when the file is still busy or the claim is refused. A busy file leaves error
        // empty, so only the ERROR opening line is logged.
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
    const bool processed = bid::ProcessTheBid(context, claims, jobName, system.Tables, system.RatingHandle, bid);
    // Counts are handed back before the result is checked, so a caller learns how far the lines
    // went even when bid processing fails.
    if (counts) *counts = bid.counts;
    if (!processed) return false;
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

bool WriteJobRecord(TBidSystem& system, const std::string& jobName, const JobSettings& settings,
                    const costmodel::CostParts& parts, const bid::LineCounts& counts, long long claimedAt) {
    TMessLog& log = *system.Log;
    results::JobRecord r;
    r.jobFile = jobName;
    std::string plainName;
    JobMonthAndPlainName(jobName, r.month, plainName);
    bool rate = false;
    JobOptions(jobName, r.grouping, r.costModel, rate);
    r.rated = rate;
    // Drops only the last extension: a plain name "ACME.BID.TXT" gives the base "ACME.BID", and a
    // name without a dot stays whole.
    const size_t dot = plainName.rfind('.');
    const std::string base = dot == std::string::npos ? plainName : plainName.substr(0, dot);
    r.shipments = parts.records;
    r.notShipments = parts.notShipments;
    r.firstNotShipments = parts.firstNotShipments;
    // Without counts from bid processing, the lines read are rebuilt from the cost parts: 120
    // shipments and 3 other lines give 123.
    r.linesRead = counts.counted ? counts.read : parts.records + parts.notShipments;
    // The rating figures keep the record's defaults unless bid processing rated lines.
    if (counts.rated) {
        r.priced = counts.priced;
        r.chargedInBid = counts.chargedInBid;
        r.notRated = counts.notRated;
        r.firstNotRated = counts.firstNotRated;
        r.notRatedBy = counts.notRatedBy;
    }
    r.ratingEndedAtLine = counts.endedAtLine;
    r.ratingEndedBecause = counts.endedBecause;
    r.costModelComplete = parts.AllRan();
    const std::string& out = settings.OutputDir;
    // The summary of each model is the base plus its letter: output folder "/out/", base "ACME"
    // and 'H' give "/out/ACMEH.dbf".
    for (char letter : {'H', 'M', 'F'}) {
        const std::string summary = out + base + letter + ".dbf";
        struct stat st {};
        // A summary modified before the claim time was left by an earlier run, so that model is
        // not recorded.
        if (::stat(summary.c_str(), &st) != 0 || st.st_mtime < claimedAt) continue;   // not this job's
        std::string month;
        const results::ModelFigures f = results::ReadModelFigures(letter, summary, month);
        results::ModelRecord m;
        m.model = letter;
        // Lists only those of the model's three deliverables that exist, by file name without the
        // folder.
        for (const std::string& suffix : {std::string(1, letter) + ".dbf", std::string(1, letter) + "I.dbf",
                                          std::string(1, letter) + "R1.xls"})
            if (::stat((out + base + suffix).c_str(), &st) == 0) m.files.push_back(base + suffix);
        m.volume = f.volume;
        m.revenue = f.revenue;
        m.expense = f.expense;
        m.profit = f.profit;
        // The operating ratio is taken only when the revenue is not zero, so a model without
        // revenue keeps the default.
        if (f.revenue != 0) m.opRatio = f.opRatio;
        m.chargedRevenue = f.revenue;   // lines without a charge carry a revenue of 0
        r.models.push_back(std::move(m));
    }
    r.claimedAt = results::IsoUtc(claimedAt);
    r.deliveredAt = results::IsoUtc(static_cast<long long>(std::time(nullptr)));
    const claim::ClaimOwner self = claim::ClaimOwner::Self(system.ExeDir());
    r.installation = system.ExeDir();
    r.host = self.host;
    r.machineId = self.machineId;
    std::string why;
    // The record's path is built from the same output folder and base as the summaries above.
    if (!results::WriteJobRecord(results::JobRecordPath(out, base), r, why)) {
        log.Flush("ERROR job record: " + why);
        return false;
    }
    log.FlushFmt("Job record written: %s", {results::JobRecordPath(out, base)});
    return true;
}

}  // namespace core
