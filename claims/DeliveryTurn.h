#pragma once
// The turn of one job to build and deliver the results of its base name into the output
// folder, which several workers may share. A lock file made with O_EXCL in the delivery
// folder of the claims (".BASE.tsbids-delivering"), which every worker taking jobs from the
// input folder sees, keeps two workers from delivering under one name at
// once. It names its holder and its time stamp is kept fresh while held; a lock whose holder
// is gone (judged on this machine) or older than the lease (by the file server's clock) is
// broken. A lock is told by a random token written inside it, never by its inode number,
// which file systems give again at once to a new file: it is broken only while it still
// holds the token seen stale, and given back only while it holds the holder's own. A marker (".BASE.tsbids-delivered")
// holds the claim stamp of the last job delivered: a job claimed before it (or that job
// itself, back from a program killed before it gave up its claim) is not delivered, so that a
// name claimed twice over time ends with the later job's results, each delivered once.
#include <string>

#include "claims/JobClaims.h"

class StageProgress;

namespace claim {

class DeliveryTurn {
public:
    // folder: JobClaims::DeliveryFolder(), the same for every worker.
    DeliveryTurn(JobClaims& claims, StageProgress& progress, std::string folder, std::string baseName,
                 ClaimStamp stamp);
    ~DeliveryTurn();
    DeliveryTurn(const DeliveryTurn&) = delete;
    DeliveryTurn& operator=(const DeliveryTurn&) = delete;

    // This job (a program killed after delivering it, before giving up its claim) or one
    // claimed later has already delivered this name: this one need not run.
    bool Superseded() const;
    // The marker holds this job's own stamp: its results are delivered already.
    bool DeliveredItself() const;
    // Waits for the turn. false when Superseded.
    bool Take();
    // The results are delivered: the marker takes this job's stamp, the lock goes.
    void Done();

    std::string LockPath() const { return outputDir_ + "." + baseName_ + ".tsbids-delivering"; }
    std::string MarkerPath() const { return outputDir_ + "." + baseName_ + ".tsbids-delivered"; }

private:
    bool lockIsStale();
    // Whether the lock file still holds this turn's token.
    bool stillMine() const;
    void release();

    JobClaims& claims_;
    StageProgress& progress_;
    std::string outputDir_, baseName_;
    ClaimStamp stamp_;
    std::string token_;
    bool held_ = false;
};

}  // namespace claim
