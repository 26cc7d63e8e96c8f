/*
 * Keeps a password's bytes from outliving their use. Wipe zeroes a string's whole buffer,
 * NoCoreDump counts nested guards under a mutex, and ReadPasswordLine reads one byte at a time
 * while EchoOff keeps echo off. EchoOff shares the saved terminal and the echoOff flag with
 * restoreOnSignal, so a signal that ends the program restores the terminal first.
 */
#include "util/Secret.h"

#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace secret {

void Wipe(std::string& text) {
    // Resizing within the capacity never reallocates, so the zeroing also reaches bytes past the
    // old size.
    text.resize(text.capacity());   // within the room it has: no new buffer
    sodium_memzero(text.data(), text.size());
    text.clear();
}

void Secret::take(std::string& from) {
    Wipe(text_);
    // text_ holds kLongest + 2 reserved bytes, so a password up to that length is appended in
    // place.
    text_.append(from);
    Wipe(from);
}

namespace {

std::mutex dumpMutex;
int dumpDepth = 0;
int savedDumpable = 1;
struct rlimit savedCore {};
bool coreSaved = false;

}  // namespace

NoCoreDump::NoCoreDump() {
    std::lock_guard<std::mutex> lock(dumpMutex);
    // Only the outermost guard saves and changes the state; the last destructor restores it.
    if (dumpDepth++ > 0) return;
    savedDumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    coreSaved = ::getrlimit(RLIMIT_CORE, &savedCore) == 0;
    // Only the soft limit goes to 0; the hard limit stays, so the destructor can raise the soft
    // limit back.
    struct rlimit none = savedCore;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
}

NoCoreDump::~NoCoreDump() {
    std::lock_guard<std::mutex> lock(dumpMutex);
    if (--dumpDepth > 0) return;
    if (coreSaved) ::setrlimit(RLIMIT_CORE, &savedCore);
    if (savedDumpable > 0) ::prctl(PR_SET_DUMPABLE, savedDumpable, 0, 0, 0);
}

namespace {

// The terminal's settings while echo is off, for the signal handler to put back.
struct termios savedTerminal {};
volatile sig_atomic_t echoOff = 0;
const int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction previousAction[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void restoreOnSignal(int sig) {
    if (echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoOff = 0;
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
        if (kEndingSignals[i] == sig) ::sigaction(sig, &previousAction[i], nullptr);
    ::raise(sig);   // delivered with its own disposition once this handler returns
}

class EchoOff {
public:
    explicit EchoOff(const char* prompt) {
        // When input is not a terminal, nothing changes, no prompt is written and the destructor
        // does nothing.
        if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
        active_ = true;
        struct sigaction act {};
        act.sa_handler = restoreOnSignal;
        sigemptyset(&act.sa_mask);
        for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
            ::sigaction(kEndingSignals[i], nullptr, &previousAction[i]);
            if (previousAction[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &act, nullptr);
        }
        if (prompt) {
            std::fputs(prompt, stderr);
            std::fflush(stderr);
        }
        struct termios quiet = savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // The flag is set before the change, so a signal arriving in between still restores the
        // terminal; TCSAFLUSH drops input typed before the prompt.
        echoOff = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff() {
        if (!active_) return;
        if (echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoOff = 0;
        for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
            if (previousAction[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &previousAction[i], nullptr);
        std::fputc('\n', stderr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
};

}  // namespace

LineRead ReadPasswordLine(const char* prompt, Secret& out) {
    std::string& line = out.str();
    Wipe(line);
    // Declared after the wipe, so echo comes back when quiet is destroyed at the return.
    EchoOff quiet(prompt);
    // A line over the limit keeps at most kLongest + 1 bytes, within the reserved room, but is
    // read to its end so its rest does not reach the next read.
    bool tooLong = false;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        // One byte beyond the longest, so that a CR before the line end still fits.
        if (line.size() <= kLongest)
            line.push_back(c);
        else
            tooLong = true;
    }
    sodium_memzero(&c, sizeof c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Example: 4096 bytes then CR LF keeps 4097 bytes, the CR is dropped and 4096 passes; 4097
    // bytes without a CR are refused.
    if (tooLong || line.size() > kLongest) {
        Wipe(line);
        return LineRead::TooLong;
    }
    return line.empty() ? LineRead::Empty : LineRead::Ok;
}

}  // namespace secret
