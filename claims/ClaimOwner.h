#pragma once
// Who holds a claim: enough to tell, later and from another process, whether its owner is
// still running. On the owner's own machine (same boot, same process id namespace) the
// process table decides; elsewhere only the lease's time stamp can.
#include <string>

namespace claim {

struct ClaimOwner {
    std::string host;        // for people to read; nothing is decided by it
    std::string machineId;   // /etc/machine-id: two machines of one host name differ in it
    std::string bootId;      // /proc/sys/kernel/random/boot_id
    std::string pidNs;       // the pid namespace, so that a container's pids are not ours
    std::string exeDir;      // the installation
    long pid = 0;
    unsigned long long startTime = 0;   // clock ticks after boot: a reused pid has another

    static ClaimOwner Self(const std::string& exeDir);
    std::string Text() const;   // "key=value" lines, as the lease file holds them
    static bool Parse(const std::string& text, ClaimOwner& out);
    // The name of the owner's claim folder: host, machine, boot, pid and start time, safe as a
    // file name (containers of one host name often all run as pid 1).
    std::string FolderName() const;
};

enum class Liveness { Alive, Gone, Unknown };

// What this machine can say of the owner without a lease: Gone when its process ended (or
// its machine restarted since, for a claim of this very installation), Alive when it still
// runs, Unknown for a process this machine cannot see.
Liveness JudgeLocally(const ClaimOwner& other, const ClaimOwner& self);

// The start time (field 22 of /proc/PID/stat) and whether the process is a zombie; false
// when there is no such process.
bool ProcessStart(long pid, unsigned long long& startTime, bool& zombie);

}  // namespace claim
