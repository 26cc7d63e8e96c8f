#pragma once
// The settings a job runs with, taken once when it starts and given to each of its stages: a
// save on the Setup page while the job runs applies from the next job.
#include <string>

#include "util/CostModelSettings.h"

struct JobSettings {
    std::string InputDir, OutputDir;   // end with '/' when not empty
    int VantorMaxInput = 80000;
    int HistoricalModel = 15341, MarginalModel = 15347, FutureModel = 15345;
    costmodel::CostModelSettings CostModel;
    std::string CostModelWarning;      // why the cost-model settings could not be read, if so
};
