#pragma once
// Job file names: base name [ "_" month(4) ] "_" consolidation cost-model rate extension.
#include <string>

bool IsJobFile(const std::string& name);
// Leaves the outputs as the caller set them when the name has no option suffix.
void JobOptions(const std::string& name, std::string& consolidation, std::string& costModel,
                bool& rate);
void JobMonthAndPlainName(const std::string& name, std::string& month, std::string& plainName);
// Why a job name cannot pass through the cost program's comma-separated parameter line or
// stand on one line of the log: "a comma", "a line break", "a control character"; empty
// when it can.
std::string JobNameFault(const std::string& name);
// The name with every control character written as \xHH, for a message (log lines get it
// from the log itself).
std::string VisibleName(const std::string& name);
