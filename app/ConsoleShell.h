#pragma once
// The shell of --headless and --once: no window. Message boxes go to stderr and the log;
// SIGINT/SIGTERM ask for a close, which waits for a running job cycle.
#include <string>
#include <vector>

#include "app/Shell.h"

class TBidSystem;

class ConsoleShell : public IShell {
public:
    void attach(TBidSystem* system) { system_ = system; }

    void setStatus(const std::string& text) override;
    void pumpEvents() override;
    bool timerEnabled() const override { return timerEnabled_; }
    void setTimerEnabled(bool on) override { timerEnabled_ = on; }
    void setTrayImage(int index) override { trayImage_ = index; }
    void setTrayHint(const std::string& hint) override { trayHint_ = hint; }
    void messageBox(const std::string& caption, const std::string& text, BoxIcon icon) override;
    void showError(const std::string& text) override;
    void closeMain() override { closed_ = true; }

    // Messages shown before the log existed reach it here, once it does.
    void flushPendingToLog();
    // Runs the job cycle every intervalMs until a close; returns when closed.
    void runTimerLoop(int intervalMs);
    // Routes SIGINT and SIGTERM to a close request.
    static void installSignalHandlers();

    bool closed() const { return closed_; }
    int trayImage() const { return trayImage_; }
    const std::string& trayHint() const { return trayHint_; }
    bool errorShown() const { return errorShown_; }

private:
    void report(const std::string& line);
    void handleCloseSignal();

    TBidSystem* system_ = nullptr;
    bool timerEnabled_ = false;
    bool closed_ = false;
    bool errorShown_ = false;
    int trayImage_ = 0;
    std::string trayHint_ = "Tessaly Bid System";
    std::vector<std::string> pending_;
};
