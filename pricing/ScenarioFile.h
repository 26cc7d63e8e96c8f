#pragma once
// Scenario files: JSON a person can read and edit (pricing/scenario.schema.json; README.md
// beside it shows an example), saved beside the job's results as
// base + "Scenario_" + name + ".json". Every figure of a scenario can be reproduced from the
// job and the file alone.
#include <optional>
#include <string>
#include <vector>

#include "pricing/Scenario.h"

namespace pricing {

// Parses a scenario; nullopt with the errors ("line 7, key \"discount_pct\": ...") when it
// is not one. Unknown keys are errors (a misspelt key would otherwise be a silent default).
// Values are checked too (CheckScenario without a job).
std::optional<Scenario> ParseScenario(const std::string& text, std::vector<std::string>* errors);
std::optional<Scenario> ReadScenarioFile(const std::string& path, std::vector<std::string>* errors);

std::string ScenarioJson(const Scenario& s);

// A name the analyst may give: 1-64 letters, digits, blanks, '-', '_' or '.', not starting
// with '.' (it becomes part of a file name and never leaves the output folder).
bool ValidScenarioName(const std::string& name);
std::string ScenarioPath(const std::string& outputDir, const std::string& base, const std::string& name);
// Writes the scenario under its name (fresh file renamed into place); false with error.
bool SaveScenario(const Scenario& s, const std::string& outputDir, std::string* error);

}  // namespace pricing
