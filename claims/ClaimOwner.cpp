/*
 * Builds, writes, reads and judges a process's identity: host, machine id, boot id, pid namespace,
 * installation, pid and start time. Self fills it from /etc and /proc, Text writes it as
 * "key=value" lines that Parse reads back, and FolderName turns it into a file-name-safe folder
 * name. JudgeLocally compares another owner with Self's result, reading the other pid's stat
 * through ProcessStart.
 */
#include "claims/ClaimOwner.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace claim {

namespace {

// Empty when the file cannot be opened or is empty; getline drops the newline.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Each byte other than an ASCII letter, digit or '-' becomes '_', e.g. "web.01" gives "web_01"; an
// empty result becomes "host", so no part of the folder name is empty.
std::string safeName(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-';
        out += plain ? c : '_';
    }
    return out.empty() ? std::string("host") : out;
}

}  // namespace

bool ProcessStart(long pid, unsigned long long& startTime, bool& zombie) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    // The text after ')' begins with field 3, the state.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    rest >> state;
    zombie = state == "Z" || state == "X";
    std::string field;
    // Skipping fields 4 to 21 leaves field 22, the start time, as the next read.
    for (int i = 4; i <= 21; ++i) rest >> field;   // fields 4..21
    if (!(rest >> startTime)) return false;
    return true;
}

ClaimOwner ClaimOwner::Self(const std::string& exeDir) {
    ClaimOwner o;
    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the zeroed buffer is passed, so the name stays terminated.
    if (gethostname(host, sizeof host - 1) == 0) o.host = host;
    o.machineId = firstLine("/etc/machine-id");
    if (o.machineId.empty()) o.machineId = firstLine("/var/lib/dbus/machine-id");
    o.bootId = firstLine("/proc/sys/kernel/random/boot_id");
    char ns[256] = {};
    // readlink does not terminate its result, so only n bytes are taken; on failure pidNs stays
    // empty.
    const ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (n > 0) o.pidNs.assign(ns, static_cast<size_t>(n));
    o.exeDir = exeDir;
    o.pid = static_cast<long>(getpid());
    bool zombie = false;
    // The result is ignored: startTime stays 0 when the stat cannot be read.
    ProcessStart(o.pid, o.startTime, zombie);
    return o;
}

std::string ClaimOwner::Text() const {
    std::ostringstream s;
    s << "host=" << host << "\nmachine_id=" << machineId << "\nboot_id=" << bootId << "\npid_ns=" << pidNs << "\npid=" << pid
      << "\nstart_time=" << startTime << "\ninstallation=" << exeDir << "\n";
    return s.str();
}

// Lines without '=' and unknown keys are skipped, a repeated key keeps its last value, and keys
// absent from the text leave out's earlier values.
bool ClaimOwner::Parse(const std::string& text, ClaimOwner& out) {
    std::istringstream in(text);
    std::string line;
    bool havePid = false;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        try {
            if (key == "host") out.host = value;
            else if (key == "machine_id") out.machineId = value;
            else if (key == "boot_id") out.bootId = value;
            else if (key == "pid_ns") out.pidNs = value;
            else if (key == "installation") out.exeDir = value;
            else if (key == "pid") out.pid = std::stol(value), havePid = true;
            else if (key == "start_time") out.startTime = std::stoull(value);
        } catch (const std::exception&) {
            // stol or stoull threw on a non-numeric or out-of-range value.
            return false;
        }
    }
    // A boot id is required because JudgeLocally compares it first.
    return havePid && !out.bootId.empty();
}

std::string ClaimOwner::FolderName() const {
    return "claims-" + safeName(host) + "-" + safeName(machineId.substr(0, 12)) + "-" +
           safeName(bootId.substr(0, 8)) + "-" + std::to_string(pid) + "-" + std::to_string(startTime);
}

Liveness JudgeLocally(const ClaimOwner& other, const ClaimOwner& self) {
    if (other.bootId != self.bootId) {
        // Our own installation on this very machine, before a restart: nothing of it runs
        // now. The machine is told by its machine id, never by its host name, which two
        // machines (or containers) may share.
        if (!self.machineId.empty() && other.machineId == self.machineId && other.exeDir == self.exeDir)
            return Liveness::Gone;
        return Liveness::Unknown;
    }
    // Same boot, but pids of another namespace cannot be looked up here.
    if (other.pidNs != self.pidNs) return Liveness::Unknown;
    unsigned long long start = 0;
    bool zombie = false;
    if (!ProcessStart(other.pid, start, zombie)) return Liveness::Gone;
    // A reused pid has another start time.
    if (zombie || start != other.startTime) return Liveness::Gone;
    return Liveness::Alive;
}

}  // namespace claim
