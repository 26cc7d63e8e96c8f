#pragma once
// Jobs claimed out of the input folder. A job is claimed by one rename() from the input
// folder into this process's claim folder, before anything reads it; whoever's rename
// succeeds owns the job. The claim folder holds the job as uploaded until the job is done,
// so a program killed at any point leaves it there whole, and the next run (or another
// worker, once the lease has run out) returns it to the input folder. See README.md.
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "claims/ClaimOwner.h"
#include "claims/MachineSlots.h"

namespace claim {

// A line in the program's log, or on standard error before there is one.
void LogLine(const std::string& text);

// [Workers] of TSBids.Ini.
struct WorkerSettings {
    bool sharedInput = false;   // SharedInput=1: other installations take jobs from InputDir
    int leaseSeconds = 300;     // LeaseSeconds: a claim folder whose lease is older is dead
    int jobsPerMachine = 0;     // JobsPerMachine: jobs the workers run at once here; 0 the cores
};
WorkerSettings ReadWorkerSettings(const std::string& exeDir);

enum class ClaimPlace { Installation, BelowInput };
// Claims lie in the installation's TS/Claims when that is on the input folder's file system
// and no other installation takes jobs from the folder; otherwise in the hidden folder
// kClaimsBelowInput of the input folder, where every worker sees every claim.
ClaimPlace ChooseClaimPlace(bool sharedInput, bool sameFileSystem);
extern const char* const kClaimsBelowInput;
extern const char* const kLeaseFile;
extern const char* const kRatedCopySuffix;   // a rated copy's name ends in it: never a job

// The order in which jobs were claimed, across workers: the change time the file server
// gave the job file at the claim's rename, then the claim folder's name.
struct ClaimStamp {
    long long sec = 0;
    long nsec = 0;
    std::string owner;
    std::string Text() const;
    static bool Parse(const std::string& text, ClaimStamp& out);
    bool operator<(const ClaimStamp& o) const;
};

// A file moved only when its new name is free: renameat2(RENAME_NOREPLACE), or link and
// unlink where the file system has no such rename. false with errno EEXIST when taken.
bool MoveNoReplace(const std::string& from, const std::string& to);

class JobClaims {
public:
    JobClaims(std::string exeDir, std::string inputDir, WorkerSettings settings);
    ~JobClaims();
    JobClaims(const JobClaims&) = delete;
    JobClaims& operator=(const JobClaims&) = delete;

    // Makes the claim folder and its lease; false with the reason.
    bool Open(std::string& error);
    const std::string& InputDir() const { return inputDir_; }
    const std::string& Root() const { return root_; }       // ends with '/'
    const std::string& Folder() const { return folder_; }   // this process's; ends with '/'
    // Where the delivery turns of every program taking jobs from this input folder lie.
    std::string DeliveryFolder() const { return root_ + "deliveries/"; }
    ClaimPlace Place() const { return place_; }
    const WorkerSettings& Settings() const { return settings_; }
    const ClaimOwner& Self() const { return self_; }

    enum class Outcome { Claimed, Gone, Failed };
    // Claims the job of that (upper-cased) name; Gone when another program took it first or
    // it left the folder; Failed with the reason for anything else.
    Outcome Claim(const std::string& jobName, std::string& error);
    bool Holds(const std::string& jobName) const { return held_.count(jobName) != 0; }
    std::string ClaimedPath(const std::string& jobName) const;   // empty when not held
    ClaimStamp Stamp(const std::string& jobName) const;
    // The job is done: the claimed file and its working files go.
    void Finish(const std::string& jobName);

    // With SharedInput, a job runs only while this worker holds one of the machine's slots
    // (MachineSlots): false while the other workers here hold them all.
    bool TakeMachineSlot() { return !slots_ || slots_->TryTake(); }
    void ReleaseMachineSlot() {
        if (slots_) slots_->Release();
    }

    // Renews this process's lease; the renewing thread does it too while a job runs.
    void RenewLease();
    // The file server's time now: the time stamp of the lease just renewed.
    bool ServerNow(struct timespec& now);
    // Files whose time stamp the renewing thread keeps fresh while they are held.
    void KeepFresh(const std::string& path);
    void StopKeepingFresh(const std::string& path);

    // Returns the jobs of every claim folder whose owner is gone to the input folder, as
    // they were uploaded, and removes their working files. A job whose name is taken in the
    // input folder meanwhile stays claimed until a later call. Logs one line per job.
    void ReturnDeadClaims();
    // True the first time for a key: what the scan reports of an entry it leaves alone is
    // said once per input folder and run, not every cycle.
    bool FirstReport(const std::string& key) { return reported_.insert(key).second; }

    // Whether the claim folder of that name belongs to an owner that is gone.
    bool OwnerGone(const std::string& folderName, const struct timespec& now);

private:
    void returnFolder(const std::string& folder);
    // The claim folder is gone (another worker judged this one stopped and returned its
    // jobs, or someone removed it): said, and made again. false when it cannot be.
    bool reopenIfGone();
    // Claim folders of another installation or machine lie below the input folder.
    bool othersBelowInput() const;
    bool makeFolder(std::string& error);
    void renewer();

    std::string exeDir_, inputDir_;
    WorkerSettings settings_;
    ClaimOwner self_;
    ClaimPlace place_ = ClaimPlace::Installation;
    std::string root_, folder_;
    std::unique_ptr<MachineSlots> slots_;
    struct Held {
        std::string diskName;
        ClaimStamp stamp;
    };
    std::map<std::string, Held> held_;
    std::set<std::string> refused_;
    std::set<std::string> reported_;   // return of a dead claim refused, already logged

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::set<std::string> fresh_;
    std::thread thread_;
};

// One program of an installation at a time runs a job: TS/VTOut and its parameter file are
// shared by every program of it. A lock (flock) on a file in TS/, taken for one job.
class InstallationLock {
public:
    explicit InstallationLock(std::string path) : path_(std::move(path)) {}
    ~InstallationLock();
    bool TryTake();   // false while another program holds it
    void Release();

private:
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace claim
