#include "workbook/OfficeProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace workbook {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The office clears and touches large heap blocks over and over while it starts; when its
// heap grows in large steps they come fresh from the kernel instead, which cuts its start
// from about 3.7 s to 1 s of CPU here (minor page faults 270,000 -> 40,000). Memory +30 MB.
constexpr const char* kHeapTuning = "glibc.malloc.top_pad=268435456";

// Our environment for the office, with the heap tuning added to any tunables already set.
std::vector<std::string> OfficeEnvironment() {
    std::vector<std::string> env;
    bool tuned = false;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) {
            if (entry.find("glibc.malloc.top_pad=") == std::string::npos)
                entry += std::string(entry.size() > 15 ? ":" : "") + kHeapTuning;
            tuned = true;
        }
        env.push_back(std::move(entry));
    }
    if (!tuned) env.push_back(std::string("GLIBC_TUNABLES=") + kHeapTuning);
    return env;
}

// The profile an office leaves after its first start, which ends with status 81 so that
// the office starts again on it. Kept for the life of the program: later offices start on a
// copy of it and so start once.
class ProfileSeed {
public:
    ~ProfileSeed() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // Keeps a copy of the profile (without our output log) unless there is one already.
    void Keep(const std::string& profile) {
        std::lock_guard<std::mutex> lock(m_);
        if (!path_.empty()) return;
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        RemoveOrphans(tmp);
        std::string tmpl = (tmp / (kPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) return;
        for (const fs::directory_entry& e : fs::directory_iterator(profile, ec)) {
            if (e.path().filename() == "office.log") continue;
            fs::copy(e.path(), tmpl / e.path().filename(), fs::copy_options::recursive, ec);
            if (ec) break;
        }
        if (ec) {
            fs::remove_all(tmpl, ec);
            return;
        }
        path_ = tmpl;
    }
    // Fills an empty profile folder from the seed; false when there is none.
    bool CopyInto(const std::string& profile) {
        std::lock_guard<std::mutex> lock(m_);
        if (path_.empty()) return false;
        std::error_code ec;
        fs::copy(path_, profile, fs::copy_options::recursive, ec);
        return !ec;
    }

private:
    static constexpr const char* kPrefix = "tsbids-office-seed-";

    // Seeds of programs that ended without removing theirs (killed, or a child that left
    // by _exit): their process is gone.
    static void RemoveOrphans(const fs::path& tmp) {
        std::error_code ec;
        const std::string prefix = kPrefix;
        for (const fs::directory_entry& e : fs::directory_iterator(tmp, ec)) {
            const std::string name = e.path().filename().string();
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid <= 0 || pid == getpid()) continue;
            if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
                std::error_code removeError;
                fs::remove_all(e.path(), removeError);
            }
        }
    }

    std::mutex m_;
    std::string path_;
};

ProfileSeed& Seed() {
    static ProfileSeed seed;
    return seed;
}

std::string UniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%ld_%u_%08x", static_cast<long>(getpid()), counter++, rd());
    return buf;
}

std::string FileUrlOfFolder(const std::string& path) {
    // The folder is one we made under the temporary folder: only plain characters need care.
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-_.~", c)) url += static_cast<char>(c);
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

}  // namespace

std::string OfficeProgram() {
    if (const char* given = std::getenv("TSBIDS_SOFFICE"); given && *given) return given;
    return std::string(TSBIDS_LO_PROGRAM_DIR) + "/soffice.bin";
}

void OfficeProcess::Spawn() {
    if (profile_.empty()) {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        std::string tmpl = (tmp / "tsbids-office-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            throw std::runtime_error("Cannot make a profile folder for the office in " + tmp.string() +
                                     ": " + std::strerror(errno));
        profile_ = buf.data();
        pipe_ = "tsbids_office_" + UniqueSuffix();
        Seed().CopyInto(profile_);   // without a seed the office makes the profile itself
    }
    const std::string program = OfficeProgram();
    std::vector<std::string> args = {
        program, "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
        "--nolockcheck", "--nofirststartwizard",
        "-env:UserInstallation=" + FileUrlOfFolder(profile_),
        "--accept=pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext"};
    // The office must not outlive us when we end abruptly (a crash, SIGKILL): setpriv execs it
    // in the same process with a parent-death signal. Without setpriv it starts plainly.
    std::string path = program;
    if (access(kSetpriv, X_OK) == 0) {
        args.insert(args.begin(), {kSetpriv, "--pdeathsig", "KILL", "--"});
        path = kSetpriv;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = OfficeEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    const std::string log = profile_ + "/office.log";
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, profile_.c_str());
    // A process group of its own, so that every process the office starts can be ended
    // together; default signal handling and no blocked signals, whatever ours are.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("Cannot start the office " + program + ": " + std::strerror(rc));
    pid_ = pid;
    ended_ = false;
    exitCode_ = -1;
    end_.clear();
}

void OfficeProcess::Respawn() {
    Stop(0);   // reaps the ended process; the profile stays for the second start
    Seed().Keep(profile_);
    Spawn();
}

bool OfficeProcess::Running() {
    if (pid_ <= 0) return false;
    if (ended_) return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) { ended_ = true; return false; }
        return true;
    }
    if (info.si_pid == 0) return true;
    ended_ = true;
    if (info.si_code == CLD_EXITED) {
        exitCode_ = info.si_status;
        end_ = "exit status " + std::to_string(info.si_status);
    } else {
        end_ = "signal " + std::to_string(info.si_status);
    }
    return false;
}

bool OfficeProcess::WaitEnded(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void OfficeProcess::Reap() {
    if (pid_ <= 0) return;
    // The leader is a zombie (or gone): its group id cannot be taken by another process yet.
    kill(-pid_, SIGKILL);
    int status = 0;
    pid_t r;
    do r = waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r == pid_ && end_.empty()) {
        if (WIFEXITED(status)) {
            exitCode_ = WEXITSTATUS(status);
            end_ = "exit status " + std::to_string(exitCode_);
        } else if (WIFSIGNALED(status)) {
            end_ = "signal " + std::to_string(WTERMSIG(status));
        }
    }
    pid_ = -1;
    ended_ = false;
}

void OfficeProcess::Stop(double graceSeconds) {
    if (pid_ > 0) {
        if (!WaitEnded(graceSeconds)) {
            kill(-pid_, SIGTERM);
            if (!WaitEnded(5)) {
                kill(-pid_, SIGKILL);
                WaitEnded(30);
            }
        }
        Reap();
    }
}

void OfficeProcess::Dispose() {
    Stop(0);
    if (!profile_.empty()) {
        std::error_code ec;
        fs::remove_all(profile_, ec);
        profile_.clear();
    }
}

std::string OfficeProcess::OfficeOutput() const {
    if (profile_.empty()) return {};
    std::ifstream in(profile_ + "/office.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.size() > 400) text = "..." + text.substr(text.size() - 400);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace workbook
