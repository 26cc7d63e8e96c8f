/*
 * Gathers this process's identity as the job table records it: the machine id with a fallback
 * file, the boot id, the host name, the installation and the pid.
 */
#include "coord/WorkerIdentity.h"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace coord {

namespace {

// A missing or unreadable file yields an empty string.
std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

WorkerIdentity WorkerIdentity::Self(const std::string& installation) {
    WorkerIdentity w;
    w.machineId = firstLine("/etc/machine-id");
    if (w.machineId.empty()) w.machineId = firstLine("/var/lib/dbus/machine-id");
    w.bootId = firstLine("/proc/sys/kernel/random/boot_id");
    char host[HOST_NAME_MAX + 1] = {};
    // The buffer is one byte larger than the length passed to gethostname, so the name stays
    // terminated even if it is truncated.
    if (gethostname(host, sizeof host - 1) == 0) w.host = host;
    w.installation = installation;
    w.pid = static_cast<long>(::getpid());
    return w;
}

}  // namespace coord
