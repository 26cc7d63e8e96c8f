/*
 * Runs the side pass. Open starts a worker thread that has its own rated-bid reader. Take queues
 * cost tables opened on handles of their own, and Loop reads them one at a time in the order they
 * were handed over, folding each record's share into the result sets given with it. The two
 * threads share only waiting_, finished_, the two counters, stop_ and error_, all under mutex_,
 * and changed_ wakes whichever side waits on them. Done collects finished tables and rethrows a
 * thread error. Stop, also run by the destructor, ends the thread and returns every table not yet
 * listed. Open must succeed before Take is used.
 */
#include "postprocess/SidePass.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "rating/ReferenceTables.h"
#include "util/CommaText.h"

namespace postprocess {

// services_ is declared before tables_, so it is built first, and ResultTables keeps a reference
// to it; tables_ gets a null data handle.
SidePass::SidePass(const rating::RatingTables& tables, const ModelRoute& route, const Share& share, std::string month,
                   const std::string& dataDir, bool shipperField)
    : share_(share), route_(route), month_(std::move(month)), services_(tables),
      tables_(nullptr, dataDir, services_, shipperField) {}

SidePass::~SidePass() { Stop(); }

std::vector<std::string> SidePass::Stop() {
    // The unread tables are swapped out under the same lock that sets stop_, so the thread finds
    // an empty queue and returns at its next wait after finishing the table it is reading.
    std::deque<CostTable> unread;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        unread.swap(waiting_);
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Paths kept from a Done that rethrew come first, then tables finished since, then the unread
    // ones in the order they were handed over.
    std::vector<std::string> paths = std::exchange(unlisted_, {});
    // After the join the thread no longer touches finished_, so it can be read here without the
    // lock.
    for (const std::string& report : TakeFinished(paths)) tables::reportError(report);
    for (const CostTable& table : unread) paths.push_back(table.path);
    return paths;
}

bool SidePass::Open(const std::string& ratedPath) {
    if (!rated_.Open(ratedPath)) return false;
    try {
        thread_ = std::thread(&SidePass::Loop, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Each table gets its own DataContext, so the thread never reads through the main pass's context.
bool SidePass::Take(const std::string& costPath, std::array<ResultSet, 3>& sets) {
    CostTable table{costPath, std::make_unique<tables::DataContext>(), OwnedTable(), &sets};
    table.data->errFieldName = 0;   // unknown field names are the main pass's to report
    // Opened without its tag: the thread loads the keys. What the opening reports, the main
    // pass's own opening of the table has reported already.
    std::vector<std::string> reported;
    // Reports from this opening are collected and dropped, because the main pass has already
    // reported the same opening.
    tables::holdReports(&reported);
    table.cost = OwnedTable(OpenTableWithTag(table.data.get(), costPath, ""));
    tables::holdReports(nullptr);
    // Nothing is queued or counted, so the main pass folds the whole table itself.
    if (!table.cost) return false;
    std::unique_lock lock(mutex_);
    // Blocks while kWaiting tables wait unbegun. A set error_ also wakes it, so the main pass
    // stops handing tables to a thread that no longer reads them.
    changed_.wait(lock, [this] { return waiting_.size() < kWaiting || error_; });
    if (error_) return false;   // the thread has stopped; Done tells why
    waiting_.push_back(std::move(table));
    // handedOver_ is what Done(true) waits for done_ to reach.
    ++handedOver_;
    lock.unlock();
    changed_.notify_all();
    return true;
}

std::vector<std::string> SidePass::Done(bool untilAll) {
    std::vector<std::string> paths, reports;
    std::exception_ptr error;
    {
        std::unique_lock lock(mutex_);
        // Tables that are closed unread after an error still raise done_, so this wait ends even
        // when the thread has failed.
        if (untilAll) changed_.wait(lock, [this] { return done_ == handedOver_; });
        reports = TakeFinished(paths);
        error = std::exchange(error_, nullptr);
    }
    // Reports are logged outside the lock so the thread is not held up meanwhile.
    for (const std::string& report : reports) tables::reportError(report);
    if (error) {
        // The rethrow would lose these paths; Stop returns them instead.
        unlisted_ = std::move(paths);   // for Stop, as the run ends
        std::rethrow_exception(error);
    }
    return paths;
}

std::vector<std::string> SidePass::TakeFinished(std::vector<std::string>& paths) {
    std::vector<std::string> reports;
    for (Finished& f : finished_) {
        paths.push_back(f.path);
        for (std::string& report : f.reports) reports.push_back(std::move(report));
    }
    finished_.clear();
    return reports;
}

void SidePass::Loop() {
    bool failed = false;
    for (;;) {
        CostTable table;
        {
            std::unique_lock lock(mutex_);
            // Wakes only for a stop or a waiting table; when Stop has emptied the queue, the
            // thread returns here.
            changed_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
            if (waiting_.empty()) return;   // stopped
            table = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Wakes a Take that is blocked on a full queue now that one slot has freed.
        changed_.notify_all();
        std::vector<std::string> reports;
        std::exception_ptr error;
        // After the first error, later tables are still listed and counted, so Done and Stop
        // account for every table handed over.
        if (!failed) {   // after an error the tables are closed unread
            try {
                Read(table, reports);
            } catch (...) {
                error = std::current_exception();
                failed = true;
            }
        }
        // The table is closed before the context it was opened in is destroyed.
        table.cost.close();
        table.data.reset();
        {
            std::lock_guard lock(mutex_);
            // The path and the count change under one lock, so Done never sees done_ ahead of
            // finished_.
            finished_.push_back({table.path, std::move(reports)});
            ++done_;
            if (error) error_ = error;
        }
        changed_.notify_all();
    }
}

void SidePass::Read(CostTable& table, std::vector<std::string>& reports) {
    // Reports raised while this table is read go into its own list. Release clears the hold even
    // when Pass throws.
    tables::holdReports(&reports);
    struct Release {
        ~Release() { tables::holdReports(nullptr); }
    } release;
    // Take opened the table with no tag, so the tag is selected here on the thread. A missing tag
    // becomes the thread's error.
    if (!table.cost.get()->selectTag("misc"))
        throw std::runtime_error("ERROR! Tag misc not found in " + table.path + " on its second reading");
    Pass(table.cost.get(), *table.sets);
}

// Moves through the cost table as the main pass does (the same routing, the same lines) and
// folds its share of the records.
void SidePass::Pass(TableHandle cost, std::array<ResultSet, 3>& sets) {
    const CostFields fields = TakeCostFields(cost);
    // AdvanceTo runs for every routed record, even those of sets with no share, so the rated lines
    // stay in step with the main pass.
    VisitRoutedRecords(cost, fields, route_, [&](size_t set) {
        AdvanceTo(fields.whole(C::misc1));
        // A zero share folds nothing for that set; otherwise folds is passed on as the count.
        if (const unsigned folds = share_[set])
            FoldRecord(sets[set], tables_, services_, facts_, CostRecord::Read(fields), fields.whole(C::pieces),
                       month_, folds);
    });
}

// The lines the main pass reads for misc1; only the last of them is split.
void SidePass::AdvanceTo(long misc1) {
    // Lines skipped on the way are dropped by the empty callback. With Step::None the previous
    // line and its facts stay in force.
    const RatedLines::Step step = rated_.StepTo(misc1, [](std::string_view) {});
    if (step == RatedLines::Step::None) return;
    if (step == RatedLines::Step::Line)
        SplitLineColumns(rated_.Last(), lineCopy_, line_.data(), line_.size());
    else
        line_ = {};
    // The facts are retaken from whatever line_ now holds, including the cleared line.
    facts_.Take(line_);
}

}  // namespace postprocess
