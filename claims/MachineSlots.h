#pragma once
// How many jobs the workers of one user run at once on this machine. Three workers on two
// cores each run slower than twice a job's time alone; capped at the cores, the third waits
// with its jobs left in the input folder for any worker to take. A slot is an flock on one
// of N files in a folder of this user's on this machine: the kernel drops it with its holder,
// so a killed worker frees its slot.
#include <string>

namespace claim {

class MachineSlots {
public:
    // slots < 1: as many as the cores this process may run on.
    MachineSlots(std::string folder, int slots);
    ~MachineSlots();
    MachineSlots(const MachineSlots&) = delete;
    MachineSlots& operator=(const MachineSlots&) = delete;

    // Makes the folder (mode 0700) and checks it is a folder of this user's that no one else
    // may write; false with the reason: then no job is held back.
    bool Open(std::string& error);
    // False while every slot is held by another worker; true when held or not in use.
    bool TryTake();
    void Release();
    int Slots() const { return slots_; }
    const std::string& Folder() const { return folder_; }

    // The service manager's runtime folder of the unit ($RUNTIME_DIRECTORY), else
    // $XDG_RUNTIME_DIR/tsbids, else /tmp/tsbids-slots-UID.
    static std::string DefaultFolder();
    static int Cores();

private:
    std::string folder_;
    int slots_;
    bool open_ = false;
    int held_ = -1;   // the descriptor of the slot held
};

}  // namespace claim
