// The cost model stage: the bid becomes the cost model's "FORMAT 11" input files, then the
// cost-model program runs on each of them.
#include <exception>

#include "core/BidSystem.h"
#include "costmodel/CostModelRun.h"
#include "costmodel/CostParts.h"
#include "costmodel/Format11Writer.h"

costmodel::CostParts TBidSystem::VantorTheBid(const std::string& bidFileName, const std::string& consolidation,
                              const std::vector<std::string>& groupKeys,
                              const std::vector<long long>& groupSums,
                              const std::string& costModel, const JobSettings* settings) {
    struct StatusReset {
        IShell& shell;
        ~StatusReset() { shell.setStatus(""); }
    } statusReset{shell()};

    const JobSettings taken = settings ? *settings : CurrentSettings();
    costmodel::VantorJob job;
    job.settings = &taken;
    job.bidFileName = bidFileName;
    const size_t dot = bidFileName.rfind('.');
    job.baseName = dot == std::string::npos ? bidFileName : bidFileName.substr(0, dot);
    job.consolidation = consolidation;
    job.groupKeys = &groupKeys;
    job.groupSums = &groupSums;
    job.costModel = costModel;

    Log->Add("Starting VantorTheBid");
    costmodel::CostParts parts;
    try {
        costmodel::Format11Writer writer(*this, job);
        writer.Run();
        parts.made = writer.Made();
        parts.written = writer.WentThrough();
    } catch (const std::exception& e) {
        // A part file that could not be written in full (disk full, read error of the bid):
        // the cost model is not run on an incomplete input.
        Log->Flush(std::string("EXCEPTION! VantorTheBid: ") + e.what());
        return costmodel::CostParts{};
    }
    if (!parts.made.empty()) {
        costmodel::CostModelRun run(*this, job.baseName, costModel, parts.made, taken);
        run.Run();
        parts.ran = run.Succeeded();
    }
    return parts;
}
