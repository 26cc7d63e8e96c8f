#pragma once
// How the job cycle stands, for any front end: a snapshot any thread may copy at any time,
// and listeners told of what happens, called on the job cycle's thread (a front end that
// wants them on another thread posts them there).
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/Shell.h"

namespace core {

struct JobStatus {
    bool cycleRunning = false;
    std::string job;              // the job file running; empty between jobs
    std::string stage;            // its stage: "bid processing", "cost model", "post-processing"
    long long linesDone = 0;      // lines of the bid the stage has done
    long long linesTotal = 0;     // lines of the bid, 0 while not known (an estimate until read)
    std::string statusText;       // what lblStatus shows
    std::string lastJob;          // the last job finished; empty before the first
    bool lastDelivered = false;   // its results were delivered
    std::time_t lastJobAt = 0;
    std::string lastOutcome;      // one line on how it ended
};

class JobListener {
public:
    virtual ~JobListener() = default;
    virtual void cycleStarted() {}
    virtual void progress(const JobStatus& status) {}
    virtual void jobFinished(const std::string& jobFile, bool delivered) {}
    virtual void alert(const std::string& text) {}   // an error the user is shown
};

// The snapshot and the listeners; the cycle writes, anyone reads.
class StatusBoard {
public:
    JobStatus Snapshot() const;
    void AddListener(JobListener* listener);
    void RemoveListener(JobListener* listener);

    void CycleStarted();
    void CycleEnded();
    void JobStarted(const std::string& jobFile);
    void StageStarted(const std::string& stage);
    void Lines(long long done, long long total);
    void StatusText(const std::string& text);
    void JobFinished(const std::string& jobFile, bool delivered, const std::string& outcome);
    void Alert(const std::string& text);

    // Listeners hear of lines and status texts at most this often; of stages and jobs at once.
    static constexpr std::chrono::milliseconds kProgressInterval{100};

private:
    std::vector<JobListener*> listenersCopy() const;
    void progressChanged(bool always);

    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point lastTold_{};
    JobStatus status_;
    std::vector<JobListener*> listeners_;
};

// The progress of a job's stages: the shell's status label and events, and the board.
class BoardProgress : public StageProgress {
public:
    BoardProgress(IShell& shell, StatusBoard& board) : shell_(shell), board_(board) {}
    void setStatus(const std::string& text) override;
    void pumpEvents() override { shell_.pumpEvents(); }
    void stageStarted(const std::string& stage) override { board_.StageStarted(stage); }
    void linesDone(long long done, long long total) override { board_.Lines(done, total); }

private:
    IShell& shell_;
    StatusBoard& board_;
};

}  // namespace core
