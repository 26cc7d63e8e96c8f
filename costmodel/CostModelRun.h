#pragma once
// Run phase of the cost model stage: for every part file the writing phase made, the outputs
// of an earlier run are removed, the parameter file "ts_dde.txt" is written, the part file
// moves into the cost-model folder and the cost-model program runs on it. The parts run one
// after the other.
#include <string>
#include <vector>

#include "util/CostModelSettings.h"
#include "costmodel/JobLogonKeys.h"
#include "util/JobContext.h"

namespace costmodel {

struct ModelNumbers {
    int historical = 0, marginal = 0, future = 0;
};

// Fields 9 to 11 of the parameter line for a cost-model letter: "H", "M", "F" one model,
// anything else all three.
std::string ModelFields(const std::string& costModel, const ModelNumbers& models);

// The parameter line (27 fields, nothing quoted, without its line end) for part file name
// f11Name of a bid with the given base name and part number.
std::string ParameterLine(const std::string& vtOutDir, const std::string& baseName, int part,
                          const std::string& costModel, const ModelNumbers& models);

class CostModelRun {
public:
    // parts: the part numbers the writing phase made, ascending.
    CostModelRun(const StageContext& context, const std::string& baseName, const std::string& costModel,
                 std::vector<int> parts);
    void Run();
    int PartsRun() const { return partsRun_; }
    // The parts the program ended on with exit status 0, ascending.
    const std::vector<int>& Succeeded() const { return succeeded_; }

private:
    // true when the program ended on the part with exit status 0.
    bool runPart(int part, const std::string& password, bool passwordReady);

    const StageContext& context_;
    std::string baseName_, costModel_;
    std::vector<int> parts_, succeeded_;
    JobSettings job_;
    int partsRun_ = 0;
    CostModelSettings settings_;
    JobLogonKeys logonKeys_;   // with PasswordVia=stdin: the runs after the first skip the argon2id check
};

}  // namespace costmodel
