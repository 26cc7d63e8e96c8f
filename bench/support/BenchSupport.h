#pragma once
// What the stage benchmarks share: a shell that keeps nothing (as the console shell), the
// program folder, the bid sizes, a scratch installation, CPU time, and a measurement run in a
// child process so that its peak memory can be compared between bid sizes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "core/Shell.h"

namespace benchsupport {

class QuietShell : public IShell {
public:
    void setStatus(const std::string&) override {}
    void pumpEvents() override {}
    bool timerEnabled() const override { return timer_; }
    void setTimerEnabled(bool on) override { timer_ = on; }
    void setTrayImage(int) override {}
    void setTrayHint(const std::string&) override {}
    void messageBox(const std::string&, const std::string& text, BoxIcon) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void showError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void closeMain() override {}

private:
    bool timer_ = false;
};

inline std::string BinDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

inline int Run(const std::string& command) { return std::system(command.c_str()); }

// The bid sizes given on the command line, else the defaults.
inline std::vector<long> Sizes(int argc, char** argv, std::vector<long> defaults) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    return sizes.empty() ? defaults : sizes;
}

// A scratch folder /tmp/<prefix>-XXXXXX holding an installation laid out by tsbids-mkdata in
// work/home; the password key goes to work/config, not the user's configuration folder.
// Exits when the installation cannot be made.
struct Scratch {
    std::string work, home;
};

inline Scratch MakeScratchInstallation(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    Scratch s{tmpl, tmpl + "/home"};
    ::setenv("XDG_CONFIG_HOME", (s.work + "/config").c_str(), 1);
    if (Run(BinDir() + "/tsbids-mkdata " + s.home + " >/dev/null") != 0) {
        std::fprintf(stderr, "tsbids-mkdata failed\n");
        std::exit(1);
    }
    return s;
}

// CPU seconds (user + system) of this process or its children, so that figures hold on a
// machine shared with other work.
inline double CpuSeconds(int who = RUSAGE_SELF) {
    struct rusage ru {};
    ::getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

template <class T>
struct ChildResult {
    T value{};
    bool ok = false;   // the child handed its value back
    long maxRssKb = 0;
};

// Runs fn in a child process; the child hands fn's value back through a pipe, the parent
// reads the child's peak memory.
template <class T, class Fn>
ChildResult<T> InChild(Fn fn) {
    static_assert(std::is_trivially_copyable_v<T>);
    ChildResult<T> r;
    int p[2];
    if (::pipe(p) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        T value = fn();
        (void)!::write(p[1], &value, sizeof value);
        _exit(0);
    }
    ::close(p[1]);
    r.ok = ::read(p[0], &r.value, sizeof r.value) == static_cast<ssize_t>(sizeof r.value);
    ::close(p[0]);
    int status;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    r.maxRssKb = ru.ru_maxrss;
    return r;
}

}  // namespace benchsupport
