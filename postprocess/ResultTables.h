#pragma once
// The result tables of one cost model (summary, group, detail), made empty from the
// installation's templates, and the table routines post-processing needs around them.
#include <string>
#include <utility>

#include "postprocess/CostFigures.h"
#include "postprocess/ResultLayout.h"

namespace postprocess {

// The three result tables of one model letter, closed when the set goes.
struct ResultSet {
    ResultTable summary;   // tag "group" selected
    ResultTable group;     // record order; seeks use its tag "group"
    ResultTable detail;    // no index
    bool created = false;
};

// Whether the table at tablePath (with extension) has the field; false when it cannot be
// opened. Field-name reporting is off meanwhile.
bool TableHasField(DataHandle data, const std::string& fieldName, const std::string& tablePath);

// Opens path (".dbf" added to a file name without extension) with the tag selected and goes
// to the top; nullptr, without a report, when the file does not exist.
TableHandle OpenTableWithTag(DataHandle data, const std::string& path, const std::string& tag);

// Appends to destination a row holding, for each of its fields, the contents of the source
// field of the same name (fields without a namesake stay blank).
void CopyRecordFields(DataHandle data, TableHandle source, TableHandle destination);

// The group key of products and zone: "%-6s%-3s".
std::string GroupKey(const std::string& products, const std::string& zone);

class ResultTables {
public:
    // shipperField: whether group rows name their shipper in "shipper" (else in "name").
    ResultTables(DataHandle data, std::string dataDir, ServiceNames& services, bool shipperField)
        : data_(data), dataDir_(std::move(dataDir)), services_(services), shipperField_(shipperField) {}

    // Creates the summary (stem.dbf), group (stem + "R1") and detail (stem + "I") tables.
    ResultSet CreateResultTables(const std::string& stem) const;
    // Makes the row of the products and zone current in the group table, adding it when new.
    void AddResultGroup(ResultTable& group, const std::string& shipper, const std::string& zone,
                        const std::string& products, const std::string& month) const;
    // Copies every group row into the summary table and gives it its component sums.
    void CopyGroupsToSummary(const ResultTable& summary, ResultTable& group) const;

private:
    DataHandle data_;
    std::string dataDir_;
    ServiceNames& services_;
    bool shipperField_;
};

}  // namespace postprocess
