#pragma once
// One LibreOffice process (soffice.bin) of our own: started invisible with a private profile
// folder and a pipe name that no other office uses, in a process group of its own, and ended
// so that none of its processes outlives this object. Knows nothing of UNO.
#include <sys/types.h>

#include <string>

namespace workbook {

class OfficeProcess {
public:
    OfficeProcess() = default;
    ~OfficeProcess() { Dispose(); }
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Makes the profile folder and the pipe name and spawns soffice.bin; throws
    // std::runtime_error when it cannot be spawned.
    void Spawn();
    // Spawns again after an exit (a fresh profile's first start ends with status 81); the
    // profile that start left is kept as the seed later offices start from.
    void Respawn();

    // True while the process has not ended; once it has, these tell how.
    bool Running();
    pid_t pid() const { return pid_; }
    int ExitCode() const { return exitCode_; }        // -1 unless it exited
    const std::string& DescribeEnd() const { return end_; }   // "exit status 81", "signal 9"
    bool EndedBySignal() const { return end_.rfind("signal ", 0) == 0; }
    const std::string& PipeName() const { return pipe_; }
    std::string OfficeOutput() const;             // the tail of what it wrote, for error texts

    // Waits up to graceSeconds for the process to end by itself, then SIGTERM and 5 s, then
    // SIGKILL; kills what is left of its process group and reaps it. Never throws; safe to
    // call more than once.
    void Stop(double graceSeconds);
    // Stop(0) and the profile folder removed.
    void Dispose();

private:
    bool WaitEnded(double seconds);   // without reaping, so the group id stays ours
    void Reap();

    pid_t pid_ = -1;
    bool ended_ = false;              // ended but not yet reaped
    int exitCode_ = -1;
    std::string end_;
    std::string profile_;             // private profile folder (with the office's output log)
    std::string pipe_;
};

// The office's program: TSBIDS_SOFFICE in the environment, else the installed soffice.bin.
std::string OfficeProgram();

}  // namespace workbook
