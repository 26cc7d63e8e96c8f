#pragma once
// One post-process of a bid: the state that lives for one call of PostProcessTheBid (the
// counters, the open tables, the current shipment line) and its steps.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "rating/ReferenceTables.h"
#include "util/JobContext.h"
#include "postprocess/CostIndexes.h"
#include "postprocess/ModelRows.h"
#include "postprocess/RatedLines.h"
#include "postprocess/RawExport.h"
#include "postprocess/ResultTables.h"
#include "postprocess/SidePass.h"
#include "workbook/ResultWorkbook.h"

namespace postprocess {

// Model letters in the order in which they are routed and finished.
inline constexpr std::array<char, 3> kModelLetters = {'H', 'M', 'F'};

class PostProcessRun {
public:
    // parts: the part numbers whose cost tables are read, in this order.
    PostProcessRun(const StageContext& context, const rating::RatingTables& tables,
                   const std::string& jobName, std::vector<int> parts);
    ~PostProcessRun();
    PostProcessRun(const PostProcessRun&) = delete;
    PostProcessRun& operator=(const PostProcessRun&) = delete;
    // Runs every step; an error writing the raw export or making a workbook leaves by an
    // exception, with every table of the run closed.
    void Run();

private:
    bool Prepare();                                 // steps 5 to 8; false: nothing more to do
    // next: the cost table read after this one (its index is built meanwhile), or empty.
    void ReadCostTable(const std::string& costPath, const std::string& next);
    void LeaveCostTable(const std::string& costPath, bool opened);
    // taken: what the side pass folds of each model's records; the rest is folded here.
    void VisitRecords(TableHandle cost, const CostFields& fields, const SidePass::Share& taken);
    SidePass::Share SideShare() const;
    void ReadLinesUpTo(long misc1, const CostFields& fields, const CostRecord& record);
    void FinishModel(size_t model);
    std::string CostPath(int part) const;          // the cost table of a part, without ".dbf"
    std::string WorkStem(char letter) const;

    const StageContext& context_;
    const rating::RatingTables& ratingTables_;
    std::string jobName_, month_, bidFileName_, baseName_;
    std::vector<int> parts_;
    JobSettings job_;
    ModelRoute route_;
    int part_ = 0;
    std::string lineCopy_;   // the current shipment line, split in place
    LineColumns line_{};     // its columns, views into lineCopy_
    LineFacts facts_;
    RatedLines rated_;
    RawExport raw_;
    ServiceNames services_;
    std::optional<ResultTables> tables_;
    std::array<ResultSet, 3> sets_;
    CostIndexes indexes_;
    std::optional<SidePass> side_;   // a share of the records, when the job costs every model
    workbook::ResultWorkbookWriter workbooks_;   // one office for the job's workbooks
};

}  // namespace postprocess
