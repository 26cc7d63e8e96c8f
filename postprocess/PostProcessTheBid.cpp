// Post-processing: reads the cost tables the cost model left for a bid in index order, pairs
// each cost record with its shipment line of the rated bid, writes the raw export, fills the
// result tables of each model, finishes them, has the workbooks made and delivers the files.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "postprocess/PostProcessTheBid.h"

#include "util/CommaText.h"
#include "util/ShipmentLine.h"
#include "util/FileUtil.h"
#include "util/JobNames.h"
#include "costmodel/CostParts.h"
#include "postprocess/PostProcessRun.h"
#include "tables/PathCase.h"
#include "tables/Util.h"
#include "workbook/ResultWorkbook.h"

namespace postprocess {

void PostProcessTheBid(const StageContext& context, const rating::RatingTables& tables,
                       const std::string& jobName, const costmodel::CostParts& parts) {
    PostProcessRun(context, tables, jobName, parts.CostTables()).Run();
}

namespace {

// Plain deletion: a file that is not there or cannot go is not reported.
void removeQuietly(const std::string& path) { std::remove(tables::resolvePathNoCase(path).c_str()); }

}  // namespace

PostProcessRun::PostProcessRun(const StageContext& context, const rating::RatingTables& tables,
                               const std::string& jobName, std::vector<int> parts)
    : context_(context), ratingTables_(tables), jobName_(jobName), parts_(std::move(parts)),
      job_(context.settings), raw_(tables), services_(tables), indexes_(context.data) {}

// When an error ends the run, the group rows get what was folded into them before their
// tables close (a side pass still running ends first).
PostProcessRun::~PostProcessRun() {
    if (side_)
        for (const std::string& path : side_->Stop()) LeaveCostTable(path, true);
    side_.reset();
    for (ResultSet& set : sets_) WriteGroupRows(set.group);
}

std::string PostProcessRun::CostPath(int part) const {
    return context_.folders.VTOutDir + baseName_ + std::to_string(part) + "Cost";
}

std::string PostProcessRun::WorkStem(char letter) const {
    return context_.folders.BidResultsDir + baseName_ + "Res" + letter;
}

void PostProcessRun::Run() {
    TMessLog& log = context_.log;
    log.Flush("Bid Processed.  Starting the Post Process...");
    JobMonthAndPlainName(jobName_, month_, bidFileName_);
    const size_t dot = bidFileName_.rfind('.');
    baseName_ = dot == std::string::npos ? bidFileName_ : bidFileName_.substr(0, dot);

    // Only the cost tables of this job's own parts; the first one missing ends the series.
    if (!parts_.empty() && tables::fileExistsNoCase(CostPath(parts_[0]) + ".dbf") && Prepare()) {
        for (size_t i = 0; i < parts_.size(); ++i) {
            part_ = parts_[i];
            const std::string costPath = CostPath(part_);
            if (!tables::fileExistsNoCase(costPath + ".dbf")) break;
            ReadCostTable(costPath, i + 1 < parts_.size() ? CostPath(parts_[i + 1]) : std::string());
        }
        if (side_)
            for (const std::string& path : side_->Done(true)) LeaveCostTable(path, true);
        // No row is added after the cost tables; closing here keeps the export whole even
        // when a later step ends the run with an error.
        raw_.Close();
        // Every detail row is in: a detail table that could not be written whole ends the run
        // here, before anything is finished or delivered (the table layer has logged why).
        for (ResultSet& set : sets_)
            if (TableHandle detail = set.detail.get(); detail && detail->flush() != 0)
                throw std::runtime_error("write error on " + detail->path());
        for (size_t model = 0; model < kModelLetters.size(); ++model) FinishModel(model);
        workbooks_.End();
        rated_.Close();
    }
    log.Flush("Post Process Complete");
}

bool PostProcessRun::Prepare() {
    TMessLog& log = context_.log;
    const bool shipperField = TableHasField(context_.data, "shipper", context_.folders.DataDir + "TSsResults.dbf");
    tables_.emplace(context_.data, context_.folders.DataDir, services_, shipperField);
    line_ = {};

    const std::string rawPath = job_.OutputDir + baseName_ + "Raw.csv";
    if (!raw_.Create(rawPath)) {
        log.FlushFmt("ERROR creating the raw export %s !", {rawPath});
        return false;
    }
    const std::string ratedPath = tables::resolvePathNoCase(context_.folders.RatedDir + bidFileName_);
    if (!rated_.Open(ratedPath)) {
        log.FlushFmt("ERROR opening the rated bid %s !", {ratedPath});
        raw_.Close();
        return false;
    }
    route_ = ModelRoute{{job_.HistoricalModel, job_.MarginalModel, job_.FutureModel}};
    if (const SidePass::Share share = SideShare(); share != SidePass::Share{}) {
        side_.emplace(ratingTables_, route_, share, month_, context_.folders.DataDir, shipperField);
        if (!side_->Open(ratedPath)) side_.reset();   // the main pass does every model then
    }
    return true;
}

// When the job costs every model, the side pass takes the future model's records and the
// marginal model's detail rows (for the models whose number no other setting takes first);
// the rest and the raw export stay here: about an even share of the work for each core.
SidePass::Share PostProcessRun::SideShare() const {
    std::string consolidation, costModel;
    bool rate = false;
    JobOptions(jobName_, consolidation, costModel, rate);
    SidePass::Share share{};
    if (costModel != "A") return share;
    if (route_.of(route_.numbers[1]) == 1) share[1] = kDetailRow;
    if (route_.of(route_.numbers[2]) == 2) share[2] = kBothRows;
    return share;
}

void PostProcessRun::ReadCostTable(const std::string& costPath, const std::string& next) {
    indexes_.Build(costPath);
    if (!next.empty() && tables::fileExistsNoCase(next + ".dbf")) indexes_.StartAhead(next);
    OwnedTable cost(OpenTableWithTag(context_.data, costPath, "misc"));
    if (!cost) {
        LeaveCostTable(costPath, false);
        return;
    }
    for (size_t model = 0; model < kModelLetters.size(); ++model)
        if (!sets_[model].created) sets_[model] = tables_->CreateResultTables(WorkStem(kModelLetters[model]));
    const bool sideTakes = side_ && side_->Take(costPath, sets_);
    VisitRecords(cost.get(), TakeCostFields(cost.get()), sideTakes ? side_->Taken() : SidePass::Share{});
    cost.close();
    if (!sideTakes) LeaveCostTable(costPath, true);
    if (side_)
        for (const std::string& path : side_->Done(false)) LeaveCostTable(path, true);
}

// Once every pass is done with a cost table. Only a file that opened as a table is repaired;
// another file is left as it is.
void PostProcessRun::LeaveCostTable(const std::string& costPath, bool opened) {
    if (opened) FixCorruptDbf(costPath + ".dbf", 0);
    removeQuietly(costPath + ".cdx");
}

void PostProcessRun::VisitRecords(TableHandle cost, const CostFields& fields, const SidePass::Share& taken) {
    VisitRoutedRecords(cost, fields, route_, [&](size_t set) {
        const unsigned folds = kBothRows & ~taken[set];
        if (!folds) {   // only the raw rows of the lines it reaches are made here
            const long misc1 = fields.whole(C::misc1);
            if (misc1 > rated_.Index()) ReadLinesUpTo(misc1, fields, CostRecord::ReadForRaw(fields));
            return;
        }
        const CostRecord record = CostRecord::Read(fields);
        ReadLinesUpTo(fields.whole(C::misc1), fields, record);
        FoldRecord(sets_[set], *tables_, services_, facts_, record, fields.whole(C::pieces), month_, folds);
    });
}

void PostProcessRun::ReadLinesUpTo(long misc1, const CostFields& fields, const CostRecord& record) {
    const RatedLines::Step step = rated_.StepTo(misc1, [&](std::string_view text) {
        // A line the cost model input left out has no cost record of its own.
        if (CanBeShipment(SplitLineColumns(text, lineCopy_, line_.data(), line_.size()), line_.data()))
            raw_.WriteRawRow(fields, record, line_);
    });
    if (step == RatedLines::Step::None) return;
    if (step == RatedLines::Step::PastEnd) line_ = {};   // nothing more to read: the remaining steps only count
    facts_.Take(line_);
}

void PostProcessRun::FinishModel(size_t model) {
    const char letter = kModelLetters[model];
    const std::string stem = WorkStem(letter);
    ResultSet& set = sets_[model];
    bool hasData = false;
    if (set.created) {
        tables_->CopyGroupsToSummary(set.summary, set.group);
        FinishTable(set.summary, Basis::Layout);
        set.summary.table.close();
        hasData = FinishTable(set.group, Basis::Component);
        set.group.table.close();
    }
    if (hasData)
        workbooks_.Write(context_.data, stem + "R1.dbf", context_.folders.ExeDir + "/ResultTemplate.xls");
    if (tables::fileExistsNoCase(stem + ".dbf")) FixCorruptDbf(stem + ".dbf", 0);
    removeQuietly(stem + ".cdx");
    set.detail.table.close();

    const std::string delivered = job_.OutputDir + baseName_ + letter;
    if (hasData) {
        MoveFileWithLog(stem + ".dbf", delivered + ".dbf");
        MoveFileWithLog(stem + "I.dbf", delivered + "I.dbf");
        MoveFileWithLog(stem + "R1.xls", delivered + "R1.xls");
    } else {
        removeQuietly(stem + ".dbf");
        removeQuietly(stem + "I.dbf");
    }
    removeQuietly(stem + "R1.dbf");
    removeQuietly(stem + "R1.cdx");
}

}  // namespace postprocess
