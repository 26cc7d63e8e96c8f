#pragma once
// The steps of the job cycle when workers on several machines share an input folder and a
// coordination database. The folder drop stays what users see: the cycle scans the input
// folder as before and enters each complete job here, by one rename into a name of its own in
// the queue folder below the input folder (so a new upload of the same name is a new job)
// and an idempotent insert, both in one transaction. From there the database decides: which
// worker takes which job and in what order, whose lease holds, whose turn it is to deliver.
//
//   queue.Sweep();                                   every cycle: expired leases, left files
//   queue.Enter(file, job, base, error);             each scanned job
//   auto job = queue.Next();                         the next job in order, claimed
//   queue.MayRun(*job)                               Run / Superseded / Lost
//   ... work, calling queue.StillHeld(*job) and queue.Progress(...) between steps ...
//   queue.TakeTurn(*job, wait) == Verdict::Run       then publish, then queue.Delivered(*job)
//   queue.Finish(*job) / queue.Fail(*job, why)        without delivering
//
// A thread of the queue renews the lease of every held job, over a connection of its own.
// A job whose renewal changed nothing (another worker returned it after its lease ran out),
// or which has not been renewed within three quarters of its lease by this machine's
// monotonic clock, is no longer held: StillHeld says so (and the log, once), and the worker
// stops it at once and publishes nothing. Every call that writes is fenced by the claim.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coord/JobStore.h"
#include "coord/PgConnection.h"
#include "coord/WorkerIdentity.h"

namespace coord {

struct QueueSettings {
    std::string inputDir;       // the shared input folder; the queue folder lies below it
    std::string installation;   // this worker's installation folder
    int leaseSeconds = 300;
    int maxAttempts = 5;        // a job that stopped its worker so often fails
    bool oneRunningPerName = false;   // a job waits while an earlier one of its name runs
    // The base name of a job file, for a job the sweeper has to enter itself; the name
    // without its extension when not given.
    std::function<std::string(const std::string& fileName)> baseNameOf;
};

// The folder below the input folder where entered jobs wait and run.
extern const char* const kQueueFolder;

class QueuedJob {
public:
    const Claim& claim() const { return claim_; }
    const std::string& JobName() const { return claim_.jobName; }
    const std::string& BaseName() const { return claim_.baseName; }
    const std::string& Path() const { return path_; }   // the job file as uploaded

private:
    friend class DbJobQueue;
    Claim claim_;
    std::string path_;
    std::atomic<bool> lost_{false};
    std::atomic<bool> lapsed_{false};   // not renewed in time by this machine's clock
    std::atomic<bool> said_{false};
    std::atomic<std::chrono::steady_clock::rep> renewedAt_{0};   // start of the last renewal
};

class DbJobQueue {
public:
    DbJobQueue(QueueSettings settings, const std::string& conninfo, const std::string& password, LogFn log);
    ~DbJobQueue();
    DbJobQueue(const DbJobQueue&) = delete;
    DbJobQueue& operator=(const DbJobQueue&) = delete;

    // Makes the queue folder and starts the renewing thread; false with the reason. A
    // database that does not answer yet is no reason: jobs wait until it does. Tables
    // newer than this program knows are.
    bool Open(std::string& error);
    bool Reachable();
    const std::string& QueueDir() const { return queueDir_; }

    enum class Entered { Entered, Gone, Unreachable, Failed };
    // fileName: the job's name in the input folder; jobName, baseName as the cycle knows
    // them. Gone when another worker entered it first (or it left the folder).
    Entered Enter(const std::string& fileName, const std::string& jobName, const std::string& baseName,
                  std::string& error);
    // Returns expired leases' jobs to waiting (each said in the log), puts files the queue
    // folder holds without a row (a worker stopped between its rename and its commit) back into
    // the input folder, and removes files of finished jobs.
    void Sweep();

    // The next job in order, claimed; null when none waits or the database does not answer.
    std::shared_ptr<QueuedJob> Next();
    bool StillHeld(QueuedJob& job);

    enum class Verdict { Run, Superseded, Lost, Unreachable, Busy };
    // Before running: Superseded when a later job of its base name has delivered already.
    Verdict MayRun(QueuedJob& job);
    // Takes the base name's delivery turn, waiting up to wait while another job holds it:
    // Run (taken), Busy (still held by another after wait), Superseded, Lost, Unreachable.
    // unfinishedHolder: the id of an earlier holder that stopped while publishing, or 0.
    Verdict TakeTurn(QueuedJob& job, std::chrono::milliseconds wait, long long* unfinishedHolder = nullptr);
    bool Progress(QueuedJob& job, const std::string& stage, long long linesDone, long long linesTotal);
    // Published under the turn: delivered. Finish: ended without delivering (superseded).
    // Fail: failed, with the reason. Each removes the job's file once the database took it;
    // false when the claim was lost (nothing removed) or the database did not answer.
    bool Delivered(QueuedJob& job);
    bool Finish(QueuedJob& job);
    bool Fail(QueuedJob& job, const std::string& reason);

    std::vector<JobState> States(int limit = 200);

private:
    bool ended(QueuedJob& job, Fence fence);
    bool lapsed(const QueuedJob& job) const;
    void release(QueuedJob& job);
    void renewer();
    void putBack(const std::string& queuedName);

    QueueSettings settings_;
    WorkerIdentity self_;
    LogFn log_;
    std::string queueDir_, inputDir_;
    std::unique_ptr<PgConnection> db_, renewDb_;
    std::unique_ptr<JobStore> store_, renewStore_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<std::shared_ptr<QueuedJob>> held_;
    std::thread thread_;
};

}  // namespace coord
