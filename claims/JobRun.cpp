#include "claims/JobRun.h"

#include "claims/DeliveryTurn.h"
#include "util/JobNames.h"

namespace claim {
namespace {

std::string baseNameOf(const std::string& jobName) {
    std::string month, plain;
    JobMonthAndPlainName(jobName, month, plain);
    const size_t dot = plain.find_last_of('.');
    return dot == std::string::npos ? plain : plain.substr(0, dot);
}

}  // namespace

JobRun::JobRun(JobClaims& claims, InstallationLock& installation, StageProgress& progress)
    : claims_(claims), installation_(installation), progress_(progress) {}

JobRun::~JobRun() { Finish(); }

JobRun::Start JobRun::Take(const std::string& jobName, std::string& error) {
    Finish();
    jobName_ = jobName;
    // Another program of this installation runs a job in TS/: the rest wait.
    if (!installation_.TryTake()) return Start::Busy;
    installationHeld_ = true;
    // The other workers of this machine keep its cores busy: the rest stay in the input
    // folder for whichever worker is free first.
    if (!claims_.TakeMachineSlot()) {
        Finish();
        return Start::Busy;
    }
    slot_ = true;
    switch (claims_.Claim(jobName, error)) {
    case JobClaims::Outcome::Claimed:
        claimed_ = true;
        return Start::Claimed;
    case JobClaims::Outcome::Gone:
        Finish();
        return Start::Gone;
    case JobClaims::Outcome::Failed:
        break;
    }
    return Start::Failed;
}

bool JobRun::MayRun(std::string& why) const {
    why.clear();
    if (!claimed_) return false;
    // Back from a stopped program after a newer upload of its name delivered, or after it
    // delivered this job itself.
    DeliveryTurn turn(claims_, progress_, claims_.DeliveryFolder(), baseNameOf(jobName_),
                      claims_.Stamp(jobName_));
    if (!turn.Superseded()) return true;
    why = turn.DeliveredItself()
              ? jobName_ + ": its results were delivered before its program stopped; this job is not run again"
              : jobName_ + ": a later upload of the same name has delivered its results; this job is not run";
    return false;
}

bool JobRun::Deliver(const std::function<void()>& deliver) {
    DeliveryTurn turn(claims_, progress_, claims_.DeliveryFolder(), baseNameOf(jobName_),
                      claims_.Stamp(jobName_));
    if (!turn.Take()) return false;
    deliver();
    turn.Done();
    return true;
}

void JobRun::Finish() {
    if (claimed_) claims_.Finish(jobName_);
    claimed_ = false;
    if (slot_) claims_.ReleaseMachineSlot();
    slot_ = false;
    if (installationHeld_) installation_.Release();
    installationHeld_ = false;
}

}  // namespace claim
