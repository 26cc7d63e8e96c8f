#pragma once
// What some models' records give their result tables (Folds per result set index), folded on a
// thread of its own while the main pass does the rest and the raw export. The thread reads
// each cost table through a handle of its own and the rated bid through a reader of its own,
// and moves through the shipment lines as the main pass does, so that its records meet the
// same lines. The main pass hands it the cost tables in their order and goes on to the next
// without waiting: the two meet only when the thread falls kWaiting tables behind and at the
// end, so a table where one of them is slower is made up on another.
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "postprocess/ModelRows.h"
#include "postprocess/RatedLines.h"
#include "tables/Table.h"


namespace postprocess {

class SidePass {
public:
    using Share = std::array<unsigned, 3>;   // the Folds the side pass makes, per result set
    static constexpr size_t kWaiting = 2;    // cost tables handed over and not begun, at most

    SidePass(const rating::RatingTables& tables, const ModelRoute& route, const Share& share, std::string month,
             const std::string& dataDir, bool shipperField);
    ~SidePass();   // Stop
    SidePass(const SidePass&) = delete;
    SidePass& operator=(const SidePass&) = delete;

    // Opens the rated bid, reads past its header and starts the thread; false: the pass cannot
    // be used.
    bool Open(const std::string& ratedPath);
    // Opens a handle of the thread's own on costPath and hands it over with the result sets its
    // share goes into, waiting while kWaiting tables wait. false when the handle could not be
    // had: the main pass folds the whole table then.
    bool Take(const std::string& costPath, std::array<ResultSet, 3>& sets);
    const Share& Taken() const { return share_; }
    // The cost tables the thread is done with since the last call, in their order; what it
    // reported while reading them goes to the log now. untilAll: waits until every table
    // handed over is done. An error that ended the thread comes back as its exception.
    std::vector<std::string> Done(bool untilAll);
    // Ends the thread: the table being read is finished, those not begun are closed unread;
    // what it reported goes to the log. The cost tables it was handed and not listed by Done.
    std::vector<std::string> Stop();

private:
    struct CostTable {
        std::string path;
        std::unique_ptr<tables::DataContext> data;   // the handle's own: the thread closes it
        OwnedTable cost;
        std::array<ResultSet, 3>* sets = nullptr;
    };
    struct Finished {
        std::string path;
        std::vector<std::string> reports;
    };

    void Loop();
    void Read(CostTable& table, std::vector<std::string>& reports);
    void Pass(TableHandle cost, std::array<ResultSet, 3>& sets);
    void AdvanceTo(long misc1);
    std::vector<std::string> TakeFinished(std::vector<std::string>& paths);   // with the lock held

    const Share share_;
    const ModelRoute route_;
    const std::string month_;
    ServiceNames services_;
    ResultTables tables_;

    RatedLines rated_;
    std::string lineCopy_;
    LineColumns line_{};
    LineFacts facts_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<CostTable> waiting_;
    std::vector<Finished> finished_;
    std::vector<std::string> unlisted_;   // done, but Done ended in the thread's error
    size_t handedOver_ = 0, done_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace postprocess
