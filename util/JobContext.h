#pragma once
// What every stage of a job is handed for one call: the job's settings, the installation's
// folders, the message log, the program-wide data handle and where its progress goes.
#include <string>

#include "log/MessLog.h"
#include "tables/Handles.h"
#include "util/JobSettings.h"
#include "util/Progress.h"

// The installation's fixed folders, laid out at start-up.
struct InstallationFolders {
    std::string ExeDir;                                      // no trailing '/'
    std::string DataDir, RatedDir, VTOutDir, BidResultsDir;   // end with '/'
};

struct StageContext {
    const JobSettings& settings;
    InstallationFolders folders;
    TMessLog& log;
    DataHandle data;
    StageProgress& progress;
};

// Clears the status label however a stage ends.
struct StatusReset {
    StageProgress& progress;
    ~StatusReset() { progress.setStatus(""); }
};
