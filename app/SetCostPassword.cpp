#include "app/SetCostPassword.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "app/CostPassword.h"

namespace {

constexpr size_t kLongest = 4096;

// One line from standard input, read a byte at a time so no copy lingers in a stream buffer.
bool readLine(std::string& line) {
    line.clear();
    line.reserve(kLongest);
    char c;
    for (;;) {
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        if (line.size() < kLongest) line.push_back(c);
    }
}

}  // namespace

int SetCostPasswordCommand(const std::string& exeDir) {
    const bool terminal = ::isatty(0) == 1;
    struct termios saved {};
    if (terminal && ::tcgetattr(0, &saved) == 0) {
        struct termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        std::fputs("Cost-model password: ", stderr);
        std::fflush(stderr);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::string password;
    readLine(password);
    if (terminal) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        std::fputs("tsbids: no password read from standard input; nothing stored\n", stderr);
        return 2;
    }
    const std::string ini = exeDir + "/TSBids.Ini";
    try {
        costpw::Store(ini, password);
    } catch (const std::exception& e) {
        costpw::Wipe(password);
        std::fprintf(stderr, "tsbids: %s\n", e.what());
        return 1;
    }
    costpw::Wipe(password);
    std::fprintf(stderr, "tsbids: the cost-model password is stored, sealed, in %s\n", ini.c_str());
    return 0;
}
