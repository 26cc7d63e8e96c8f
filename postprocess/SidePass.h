#pragma once
// What some models' records give their result tables (Folds per result set index), folded on a
// thread of its own while the main pass does the rest and the raw export. The thread
// reads the cost table and the rated bid through handles of its own and moves through the
// shipment lines as the main pass does, so that its records meet the same lines; nothing
// goes from one core to the other but the go-ahead.
#include <array>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "postprocess/ModelRows.h"
#include "postprocess/RatedLines.h"
#include "tables/Table.h"

class TBidSystem;

namespace postprocess {

class SidePass {
public:
    using Share = std::array<unsigned, 3>;   // the Folds the side pass makes, per result set
    SidePass(const TBidSystem& system, const ModelRoute& route, const Share& share, std::string month,
             const std::string& dataDir, bool shipperField);
    ~SidePass();   // waits for a pass still running (one never given the go-ahead does nothing)
    SidePass(const SidePass&) = delete;
    SidePass& operator=(const SidePass&) = delete;

    // Opens the rated bid and reads past its header; false: the pass cannot be used.
    bool Open(const std::string& ratedPath);
    // Starts opening costPath on the thread; false when no thread could be had.
    bool Begin(const std::string& costPath);
    // Hands the thread the result sets (nullptr: the main pass could not open the table,
    // nothing to do). True when the thread takes its models' records; false when its own
    // opening of the table failed and the main pass must do them.
    bool Go(std::array<ResultSet, 3>* sets);
    const Share& Taken() const { return share_; }
    // Waits for the pass; what it reported goes to the log now. An error that ended the pass
    // comes back as its exception.
    void Finish();

private:
    void Run(std::string costPath);
    void Pass(TableHandle cost, std::array<ResultSet, 3>& sets);
    void AdvanceTo(long misc1);
    void Join();

    const Share share_;
    const ModelRoute route_;
    const std::string month_;
    ServiceNames services_;
    ResultTables tables_;
    tables::DataContext data_;   // the thread's own; unknown field names are the main pass's to report

    RatedLines rated_;
    std::string lineCopy_;
    LineColumns line_{};
    LineFacts facts_;

    std::thread thread_;
    std::promise<bool> opened_;
    std::promise<std::array<ResultSet, 3>*> go_;
    std::vector<std::string> reports_;
    bool dropReports_ = false;
    bool goGiven_ = false;
    std::exception_ptr error_;
};

}  // namespace postprocess
