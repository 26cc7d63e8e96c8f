#pragma once
// The workbook template "ResultTemplate.xls" of an installation, made through the office.
//
// Sheet "Raw Data": row 1 names the group table's first 49 fields; from row 2 one row per
// group of the service catalogue (products in D, zone in E as texts, the service in C), first
// the packages ("PKG") of every zone, then the letters ("LTR") of every zone whose service
// carries letters. Sheet "Summary" (the first, active one): E1 takes the result's name; totals
// and pricing to a target operating ratio (left empty without a target above 0), all formulas
// over "Raw Data". Then the sheets "Lane chart" and "Group chart", and "Raw Data" last.
// Groups without volume are filtered out of the lists (the workbook writer applies the
// filters again when it saves), so that neither the printed pages nor the charts show them.
//
// Lanes: the catalogue numbers a zone with the market in its hundreds digit, so zones 1xx are
// domestic, 2xx transborder and 3xx worldwide; the Summary sorts by that first digit.
#include <string>
#include <vector>

namespace mkdata {

struct TemplateGroup {
    std::string products;   // "PKG" or "LTR"
    std::string zone;       // "101"
    std::string service;    // the service that the zone names
};

// The groups of the services table dataDir + "TSServices" (every record with a zone range,
// the single-rate ranges included), or of the rating engine's catalogue when there is no
// such table.
std::vector<TemplateGroup> TemplateGroups(const std::string& dataDir);

// Writes the template to path (an .xls file) through an office of its own; throws
// std::runtime_error. With contents false, a workbook of one empty sheet (for tests).
void WriteResultTemplate(const std::string& path, const std::vector<TemplateGroup>& groups,
                         bool contents = true);

// Where the Summary sheet's cells are (for its readers and tests).
namespace summary {
inline constexpr int kTargetRow = 3;        // B3: the target operating ratio
inline constexpr double kDefaultTarget = 0.92;
inline constexpr int kTotalsHeaderRow = 5;  // totals: rows 6 to 11
inline constexpr int kGroupsHeaderRow = 13; // per group: rows 14 on, one per "Raw Data" row
// After them one row for the groups of a bid that the template has no row for: the workbook
// writer puts those in "Raw Data" below the template's groups, one empty row between.
inline constexpr const char* kOtherGroupsLabel = "Other groups";
inline int OtherGroupsRawRow(size_t groupCount) { return static_cast<int>(groupCount) + 3; }
inline constexpr const char* kTotalRows[] = {"All", "Letters (LTR)", "Packages (PKG)",
                                              "Domestic", "Transborder", "Worldwide"};
}  // namespace summary

// Sheet "Lane chart" (the second): the operating ratio by lane and products against the
// target, the Results page's figures, in a table and its chart; rows without volume are
// filtered out.
namespace lanechart {
inline constexpr const char* kSheet = "Lane chart";
inline constexpr int kHeaderRow = 3;   // rows 4 to 11, one per entry of kRows
inline constexpr const char* kRows[] = {"Domestic PKG",    "Domestic LTR",  "Transborder PKG",
                                        "Transborder LTR", "Worldwide PKG", "Worldwide LTR",
                                        "Other PKG",       "Other LTR"};
inline constexpr int kChartLastRow = 42;   // the chart below the table, to this row
}  // namespace lanechart

// Sheet "Group chart" (the third): the Summary's operating ratio of the groups with volume.
inline constexpr const char* kGroupChartSheet = "Group chart";

}  // namespace mkdata
