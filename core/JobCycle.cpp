// The job cycle: every tick of the timer, each complete job file of the input folder is
// claimed, goes through bid processing and, when that could start, post-processing, and its
// claim is given up once its results are delivered.
#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/BidSystem.h"
#include "core/JobStages.h"
#include "claims/JobClaims.h"
#include "claims/JobRun.h"
#include "costmodel/CostParts.h"
#include "util/FileProbe.h"
#include "util/JobNames.h"
#include "util/TextUtil.h"

namespace {

const char* const kRejectedFolder = "Rejected";

// Moves a job file whose name cannot pass through the cost program into the input folder's
// "Rejected" folder; says why once.
void setAside(TMessLog& log, claim::JobClaims& claims, const std::string& folder,
              const std::string& name, const std::string& fault) {
    const std::string rejected = folder + kRejectedFolder;
    ::mkdir(rejected.c_str(), 0755);
    const std::string target = rejected + "/" + name;
    if (claim::MoveNoReplace(folder + name, target)) {
        log.FlushFmt("ERROR job file %s NOT processed: its name holds %s; moved to %s",
                     {folder + name, fault, target});
    } else if (claims.FirstReport("rejected:" + name)) {
        log.FlushFmt("ERROR job file %s NOT processed: its name holds %s; left where it is",
                     {folder + name, fault});
    }
}

}  // namespace

claim::JobClaims& TBidSystem::Claims(const std::string& jobName) {
    return claims_ && claims_->Holds(jobName) ? *claims_ : Claims();
}

claim::JobClaims& TBidSystem::Claims() {
    const std::string folder = InputDir.empty() ? std::string("./") : InputDir;
    if (!claims_ || claims_->InputDir() != folder) {
        claims_.reset();
        claims_ = std::make_unique<claim::JobClaims>(ExeDir(), folder,
                                                     claim::ReadWorkerSettings(ExeDir()));
        std::string error;
        if (!claims_->Open(error)) {
            if (Log) Log->Flush("ERROR! No job can be claimed: " + error);
        } else {
            claims_->ReturnDeadClaims();
        }
    }
    return *claims_;
}

std::vector<std::string> TBidSystem::ScanInputFolder() {
    std::vector<std::string> jobs;
    // An empty input folder text means the current folder.
    const std::string folder = InputDir.empty() ? std::string("./") : InputDir;
    claim::JobClaims& claims = Claims();
    // Closed however the scan ends: pumping events may run a handler that throws.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return jobs;
    while (dirent* entry = readdir(dir.get())) {
        shell_.pumpEvents();
        const std::string name = entry->d_name;
        const std::string path = folder + name;
        if (entry->d_type == DT_DIR) continue;
        const std::string upper = UpperAscii(name);
        if (!IsJobFile(upper)) continue;
        // Regular files only: a symlink is never read through nor claimed.
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) continue;
            regular = S_ISREG(st.st_mode);
        }
        if (!regular) {
            if (claims.FirstReport("irregular:" + name))
                Log->FlushFmt("ERROR %s is not a regular file (a symlink or a device): left alone", {path});
            continue;
        }
        const std::string fault = JobNameFault(name);
        if (!fault.empty()) {
            setAside(*Log, claims, folder, name, fault);
            continue;
        }
        if (fileIsFree(path)) jobs.push_back(upper);
    }
    return jobs;
}

// Marks a job's stages as running for the Setup page's save.
class JobRunningScope {
public:
    explicit JobRunningScope(TBidSystem& system) : system_(system) { system_.jobRunning_ = true; }
    ~JobRunningScope() { system_.jobRunning_ = false; }
    JobRunningScope(const JobRunningScope&) = delete;
    JobRunningScope& operator=(const JobRunningScope&) = delete;

private:
    TBidSystem& system_;
};

bool TBidSystem::runJob(claim::JobRun& run, const std::string& name, bool claimed,
                        const std::string& scannedFolder, StageProgress& progress) {
    Status.JobStarted(name);
    // The job's settings, whatever the Setup page saves while it runs.
    JobSettings settings = CurrentSettings();
    settings.InputDir = scannedFolder;
    JobRunningScope running(*this);
    std::string notRun;
    if (claimed && !run.MayRun(notRun)) {
        Log->Flush(notRun);
        Status.JobFinished(name, false, notRun);
        return true;
    }
    costmodel::CostParts parts;
    bid::LineCounts counts;
    const long long claimedAt = static_cast<long long>(std::time(nullptr));
    if (!claimed || !core::ProcessJob(*this, name, &parts, &settings, &progress, &counts)) {
        Log->Flush("ERROR Processing the Bid, No Post processing done...");
        shell_.jobFinished(name, false);
        Status.JobFinished(name, false, "not processed");
        return false;
    }
    if (parts.records == 0) {
        // Nothing to cost: no result of this job may stand as a delivered job.
        Log->FlushFmt("ERROR %s: no line of the bid is a shipment (%d line(s) read); nothing delivered",
                      {name, counts.counted ? counts.read : parts.notShipments});
        shell_.jobFinished(name, false);
        Status.JobFinished(name, false, "nothing delivered: no line of the bid is a shipment");
        return false;
    }
    const bool delivered = run.Deliver([&] {
        core::PostProcessJob(*this, name, parts, &settings, &progress);
        core::WriteJobRecord(*this, name, settings, parts, counts, claimedAt);
    });
    if (!delivered)
        Log->FlushFmt("%s: a later upload of the same name has delivered its results; these are "
                      "not delivered", {name});
    shell_.jobFinished(name, true);
    const bool complete = parts.AllRan();
    if (!complete)
        Log->FlushFmt("ERROR %s: not every cost model part ran (%d of %d); its results are of part of the bid",
                      {name, static_cast<long long>(parts.ran.size()), static_cast<long long>(parts.made.size())});
    Status.JobFinished(name, delivered,
                       !delivered ? "not delivered: a later upload of its name delivered first"
                                  : complete ? "delivered" : "delivered, but not every cost model part ran");
    // The cycle's outcome stays that the job went through: its results of the parts that ran
    // are delivered, and the log, the status and the job record say what is missing.
    return true;
}

bool TBidSystem::tmrMainTimer() {
    // Without the rating engine no job is touched: they stay in the input folder.
    if (JobsHeld()) return false;
    shell_.setTimerEnabled(false);
    Status.CycleStarted();
    bool everyJobWent = true;
    std::string escaped;
    claim::InstallationLock installation(ExeDir() + "/TS/.jobs.lock");
    core::BoardProgress progress(shell_, Status);
    // The job whose claim is held: given up however the cycle ends (an error that escapes a
    // stage ends the job as it did when the job had left the input folder).
    std::unique_ptr<claim::JobRun> run;
    try {
        const std::string scanned = InputDir;   // the jobs listed are in this folder
        claim::JobClaims& claims = Claims();
        claims.ReturnDeadClaims();
        run = std::make_unique<claim::JobRun>(claims, installation, progress);
        std::vector<std::string> jobs = ScanInputFolder();
        if (!jobs.empty()) {
            Log->Add("Found file(s) to process");
            shell_.setTrayImage(1);
            for (const std::string& name : jobs) {
                std::string error;
                const claim::JobRun::Start start = run->Take(name, error);
                if (start == claim::JobRun::Start::Busy) break;
                if (start == claim::JobRun::Start::Gone) continue;   // taken by another program, or removed
                Log->FlushFmt("Start process: %s", {name});
                if (start == claim::JobRun::Start::Failed) Log->Flush("ERROR " + error);
                if (!runJob(*run, name, start == claim::JobRun::Start::Claimed, scanned, progress))
                    everyJobWent = false;
                run->Finish();
            }
            Log->Flush("Timer Complete!");
        }
    } catch (const std::exception& e) {
        escaped = e.what();
        everyJobWent = false;
    } catch (...) {
        escaped = "Unknown error";
        everyJobWent = false;
    }
    run.reset();
    installation.Release();
    Status.CycleEnded();
    // Clean-up, a deferred close included, before the user sees an error that escapes a
    // stage: a box left open must not hold a close back nor see another cycle start.
    shell_.setTrayImage(0);
    shell_.setTimerEnabled(true);
    if (CloseRequested) shell_.closeMain();
    if (!escaped.empty()) {
        Status.Alert(escaped);
        shell_.showError(escaped);
    }
    return everyJobWent;
}
