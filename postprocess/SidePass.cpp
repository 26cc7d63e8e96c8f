#include "postprocess/SidePass.h"

#include <system_error>
#include <utility>

#include "app/BidSystem.h"
#include "app/CommaText.h"

namespace postprocess {

SidePass::SidePass(const TBidSystem& system, const ModelRoute& route, const Share& share, std::string month,
                   const std::string& dataDir, bool shipperField)
    : share_(share), route_(route), month_(std::move(month)), services_(system),
      tables_(nullptr, dataDir, services_, shipperField) {
    data_.errFieldName = 0;
}

SidePass::~SidePass() { Join(); }

bool SidePass::Open(const std::string& ratedPath) { return rated_.Open(ratedPath); }

bool SidePass::Begin(const std::string& costPath) {
    Join();
    opened_ = {};
    go_ = {};
    reports_.clear();
    dropReports_ = false;
    goGiven_ = false;
    error_ = nullptr;
    try {
        thread_ = std::thread(&SidePass::Run, this, costPath);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool SidePass::Go(std::array<ResultSet, 3>* sets) {
    const bool opened = opened_.get_future().get();
    // A table the main pass could not open has told the log why already.
    if (!sets) dropReports_ = true;
    go_.set_value(opened ? sets : nullptr);
    goGiven_ = true;
    return opened && sets;
}

void SidePass::Join() {
    if (!thread_.joinable()) return;
    if (!goGiven_) {   // an error in the main pass came between Begin and Go
        dropReports_ = true;
        go_.set_value(nullptr);
        goGiven_ = true;
    }
    thread_.join();
    if (!dropReports_)
        for (const std::string& report : reports_) tables::reportError(report);
    reports_.clear();
}

void SidePass::Finish() {
    Join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void SidePass::Run(std::string costPath) {
    tables::holdReports(&reports_);
    OwnedTable cost;
    bool toldOpened = false;
    try {
        cost = OwnedTable(OpenTableWithTag(&data_, costPath, "misc"));
        opened_.set_value(static_cast<bool>(cost));
        toldOpened = true;
        if (std::array<ResultSet, 3>* sets = go_.get_future().get()) Pass(cost.get(), *sets);
    } catch (...) {
        error_ = std::current_exception();
        if (!toldOpened) {
            opened_.set_value(false);
            go_.get_future().get();
        }
    }
    cost.close();
    tables::holdReports(nullptr);
}

// Moves through the cost table as the main pass does (the same routing, the same lines) and
// folds its share of the records.
void SidePass::Pass(TableHandle cost, std::array<ResultSet, 3>& sets) {
    const CostFields fields = TakeCostFields(cost);
    VisitRoutedRecords(cost, fields, route_, [&](size_t set) {
        AdvanceTo(fields.whole(C::misc1));
        if (const unsigned folds = share_[set])
            FoldRecord(sets[set], tables_, services_, facts_, CostRecord::Read(fields), fields.whole(C::pieces),
                       month_, folds);
    });
}

// The lines the main pass reads for misc1; only the last of them is split.
void SidePass::AdvanceTo(long misc1) {
    const RatedLines::Step step = rated_.StepTo(misc1, [](std::string_view) {});
    if (step == RatedLines::Step::None) return;
    if (step == RatedLines::Step::Line)
        SplitLineColumns(rated_.Last(), lineCopy_, line_.data(), line_.size());
    else
        line_ = {};
    facts_.Take(line_);
}

}  // namespace postprocess
