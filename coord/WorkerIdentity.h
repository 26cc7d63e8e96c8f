#pragma once
// Who holds a job, as the jobs table records it: the machine (/etc/machine-id, which two
// machines of one host name, or two containers, do not share), its boot, the process and the
// installation. The host name is kept for people to read only; nothing is decided by it.
#include <string>

namespace coord {

struct WorkerIdentity {
    std::string machineId;      // /etc/machine-id (or /var/lib/dbus/machine-id)
    std::string bootId;         // /proc/sys/kernel/random/boot_id
    std::string host;           // for the listing only
    std::string installation;   // the installation's folder
    long pid = 0;

    static WorkerIdentity Self(const std::string& installation);
};

}  // namespace coord
