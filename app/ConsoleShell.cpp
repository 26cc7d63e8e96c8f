#include "app/ConsoleShell.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "app/BidSystem.h"

namespace {
volatile std::sig_atomic_t closeSignal = 0;
extern "C" void onCloseSignal(int) { closeSignal = 1; }
}  // namespace

void ConsoleShell::installSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onCloseSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void ConsoleShell::setStatus(const std::string&) {}

void ConsoleShell::handleCloseSignal() {
    if (!closeSignal) return;
    closeSignal = 0;
    // Like "&Close" of the File menu: at once while idle, deferred while a cycle runs.
    if (timerEnabled_) {
        closeMain();
    } else if (system_) {
        system_->CloseRequested = true;
    } else {
        closeMain();
    }
}

void ConsoleShell::pumpEvents() { handleCloseSignal(); }

void ConsoleShell::report(const std::string& line) {
    std::cerr << line << std::endl;
    if (TMessLog* log = GlobalLog())
        log->Flush(line);
    else
        pending_.push_back(line);
}

void ConsoleShell::messageBox(const std::string& caption, const std::string& text, BoxIcon) {
    report(caption.empty() ? text : caption + ": " + text);
}

void ConsoleShell::showError(const std::string& text) {
    errorShown_ = true;
    report("ERROR: " + text);
}

void ConsoleShell::flushPendingToLog() {
    TMessLog* log = GlobalLog();
    if (!log) return;
    for (const auto& line : pending_) log->Add(line);
    if (!pending_.empty()) log->Flush();
    pending_.clear();
}

void ConsoleShell::runTimerLoop(int intervalMs) {
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + std::chrono::milliseconds(intervalMs);
    while (!closed_) {
        handleCloseSignal();
        if (closed_) break;
        if (clock::now() >= next) {
            if (timerEnabled_ && system_) system_->tmrMainTimer();
            next = clock::now() + std::chrono::milliseconds(intervalMs);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
