/*
 * Runs the shared job queue. Job files move from the input folder into the queue folder under
 * random-prefixed names, and rows of tsbids_jobs, reached through JobStore, hold each job's state.
 * The main thread's calls use db_ and store_. The renewing thread uses renewDb_ and renewStore_.
 * The two threads share held_, guarded by mutex_, and each job's atomics: the renewer sets lost_,
 * lapsed_ and renewedAt_, and StillHeld reads them. Next adds a job to held_, and ended, reached
 * through Delivered, Finish or Fail, takes it out. Sweep repairs what stopped workers left:
 * expired leases, files without rows, and files of finished jobs.
 */
#include "coord/DbJobQueue.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "coord/CoordSchema.h"

namespace coord {

const char* const kQueueFolder = ".tsbids-queue";

namespace {

using Clock = std::chrono::steady_clock;

// An empty folder means the current one. Otherwise a trailing slash is added so names can be
// appended, as "in" becomes "in/".
std::string withSlash(std::string dir) {
    if (dir.empty()) return "./";
    if (dir.back() != '/') dir += '/';
    return dir;
}

// A queued name: 16 random hex digits, a dot, the name as uploaded.
std::string freshName(const std::string& fileName) {
    unsigned char bytes[8] = {};
    size_t got = 0;
    // getrandom may return fewer bytes than asked, or fail with EINTR; both are retried. Any other
    // error throws.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
        else if (errno != EINTR) throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High nibble first: a byte 0x3c becomes "3c".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    // The 17-character prefix, digits and dot, is what putBack strips with substr(17).
    return out + "." + fileName;
}

bool isQueuedName(const std::string& name) {
    // Accepts only names freshName makes: 16 lowercase hex digits, a dot at index 16, and at least
    // one character after it. Entries such as "." and ".." are skipped.
    if (name.size() < 18 || name[16] != '.') return false;
    return std::all_of(name.begin(), name.begin() + 16, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Moved only onto a free name: renameat2(RENAME_NOREPLACE), or link and unlink where the
// file system has no such flag.
bool moveNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting. Only EINVAL (the file system
    // lacks the flag) and ENOSYS (the kernel lacks the call) fall back. Other failures return
    // false with errno kept for the caller.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // link also fails when the target exists, so the fallback keeps the no-replace rule.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) == 0) return true;
    // When the source cannot be unlinked, the new link is removed so the file is not in both
    // folders. errno is restored to the unlink's cause.
    const int why = errno;
    ::unlink(to.c_str());
    errno = why;
    return false;
}

}  // namespace

// Two connections, so the renewing thread never shares one with the main thread.
DbJobQueue::DbJobQueue(QueueSettings settings, const std::string& conninfo, const std::string& password, LogFn log)
    : settings_(std::move(settings)), self_(WorkerIdentity::Self(settings_.installation)), log_(std::move(log)) {
    if (!log_) log_ = [](const std::string&) {};
    inputDir_ = withSlash(settings_.inputDir);
    queueDir_ = inputDir_ + kQueueFolder + "/";
    // A lease of 0 or less becomes 1 second.
    settings_.leaseSeconds = std::max(1, settings_.leaseSeconds);
    db_ = std::make_unique<PgConnection>(conninfo, password, log_);
    // The renewing thread's outages are the same outages: they are said by the main one.
    renewDb_ = std::make_unique<PgConnection>(conninfo, password, nullptr);
    db_->OnConnect(EnsureSchema);
    renewDb_->OnConnect(EnsureSchema);
    store_ = std::make_unique<JobStore>(*db_);
    renewStore_ = std::make_unique<JobStore>(*renewDb_);
}

DbJobQueue::~DbJobQueue() {
    {
        // stop_ is set under the mutex so the renewer's wait predicate sees it. The notify ends
        // the wait early, and the join comes before the members the thread uses are destroyed.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool DbJobQueue::Open(std::string& error) {
    // EEXIST is accepted, as on reopening or when another worker made the folder. lstat then
    // rejects a file or symlink of that name.
    if (::mkdir(queueDir_.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "Cannot create " + queueDir_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(queueDir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = queueDir_ + " is not a folder";
        return false;
    }
    try {
        // Only a thrown DbError, such as SchemaError, fails Open. A false answer from an
        // unreachable database still opens.
        db_->Reachable();
    } catch (const DbError& e) {
        error = e.what();
        return false;
    }
    // Started once, so a second Open adds no second renewer.
    if (!thread_.joinable()) thread_ = std::thread([this] { renewer(); });
    return true;
}

bool DbJobQueue::Reachable() {
    try {
        return db_->Reachable();
    } catch (const DbError& e) {
        log_(std::string("ERROR ") + e.what());
        return false;
    }
}

DbJobQueue::Entered DbJobQueue::Enter(const std::string& fileName, const std::string& jobName,
                                      const std::string& baseName, std::string& error) {
    // The random prefix keeps the queued name apart from every earlier upload of the same file
    // name.
    const std::string queued = freshName(fileName);
    const std::string from = inputDir_ + fileName, to = queueDir_ + queued;
    bool moved = false;
    try {
        // The row is inserted before the rename and committed after it: a sweeper that finds
        // the file without a committed row waits on this transaction's insert.
        PgConnection::Transaction t(*db_);
        store_->Insert(jobName, baseName, queued);
        if (::rename(from.c_str(), to.c_str()) != 0) {
            // ENOENT: the file left the input folder, as when another worker moved it first.
            // Returning without Commit drops the inserted row.
            if (errno == ENOENT) return Entered::Gone;
            error = "Cannot move " + from + " into the queue: " + std::strerror(errno);
            return Entered::Failed;
        }
        // Set before Commit, so a commit that throws is logged with the file already in the queue.
        moved = true;
        t.Commit();
        return Entered::Entered;
    } catch (const DbError& e) {
        // Moved and not known to be committed: the sweeper decides, once the database answers.
        error = e.what();
        if (moved) log_("Job " + fileName + " waits in " + to + " until the coordination database answers");
        return e.Unreachable() ? Entered::Unreachable : Entered::Failed;
    }
}

void DbJobQueue::putBack(const std::string& queuedName) {
    // Strips the prefix to give the uploaded name. The default base is everything before the last
    // dot: "bid.v2.csv" gives "bid.v2", and a name with no dot stays whole.
    const std::string fileName = queuedName.substr(17);
    const std::string from = queueDir_ + queuedName, to = inputDir_ + fileName;
    std::string base = fileName.substr(0, fileName.find_last_of('.'));
    if (settings_.baseNameOf) base = settings_.baseNameOf(fileName);
    PgConnection::Transaction t(*db_);
    // Waits for a worker's entering transaction still under way; inserts only when no row is.
    PgResult mine = db_->Exec("INSERT INTO tsbids_jobs (job_name, base_name, queued_name) VALUES ($1, $2, $3)"
                              " ON CONFLICT (queued_name) DO NOTHING RETURNING id",
                              {fileName, base, queuedName});
    // No id returned: a row exists, so the file belongs to an entered job.
    if (mine.Rows() == 0) return;   // entered after all
    if (moveNoReplace(from, to)) {
        log_("Job left in the queue without its entry put back into the input folder: " + to);
        return;   // rolled back: the placeholder row goes
    }
    // ENOENT: the file went between the listing and now, and the placeholder is dropped. Any other
    // failure, such as EEXIST, commits the placeholder as a waiting job.
    if (errno == ENOENT) return;
    // A newer upload of the name waits in the input folder: this one is not lost but
    // entered after all, before it in the order.
    log_("Job left in the queue without its entry entered now (" + to + " is taken): " + queuedName);
    t.Commit();
}

void DbJobQueue::Sweep() {
    // A connection a restart broke is made again here, at the start of a cycle.
    if (!Reachable()) return;
    try {
        // maxAttempts below 1 counts as 1.
        for (const Rescued& r : store_->RescueExpired(std::max(1, settings_.maxAttempts))) {
            if (r.failed)
                log_("Job " + r.jobName + " failed: its worker stopped " + std::to_string(settings_.maxAttempts) +
                     " times while running it (last on " + r.lastHost + ")");
            else
                log_("Job " + r.jobName + " returned to the queue in its place: the lease of its worker on " +
                     r.lastHost + " ran out");
        }
        // closedir runs even when an exception leaves the block. A missing folder means nothing to
        // sweep.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(queueDir_.c_str()), ::closedir);
        if (!dir) return;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir.get()))
            if (isQueuedName(e->d_name)) names.push_back(e->d_name);
        // Names are listed first and the folder is closed before any database call or rename, so
        // putBack's moves do not happen during readdir. Files of waiting or running jobs are left
        // alone.
        dir.reset();
        for (const std::string& name : names) {
            const std::string state = store_->StateOf(name);
            if (state.empty()) {
                putBack(name);
            } else if (state == "delivered" || state == "superseded" || state == "failed") {
                // Its worker stopped between the database's word and the removal.
                if (::unlink((queueDir_ + name).c_str()) != 0 && errno != ENOENT)
                    log_("ERROR! DeleteFile(" + queueDir_ + name + "): " + std::strerror(errno));
            }
        }
    } catch (const DbError& e) {
        if (!e.Unreachable()) log_(std::string("ERROR ") + e.what());
    }
}

std::shared_ptr<QueuedJob> DbJobQueue::Next() {
    try {
        for (;;) {
            // Taken before the claim, so the lease is timed from no later than the database's own
            // start and lapses early rather than late.
            const Clock::time_point asked = Clock::now();
            std::optional<Claim> c = store_->ClaimNext(self_, settings_.leaseSeconds, settings_.oneRunningPerName);
            if (!c) return nullptr;
            auto job = std::make_shared<QueuedJob>();
            job->claim_ = *c;
            job->path_ = queueDir_ + c->queuedName;
            job->renewedAt_ = asked.time_since_epoch().count();
            struct stat st {};
            // A missing or non-regular file fails the job in the database, and the loop claims the
            // next one.
            if (::lstat(job->path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                log_("ERROR Job " + c->jobName + ": its file " + job->path_ + " is gone from the queue; the job fails");
                store_->Fail(*c, "its file is gone from the queue folder");
                continue;
            }
            // Only a checked job joins held_ and so gets renewed.
            std::lock_guard<std::mutex> lock(mutex_);
            held_.push_back(job);
            return job;
        }
    } catch (const DbError& e) {
        if (!e.Unreachable()) log_(std::string("ERROR ") + e.what());
        return nullptr;
    }
}

bool DbJobQueue::lapsed(const QueuedJob& job) const {
    const auto since = Clock::now() - Clock::time_point(Clock::duration(job.renewedAt_.load()));
    // For example, with leaseSeconds 300, a job lapses 225 s after its last successful renewal
    // began.
    return since >= std::chrono::seconds(settings_.leaseSeconds) * 3 / 4;
}

bool DbJobQueue::StillHeld(QueuedJob& job) {
    // lost_ and lapsed_ never go back to false. said_.exchange lets only the first caller log,
    // whichever thread. The message names the lapse when lapsed_ is set, and the takeover
    // otherwise.
    const bool late = lapsed(job);
    // Once given up by this machine's clock, never taken up again by a later renewal.
    if (late) job.lapsed_ = true;
    if (!job.lost_ && !job.lapsed_) return true;
    if (!job.said_.exchange(true))
        log_("Job " + job.JobName() + " stopped: " +
             (!job.lapsed_ ? std::string("another worker took it over after its lease ran out")
                        : std::string("its lease was not renewed in time")) +
             "; nothing of it is delivered here");
    return false;
}

DbJobQueue::Verdict DbJobQueue::MayRun(QueuedJob& job) {
    // Checked first, so a job already given up costs no query.
    if (!StillHeld(job)) return Verdict::Lost;
    try {
        bool superseded = false;
        if (store_->CheckSuperseded(job.claim_, superseded) == Fence::Lost) {
            job.lost_ = true;
            // Called for its one log line.
            StillHeld(job);
            return Verdict::Lost;
        }
        if (superseded)
            log_(job.JobName() + ": a later upload of the same name has delivered its results; this job is not run");
        return superseded ? Verdict::Superseded : Verdict::Run;
    } catch (const DbError& e) {
        if (!e.Unreachable()) log_(std::string("ERROR ") + e.what());
        return Verdict::Unreachable;
    }
}

DbJobQueue::Verdict DbJobQueue::TakeTurn(QueuedJob& job, std::chrono::milliseconds wait, long long* unfinishedHolder) {
    // One deadline covers the whole call. Busy is polled every 100 ms, and database errors are
    // retried until it passes. With a wait of 0 there is one attempt.
    const Clock::time_point until = Clock::now() + wait;
    for (;;) {
        if (!StillHeld(job)) return Verdict::Lost;
        try {
            const TurnTaken t = store_->TakeTurn(job.claim_);
            switch (t.outcome) {
            case TurnOutcome::Taken:
                if (t.unfinishedHolder)
                    log_(job.JobName() + ": the delivery of job " + std::to_string(t.unfinishedHolder) +
                         " of this name stopped half way; its files are looked at before these are published");
                if (unfinishedHolder) *unfinishedHolder = t.unfinishedHolder;
                return Verdict::Run;
            case TurnOutcome::Superseded:
                log_(job.JobName() + ": a later upload of the same name has delivered its results; "
                     "these are not delivered");
                return Verdict::Superseded;
            case TurnOutcome::Lost:
                job.lost_ = true;
                StillHeld(job);
                return Verdict::Lost;
            case TurnOutcome::Busy:
                break;
            }
        } catch (const DbError& e) {
            if (!e.Unreachable()) log_(std::string("ERROR ") + e.what());
            if (Clock::now() >= until) return Verdict::Unreachable;
        }
        if (Clock::now() >= until) return Verdict::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool DbJobQueue::Progress(QueuedJob& job, const std::string& stage, long long linesDone, long long linesTotal) {
    if (!StillHeld(job)) return false;
    try {
        if (store_->Progress(job.claim_, stage, linesDone, linesTotal) == Fence::Held) return true;
        job.lost_ = true;
        StillHeld(job);
        return false;
    } catch (const DbError& e) {
        if (!e.Unreachable()) log_(std::string("ERROR ") + e.what());
        // Through an outage the job goes on until this machine's clock lapses it.
        return StillHeld(job);   // the lease may still hold; the database is asked again later
    }
}

void DbJobQueue::release(QueuedJob& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matched by address. The renewer stops renewing the job, while the caller's shared_ptr keeps
    // it alive.
    held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const auto& h) { return h.get() == &job; }),
                held_.end());
}

bool DbJobQueue::ended(QueuedJob& job, Fence fence) {
    // Lost: the file is left, since another worker's claim now covers it.
    if (fence == Fence::Lost) {
        job.lost_ = true;
        StillHeld(job);
        release(job);
        return false;
    }
    release(job);
    // ENOENT is ignored: the sweeper may have removed the file already.
    if (::unlink(job.path_.c_str()) != 0 && errno != ENOENT)
        log_("ERROR! DeleteFile(" + job.path_ + "): " + std::strerror(errno));
    return true;
}

bool DbJobQueue::Delivered(QueuedJob& job) {
    try {
        return ended(job, store_->Delivered(job.claim_));
    } catch (const DbError& e) {
        // On a DbError nothing is released or unlinked: the job stays in held_ and is renewed, and
        // its file stays in place.
        log_("ERROR Job " + job.JobName() + " delivered, but not yet recorded: " + e.what());
        return false;
    }
}

bool DbJobQueue::Finish(QueuedJob& job) {
    try {
        return ended(job, store_->EndSuperseded(job.claim_));
    } catch (const DbError& e) {
        log_("ERROR Job " + job.JobName() + " ended, but not yet recorded: " + e.what());
        return false;
    }
}

bool DbJobQueue::Fail(QueuedJob& job, const std::string& reason) {
    try {
        return ended(job, store_->Fail(job.claim_, reason));
    } catch (const DbError& e) {
        log_("ERROR Job " + job.JobName() + " failed, but not yet recorded: " + e.what());
        return false;
    }
}

std::vector<JobState> DbJobQueue::States(int limit) {
    try {
        return store_->List(limit);
    } catch (const DbError& e) {
        if (!e.Unreachable()) log_(std::string("ERROR ") + e.what());
        // An empty list also stands for a database that did not answer.
        return {};
    }
}

void DbJobQueue::renewer() {
    // A fifth of the lease, at least 100 ms. With 300 s it is 60 s, so several renewals are tried
    // before the 225 s lapse.
    const auto period = std::chrono::milliseconds(std::max(100, settings_.leaseSeconds * 1000 / 5));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
        // Copied under the lock, then unlocked, so database calls do not block Next or release. A
        // job released meanwhile may be renewed once more.
        std::vector<std::shared_ptr<QueuedJob>> jobs = held_;
        lock.unlock();
        for (const auto& job : jobs) {
            if (job->lost_ || job->lapsed_) continue;
            // Checked before renewing, so a renewal cannot revive a job StillHeld may already have
            // given up.
            if (lapsed(*job)) {
                job->lapsed_ = true;   // its worker stops it at its next step
                continue;
            }
            const Clock::time_point asked = Clock::now();
            try {
                if (renewStore_->Renew(job->claim_, settings_.leaseSeconds) == Fence::Held)
                    job->renewedAt_ = asked.time_since_epoch().count();
                else
                    job->lost_ = true;
            } catch (const DbError&) {
                // The lease runs on; StillHeld ends the job when it runs out unrenewed.
            }
        }
        // Relocked because wait_for needs the lock held.
        lock.lock();
    }
}

}  // namespace coord
