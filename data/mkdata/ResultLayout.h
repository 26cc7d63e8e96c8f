#pragma once
// Field layouts of the result template tables "TSsResults" (summary), "TSsResults1" (group)
// and "TSResults" (detail), and the header row of the results workbook's "Raw Data" sheet.
#include <array>
#include <string_view>
#include <vector>

namespace mkdata {

struct FieldSpec {
    const char* name;
    char type;          // 'C' or 'N'
    int len;
    int dec;
};

// Row 1 of the workbook's "Raw Data" sheet, columns A to AW: the first 49 fields of the
// group table in its own order (products in D, zone in E).
inline constexpr std::array<std::string_view, 49> kResultWorkbookHeader = {
    "mth",     "shipper", "service", "products", "zone",    "vol",     "ship",
    "brd",     "bro",     "pd",      "dl",       "noo",     "nod",     "nox",
    "o_other", "d_other", "dis",     "adv",      "igs",     "cgs",     "iis",
    "gs",      "pickup",  "l_sort",  "cso",      "cst",     "csd",     "gfo",
    "gft",     "gfd",     "aro",     "art",      "ard",     "afo",     "aft",
    "afd",     "ocost",   "tcost",   "dcost",    "g_rev",   "revenue", "wgt",
    "cube",    "expense", "profit",  "op_ratio", "acc_rev", "acprofit", "aopratio"};

// Width and decimals of a result field by its name, as the detail template has it; the group
// and summary templates hold their amounts (per-piece averages) with more decimals.
FieldSpec ResultField(std::string_view name);

std::vector<FieldSpec> GroupTemplateFields();     // "TSsResults1"
std::vector<FieldSpec> SummaryTemplateFields();   // "TSsResults"
std::vector<FieldSpec> DetailTemplateFields();    // "TSResults"

}  // namespace mkdata
