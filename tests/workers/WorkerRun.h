#pragma once
// Installations laid out by tsbids-mkdata and the tsbids program run on them as a user runs
// it: started in a folder of its own, killed with SIGKILL, its log read back.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "claims/ClaimOwner.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TestHome.h"

namespace workers {

namespace fs = std::filesystem;

inline int Run(const std::string& command) { return std::system(command.c_str()); }

// An installation in dir with the given input and output folders and [Workers] settings.
// The sealed cost-model password's key lies in a folder of its own: every installation
// made here shares it, so the variable stays set for the programs started later.
inline void MakeInstallation(const std::string& keyFolder, const std::string& dir,
                             const std::string& input, const std::string& output,
                             const std::string& workers) {
    ::setenv("XDG_CONFIG_HOME", keyFolder.c_str(), 1);
    fs::create_directories(keyFolder);
    testsupport::OwnRuntimeFolder(keyFolder);
    ASSERT_EQ(Run(std::string(MKDATA) + " '" + dir + "' >/dev/null"), 0);
    fs::create_directories(input);
    fs::create_directories(output);
    std::ofstream ini(dir + "/TSBids.Ini", std::ios::app | std::ios::binary);
    ini << "[Settings]\r\nInputDir=" << input << "\r\nOutputDir=" << output << "\r\n";
    if (!workers.empty()) ini << "[Workers]\r\n" << workers;
}

// A bid of that many generated lines written to path whole (made beside it, then renamed,
// as an upload arrives).
inline void DropBid(const std::string& path, long lines, int seed) {
    const std::string staged = fs::path(path).parent_path().parent_path().string() + "/." +
                               fs::path(path).filename().string() + std::to_string(seed) + ".staged";
    ASSERT_EQ(Run(std::string(MKBID) + " --lines " + std::to_string(lines) + " --seed " +
                  std::to_string(seed) + " --out '" + staged + "' >/dev/null"),
              0);
    fs::rename(staged, path);
}

inline std::string LogText(const std::string& dir) {
    std::string text;
    for (int day = 1; day <= 7; ++day)
        text += testsupport::ReadFile(dir + "/log/TSBids" + std::to_string(day) + ".log");
    return text;
}

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// tsbids with that mode ("--once", "--headless") on the installation, in its folder.
inline pid_t Start(const std::string& dir, const std::string& mode) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int out = open((dir + "/program-output.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execl(TSBIDS, TSBIDS, mode.c_str(), "--home", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

inline int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> kids;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t kid; in >> kid;) kids.push_back(kid);
    return kids;
}

// Running, not a zombie that nobody has reaped yet.
inline bool Runs(pid_t pid) {
    unsigned long long started = 0;
    bool zombie = false;
    return claim::ProcessStart(pid, started, zombie) && !zombie;
}

// SIGKILL, as a user's kill -9 or the machine's end. The programs it started (the cost
// program, the office) end with it by their parent-death signal; their end is waited for, so
// that the next run starts as after a real kill.
inline void KillHard(pid_t pid) {
    const std::vector<pid_t> kids = ChildrenOf(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (pid_t kid : kids)
        for (int i = 0; i < 600 && Runs(kid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Polls until the condition holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition, double seconds, int everyMs = 2) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
    return condition();
}

// Rows of a raw export or result table, read by figures.py.
inline long RowsOf(const std::string& path) {
    std::istringstream in(testsupport::CommandOutput("/usr/bin/python3 " FIGURES_PY " '" + path + "' 2>/dev/null"));
    long rows = -1;
    in >> rows;
    return rows;
}

inline std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace workers
