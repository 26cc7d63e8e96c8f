#pragma once
// One job of the job cycle from its claim to its end, behind the four steps the cycle takes:
// take it (this installation's lock, one of the machine's slots, the claim by rename), ask
// whether it may run (a later claim of its name, or its own earlier run, may have delivered
// already), deliver under its turn (the base name's delivery turn in the shared output
// folder), finish (the claim, the slot and the lock given up, also when it leaves by an error).
#include <functional>
#include <string>

#include "claims/JobClaims.h"

class StageProgress;

namespace claim {

class JobRun {
public:
    enum class Start {
        Claimed,   // the job is ours
        Gone,      // another program took it first, or it left the input folder
        Busy,      // another program of the installation, or every slot of the machine, is
                   // running a job: the rest of the jobs wait for a later cycle
        Failed,    // the claim failed for another reason (error says why); nothing is held
    };

    JobRun(JobClaims& claims, InstallationLock& installation, StageProgress& progress);
    ~JobRun();
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;

    Start Take(const std::string& jobName, std::string& error);
    // false when the job need not run; why is the log line that says so.
    bool MayRun(std::string& why) const;
    // Waits for the turn to deliver under the job's base name and delivers with deliver();
    // false when a later claim of the name has delivered meanwhile (nothing is delivered).
    bool Deliver(const std::function<void()>& deliver);
    // Gives up the claim, the slot and the installation's lock; also done by the destructor.
    void Finish();

private:
    JobClaims& claims_;
    InstallationLock& installation_;
    StageProgress& progress_;
    std::string jobName_;
    bool claimed_ = false, slot_ = false, installationHeld_ = false;
};

}  // namespace claim
