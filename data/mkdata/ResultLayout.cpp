#include "data/mkdata/ResultLayout.h"

#include <stdexcept>
#include <string>

namespace mkdata {

namespace {

// Money, cost components and weights of a detail row: one shipment's sums of the cost
// model's figures (four decimals), up to ten thousand million.
constexpr int kAmountLen = 16, kAmountDec = 4;
// The same in group and summary rows, which hold per-piece averages: ten decimals (to a
// hundred million a piece, within dBASE's 19 digits), so that a group's figure times its
// pieces is the total of its shipments to well below a cent.
constexpr int kAverageLen = 19, kAverageDec = 10;

// The amounts of an averaged row at the wider shape.
FieldSpec Averaged(FieldSpec f) {
    if (f.type == 'N' && f.len == kAmountLen && f.dec == kAmountDec) {
        f.len = kAverageLen;
        f.dec = kAverageDec;
    }
    return f;
}

std::vector<FieldSpec> SummaryFields(bool averaged) {
    std::vector<FieldSpec> fields;
    for (const char* name :
         {"mth",     "shipper", "service", "products", "zone",     "vol",    "ship",
          "brkge",   "pd",      "dl",      "nop",      "other",    "dis",    "adv",
          "igs",     "cgs",     "iis",     "gs",       "pickup",   "l_sort", "c_sort",
          "gr_feed", "ramp",    "airfd",   "ocost",    "tcost",    "dcost",  "g_rev",
          "revenue", "wgt",     "cube",    "expense",  "profit",   "op_ratio",
          "acc_rev", "acprofit", "aopratio"})
        fields.push_back(averaged ? Averaged(ResultField(name)) : ResultField(name));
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
    for (std::string_view name : kResultWorkbookHeader) fields.push_back(Averaged(ResultField(name)));
    return fields;
}

std::vector<FieldSpec> SummaryTemplateFields() { return SummaryFields(true); }

std::vector<FieldSpec> DetailTemplateFields() { return SummaryFields(false); }

}  // namespace mkdata
