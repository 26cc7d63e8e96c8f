#pragma once
// The "misc" tags of a bid's cost tables: the next table's tag is built on a thread of its own
// while the current table is read, so that reading never waits for an index build. What that
// build reports is held and passed on when its table's turn comes, as if it were built then.
#include <string>
#include <thread>
#include <vector>

#include "tables/CodeBase.h"
#include "tables/Table.h"

namespace postprocess {

class CostIndexes {
public:
    explicit CostIndexes(DataHandle data) : data_(data) {}
    ~CostIndexes();   // waits for a build; the .cdx of a table whose turn never came goes
    CostIndexes(const CostIndexes&) = delete;
    CostIndexes& operator=(const CostIndexes&) = delete;

    // Builds the tag of costPath (CreateIndex), or takes the build started for it.
    void Build(const std::string& costPath);
    // Starts building the tag of costPath while the caller goes on.
    void StartAhead(const std::string& costPath);

private:
    void Join();

    DataHandle data_;
    tables::DataContext aheadData_;   // the thread's own: open tables are listed there
    std::string ahead_;               // the table whose tag is being built ahead
    std::vector<std::string> aheadReports_;
    std::thread thread_;
};

}  // namespace postprocess
