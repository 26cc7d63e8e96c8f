#pragma once
// Job file names: base name [ "_" month(4) ] "_" consolidation cost-model rate extension.
#include <string>

bool IsJobFile(const std::string& name);
// Leaves the outputs as the caller set them when the name has no option suffix.
void JobOptions(const std::string& name, std::string& consolidation, std::string& costModel,
                bool& rate);
void JobMonthAndPlainName(const std::string& name, std::string& month, std::string& plainName);
