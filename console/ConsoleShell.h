#pragma once
// The shell of --headless and --once: no window. Message boxes go to stderr and the log;
// SIGINT/SIGTERM ask for a close, which waits for a running job cycle. When standard error
// is a terminal, the status text (the window's lblStatus) is shown there as one line
// rewritten in place, a few times a second at most; nothing of it reaches the log. Error lines
// the log takes during start-up also go to standard error, where a service manager's journal
// takes them.
#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/Shell.h"

namespace core {
class Session;
}

class ConsoleShell : public IShell {
public:
    // statusFd: where the status line goes, when it is a terminal.
    explicit ConsoleShell(int statusFd = STDERR_FILENO);
    ~ConsoleShell() override;
    ConsoleShell(const ConsoleShell&) = delete;
    ConsoleShell& operator=(const ConsoleShell&) = delete;

    void attach(core::Session* session) { session_ = session; }

    void setStatus(const std::string& text) override;
    void pumpEvents() override;
    bool timerEnabled() const override { return timerEnabled_; }
    void setTimerEnabled(bool on) override { timerEnabled_ = on; }
    void setTrayImage(int index) override { trayImage_ = index; }
    void setTrayHint(const std::string& hint) override { trayHint_ = hint; }
    void messageBox(const std::string& caption, const std::string& text, BoxIcon icon) override;
    void showError(const std::string& text) override;
    void closeMain() override { closed_ = true; }

    // Messages shown before the log existed reach it here, once it does. Start-up is over:
    // error lines of the log no longer go to standard error too.
    void flushPendingToLog();
    // Runs the job cycle every intervalMs until a close; returns when closed.
    void runTimerLoop(int intervalMs);
    // Routes SIGINT and SIGTERM to a close request.
    static void installSignalHandlers();

    bool closed() const { return closed_; }
    int trayImage() const { return trayImage_; }
    const std::string& trayHint() const { return trayHint_; }
    bool errorShown() const { return errorShown_; }

    static constexpr std::chrono::milliseconds kStatusInterval{250};

private:
    void report(const std::string& line);
    void handleCloseSignal();
    void showStatus(bool force);
    void writeStatus(const std::string& bytes);

    int statusFd_;
    bool statusOnTerminal_;
    std::string status_;          // the latest text
    std::string statusShown_;     // what the terminal line holds now
    bool statusDue_ = false;      // status_ differs from what was last written
    std::chrono::steady_clock::time_point statusWritten_{};

    core::Session* session_ = nullptr;
    bool timerEnabled_ = false;
    bool closed_ = false;
    bool errorShown_ = false;
    bool reporting_ = false;      // a line report() writes to stderr itself

    int trayImage_ = 0;
    std::string trayHint_ = "Tessaly Bid System";
    std::vector<std::string> pending_;
};
