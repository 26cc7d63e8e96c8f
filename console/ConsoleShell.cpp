#include "console/ConsoleShell.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "core/Session.h"
#include "log/MessLog.h"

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

ConsoleShell::ConsoleShell(int statusFd)
    : statusFd_(statusFd), statusOnTerminal_(statusFd >= 0 && ::isatty(statusFd) == 1) {
    TMessLog::SetLineEcho([this](const std::string& text) {
        if (reporting_) return;
        if (text.find("ERROR") == std::string::npos && text.find("EXCEPTION!") == std::string::npos) return;
        if (!statusShown_.empty()) {
            writeStatus("\r\x1b[K");
            statusShown_.clear();
            statusDue_ = !status_.empty();
        }
        std::cerr << text << std::endl;
    });
}

ConsoleShell::~ConsoleShell() {
    TMessLog::SetLineEcho(nullptr);
    if (!statusShown_.empty()) writeStatus("\r\x1b[K");
}

namespace {

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        if (c < 0x80) n = 0;
        else if ((c & 0xE0) == 0xC0) n = 1;
        else if ((c & 0xF0) == 0xE0) n = 2;
        else if ((c & 0xF8) == 0xF0) n = 3;
        else return false;
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// The status as one terminal line: no control characters (a bid's text must not steer the
// terminal), bytes of another code page as '?', cut to the terminal's width.
std::string terminalLine(const std::string& text, int fd) {
    const bool utf8 = validUtf8(text);
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
            line.push_back(c == '\t' ? ' ' : '?');
        } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            line.push_back('?');   // U+0080..U+009F, the C1 controls
            ++i;
        } else {
            line.push_back(text[i]);
        }
    }
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) {
        // Characters, not bytes: continuation bytes of UTF-8 take no column.
        size_t columns = 0, cut = 0;
        for (; cut < line.size(); ++cut) {
            if ((static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) continue;
            if (++columns >= ws.ws_col) break;   // the last column stays free: no wrap
        }
        line.resize(cut);
    }
    return line;
}

}  // namespace

void ConsoleShell::writeStatus(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(statusFd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;   // a terminal that went away shows nothing more
        done += static_cast<size_t>(n);
    }
}

void ConsoleShell::showStatus(bool force) {
    if (!statusOnTerminal_ || !statusDue_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - statusWritten_ < kStatusInterval) return;
    statusDue_ = false;
    statusWritten_ = now;
    const std::string line = status_.empty() ? std::string() : terminalLine(status_, statusFd_);
    if (line == statusShown_) return;
    writeStatus("\r" + line + "\x1b[K");
    statusShown_ = line;
}

void ConsoleShell::setStatus(const std::string& text) {
    if (!statusOnTerminal_ || text == status_) return;
    status_ = text;
    statusDue_ = true;
    // Cleared at once when a stage ends; otherwise at most a few times a second.
    showStatus(text.empty());
}

void ConsoleShell::handleCloseSignal() {
    if (!closeSignal) return;
    closeSignal = 0;
    // Like "&Close" of the File menu: at once while idle, deferred while a cycle runs.
    if (timerEnabled_) {
        closeMain();
    } else if (session_) {
        session_->RequestClose();
    } else {
        closeMain();
    }
}

void ConsoleShell::pumpEvents() {
    handleCloseSignal();
    showStatus(false);   // a text held back by the rate limit shows once its time has come
}

void ConsoleShell::report(const std::string& line) {
    if (!statusShown_.empty()) {   // the message gets its own line; the status comes back later
        writeStatus("\r\x1b[K");
        statusShown_.clear();
        statusDue_ = !status_.empty();
    }
    std::cerr << line << std::endl;
    reporting_ = true;
    if (TMessLog* log = GlobalLog())
        log->Flush(line);
    else
        pending_.push_back(line);
    reporting_ = false;
}

void ConsoleShell::messageBox(const std::string& caption, const std::string& text, BoxIcon) {
    report(caption.empty() ? text : caption + ": " + text);
}

void ConsoleShell::showError(const std::string& text) {
    errorShown_ = true;
    report("ERROR: " + text);
}

void ConsoleShell::flushPendingToLog() {
    TMessLog::SetLineEcho(nullptr);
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
            if (timerEnabled_ && session_) session_->RunCycle();
            next = clock::now() + std::chrono::milliseconds(intervalMs);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
