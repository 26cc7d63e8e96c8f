/*
 * Builds the "misc" tag of each cost table, keyed on val(misc1), and can build the next table's
 * tag on a thread. StartAhead first waits for any earlier build, then starts a thread whose
 * reports are held in aheadReports_. Build also waits; for the table built ahead it only passes on
 * those held reports, and otherwise it removes the unclaimed index and builds synchronously.
 */
#include "postprocess/CostIndexes.h"

#include <cstdio>
#include <system_error>

#include "tables/PathCase.h"
#include "tables/Util.h"

namespace postprocess {

namespace {
const TagInfo kMiscTag[] = {{"misc", "val(misc1)", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

void removeIndexOf(const std::string& costPath) {
    std::remove(tables::resolvePathNoCase(costPath + ".cdx").c_str());
}
}  // namespace

CostIndexes::~CostIndexes() {
    Join();
    if (!ahead_.empty()) removeIndexOf(ahead_);   // not built, as far as the run went
}

void CostIndexes::Join() {
    if (thread_.joinable()) thread_.join();
}

void CostIndexes::Build(const std::string& costPath) {
    Join();
    if (!ahead_.empty()) {
        const bool taken = ahead_ == costPath;
        if (taken) {
            for (const std::string& report : aheadReports_) tables::reportError(report);
        } else {
            removeIndexOf(ahead_);
        }
        ahead_.clear();
        aheadReports_.clear();
        if (taken) return;
    }
    CreateIndex(data_, costPath, kMiscTag);
}

void CostIndexes::StartAhead(const std::string& costPath) {
    Join();
    if (!ahead_.empty()) removeIndexOf(ahead_);
    ahead_ = costPath;
    aheadReports_.clear();
    // The thread's own context takes the shared context's errFieldName, or 1 when there is none.
    aheadData_.errFieldName = data_ ? data_->errFieldName : 1;
    try {
        thread_ = std::thread([this] {
            tables::holdReports(&aheadReports_);
            CreateIndex(&aheadData_, ahead_, kMiscTag);
            tables::holdReports(nullptr);
        });
    } catch (const std::system_error&) {
        ahead_.clear();   // no thread to be had: the tag is built when its turn comes
    }
}

}  // namespace postprocess
