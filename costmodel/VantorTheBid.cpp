// The cost model stage: the bid becomes the cost model's "FORMAT 11" input files, then the
// cost-model program runs on each of them.
#include "costmodel/VantorTheBid.h"

#include <exception>

#include "costmodel/CostModelRun.h"
#include "costmodel/Format11Writer.h"

namespace costmodel {

CostParts VantorTheBid(const StageContext& context, const rating::RatingTables& tables,
                       const std::string& bidFileName, const std::string& consolidation,
                       const std::vector<std::string>& groupKeys,
                       const std::vector<long long>& groupSums, const std::string& costModel) {
    StatusReset statusReset{context.progress};
    TMessLog& log = context.log;

    VantorJob job;
    job.settings = &context.settings;
    job.bidFileName = bidFileName;
    const size_t dot = bidFileName.rfind('.');
    job.baseName = dot == std::string::npos ? bidFileName : bidFileName.substr(0, dot);
    job.consolidation = consolidation;
    job.groupKeys = &groupKeys;
    job.groupSums = &groupSums;
    job.costModel = costModel;

    log.Add("Starting VantorTheBid");
    CostParts parts;
    try {
        Format11Writer writer(context, tables, job);
        writer.Run();
        parts.made = writer.Made();
        parts.written = writer.WentThrough();
        parts.records = writer.Records();
        parts.notShipments = writer.NotShipments();
        parts.firstNotShipments = writer.FirstNotShipments();
    } catch (const std::exception& e) {
        // A part file that could not be written in full (disk full, read error of the bid):
        // the cost model is not run on an incomplete input.
        log.Flush(std::string("EXCEPTION! VantorTheBid: ") + e.what());
        return CostParts{};
    }
    if (parts.records == 0 && parts.notShipments > 0)
        log.Flush("VTTB - ERROR No line of the bid is a shipment: nothing is costed !");
    if (!parts.made.empty()) {
        CostModelRun run(context, job.baseName, costModel, parts.made);
        run.Run();
        parts.ran = run.Succeeded();
    }
    return parts;
}

}  // namespace costmodel
