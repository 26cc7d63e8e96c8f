#include "data/mkdata/ResultLayout.h"

#include <stdexcept>
#include <string>

namespace mkdata {

namespace {

// Money, cost components and weights: per-piece averages and per-shipment totals up to
// ten thousand million with four decimals, so running averages keep their precision.
constexpr int kAmountLen = 16, kAmountDec = 4;

std::vector<FieldSpec> Fields(std::initializer_list<const char*> names) {
    std::vector<FieldSpec> fields;
    for (const char* name : names) fields.push_back(ResultField(name));
    return fields;
}

}  // namespace

FieldSpec ResultField(std::string_view name) {
    struct Text { const char* name; int len; };
    static const Text texts[] = {
        {"mth", 4}, {"shipper", 30}, {"name", 30}, {"products", 6}, {"zone", 3}, {"service", 36}};
    for (const Text& t : texts)
        if (name == t.name) return {t.name, 'C', t.len, 0};
    static const char* const wholes[] = {"vol", "ship"};
    for (const char* w : wholes)
        if (name == w) return {w, 'N', 10, 0};
    static const char* const ratios[] = {"op_ratio", "aopratio"};
    for (const char* r : ratios)
        if (name == r) return {r, 'N', 12, 4};
    static const char* const amounts[] = {
        "brd", "bro", "pd", "dl", "noo", "nod", "nox", "o_other", "d_other", "dis", "adv",
        "igs", "cgs", "iis", "gs", "pickup", "l_sort", "cso", "cst", "csd", "gfo", "gft",
        "gfd", "aro", "art", "ard", "afo", "aft", "afd", "ocost", "tcost", "dcost", "g_rev",
        "revenue", "wgt", "cube", "expense", "profit", "acc_rev", "acprofit", "brkge", "nop",
        "other", "c_sort", "gr_feed", "ramp", "airfd"};
    for (const char* a : amounts)
        if (name == a) return {a, 'N', kAmountLen, kAmountDec};
    throw std::logic_error("no result field " + std::string(name));
}

std::vector<FieldSpec> GroupTemplateFields() {
    std::vector<FieldSpec> fields;
    for (std::string_view name : kResultWorkbookHeader) fields.push_back(ResultField(name));
    return fields;
}

std::vector<FieldSpec> SummaryTemplateFields() {
    return Fields({"mth",     "shipper", "service", "products", "zone",     "vol",    "ship",
                   "brkge",   "pd",      "dl",      "nop",      "other",    "dis",    "adv",
                   "igs",     "cgs",     "iis",     "gs",       "pickup",   "l_sort", "c_sort",
                   "gr_feed", "ramp",    "airfd",   "ocost",    "tcost",    "dcost",  "g_rev",
                   "revenue", "wgt",     "cube",    "expense",  "profit",   "op_ratio",
                   "acc_rev", "acprofit", "aopratio"});
}

std::vector<FieldSpec> DetailTemplateFields() {
    return SummaryTemplateFields();
}

}  // namespace mkdata
