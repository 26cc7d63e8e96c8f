/*
 * Keeps one JobStatus behind a mutex: the job cycle writes it and any thread copies it. Each
 * change also goes out to the registered listeners. Every write updates the status under the lock,
 * then calls the listeners from a copy of the list outside the lock, so a listener may take a
 * snapshot or add and remove listeners without blocking on the mutex. Job, stage and cycle changes
 * are told at once, while line counts and status texts are throttled.
 */
#include "core/JobStatus.h"

#include <algorithm>

namespace core {

JobStatus StatusBoard::Snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return status_;
}

void StatusBoard::AddListener(JobListener* listener) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A null or already registered listener is ignored, so each listener hears an event once.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void StatusBoard::RemoveListener(JobListener* listener) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Removes every entry of the listener; one that is not registered leaves the list as it is.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

std::vector<JobListener*> StatusBoard::listenersCopy() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return listeners_;
}

// The stages report every few lines: listeners are told of that at most every interval, so
// that the stages' hot loops pay a lock and a clock read, not a copy of the status.
void StatusBoard::progressChanged(bool always) {
    std::vector<JobListener*> listeners;
    JobStatus now;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // With no listener nothing is copied and the throttle's clock does not move.
        if (listeners_.empty()) return;
        const auto t = std::chrono::steady_clock::now();
        // Lines told at 0 ms: a call at 40 ms is dropped and one at 120 ms is told. A dropped
        // update is not sent later by itself, only with the next call that passes.
        if (!always && t - lastTold_ < kProgressInterval) return;
        lastTold_ = t;
        listeners = listeners_;
        now = status_;
    }
    for (JobListener* l : listeners) l->progress(now);
}

void StatusBoard::CycleStarted() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.cycleRunning = true;
    }
    for (JobListener* l : listenersCopy()) l->cycleStarted();
}

void StatusBoard::CycleEnded() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.cycleRunning = false;
        status_.job.clear();
        status_.stage.clear();
        // The status text and the last job's fields stay, so between cycles a front end still
        // shows how the last job ended.
        status_.linesDone = status_.linesTotal = 0;
    }
    progressChanged(true);
}

void StatusBoard::JobStarted(const std::string& jobFile) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.job = jobFile;
        status_.stage.clear();
        status_.linesDone = status_.linesTotal = 0;
    }
    progressChanged(true);
}

void StatusBoard::StageStarted(const std::string& stage) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.stage = stage;
    }
    progressChanged(true);
}

void StatusBoard::Lines(long long done, long long total) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.linesDone = done;
        // A total of 0 or less keeps the known one, so a stage may report lines before it knows
        // the total.
        if (total > 0) status_.linesTotal = total;
    }
    progressChanged(false);
}

void StatusBoard::StatusText(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // An unchanged text tells no one.
        if (status_.statusText == text) return;
        status_.statusText = text;
    }
    progressChanged(false);
}

// The line counts stay as they are, and listeners hear of the end through jobFinished, not
// progress.
void StatusBoard::JobFinished(const std::string& jobFile, bool delivered, const std::string& outcome) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.lastJob = jobFile;
        status_.lastDelivered = delivered;
        status_.lastJobAt = std::time(nullptr);
        status_.lastOutcome = outcome;
        status_.job.clear();
        status_.stage.clear();
    }
    for (JobListener* l : listenersCopy()) l->jobFinished(jobFile, delivered);
}

// Nothing is stored: the alert reaches only the listeners registered now.
void StatusBoard::Alert(const std::string& text) {
    for (JobListener* l : listenersCopy()) l->alert(text);
}

void BoardProgress::setStatus(const std::string& text) {
    // The shell's label changes on every call; the board throttles what its listeners hear.
    shell_.setStatus(text);
    board_.StatusText(text);
}

}  // namespace core
