#pragma once
// The status line at the foot of the window: what lblStatus shows, a notice of the last
// action of the window (an upload), and while the job cycle is idle the last job finished.
#include <ctime>
#include <string>

#include "core/Upload.h"

struct StatusLineState {
    std::string status;         // lblStatus
    std::string notice;         // said once, until the next job or upload
    bool busy = false;          // a job cycle runs
    std::string lastJob;        // job file name; empty before the first job
    bool lastJobDelivered = false;
    std::time_t lastJobAt = 0;
};

std::string StatusLineText(const StatusLineState& state);

// What an upload did, in one line: its refusals and failures first; empty for a month that
// was not valid (its own box says so).
std::string UploadNotice(const UploadReport& report);
