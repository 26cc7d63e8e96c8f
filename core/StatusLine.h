#pragma once
// The status line at the foot of the window: what lblStatus shows, a notice of the last
// action of the window (an upload), and while the job cycle is idle the last job finished.
#include <ctime>
#include <string>

#include "core/JobStatus.h"
#include "core/Upload.h"

struct StatusLineState {
    std::string status;         // lblStatus
    std::string notice;         // said once, until the next job or upload
    bool busy = false;          // a job cycle runs
    std::string lastJob;        // job file name; empty before the first job
    bool lastJobDelivered = false;
    std::time_t lastJobAt = 0;
    std::string progress;       // the running job, its stage and how far (ProgressText)
};

std::string StatusLineText(const StatusLineState& state);

// The running job, its stage and how far, in one line: "BIG_1226_DAR.TXT: bid processing,
// 420,000 of 1,000,000 lines"; the lines are left out while the stage counts none, the total
// while it is not known. Empty between jobs.
std::string ProgressText(const core::JobStatus& status);
// A count with thousands separators: 1234567 as "1,234,567".
std::string GroupedCount(long long n);
// A figure with the decimals given and thousands separators: 1234567.891 at 2 as
// "1,234,567.89" (with "." between thousands where the decimal separator is ",").
std::string GroupedFixed(double value, int decimals);

// What an upload did, in one line: its refusals and failures first (which options were not
// set, which character a job name may not hold), then how many files were moved into which
// input folder; for a month that was not valid, that nothing was uploaded.
std::string UploadNotice(const UploadReport& report);
