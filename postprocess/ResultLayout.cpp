/*
 * Maps the R and C enums to field names by position, takes a table's field handles in one pass
 * over those names, reports the missing ones, and works out the NumberShape that lets StoredNumber
 * predict what a numeric field holds after a write. ServiceNames keeps a small fixed cache of zone
 * service names so repeated zones skip the rating lookup.
 */
#include "postprocess/ResultLayout.h"

#include <climits>
#include <cmath>
#include <functional>

#include "rating/Lookups.h"
#include "util/TextUtil.h"

namespace postprocess {

namespace {

// Must list the names in the order of R; the static_assert below checks only the count, not the
// order.
constexpr std::string_view kResultNames[] = {
    "mth", "shipper", "name", "products", "zone", "service", "vol", "ship",
    "brd", "bro", "pd", "dl", "noo", "nod", "nox", "o_other", "d_other", "dis", "adv", "igs",
    "cgs", "iis", "gs", "pickup", "l_sort", "cso", "cst", "csd", "gfo", "gft", "gfd", "aro",
    "art", "ard", "afo", "aft", "afd", "ocost", "tcost", "dcost", "g_rev", "revenue", "wgt",
    "cube", "brkge", "nop", "other", "c_sort", "gr_feed", "ramp", "airfd",
    "expense", "profit", "op_ratio", "acc_rev", "acprofit", "aopratio"};
static_assert(std::size(kResultNames) == static_cast<size_t>(R::count));

constexpr std::string_view kCostNames[] = {
    "model_id", "misc1", "pieces", "shipments", "ocenter", "dcenter", "opostal", "dpostal",
    "pu_vol", "net_rev", "gross_rev", "weight", "cube",
    "brd", "bro", "pd", "dl", "noo", "nod", "nox", "o_other", "d_other", "dis", "adv", "igs",
    "cgs", "iis", "pu", "ls", "cso", "cst", "csd", "gfo", "gft", "gfd", "aro", "art", "ard",
    "afo", "aft", "afd"};
static_assert(std::size(kCostNames) == static_cast<size_t>(C::count));

// Reporting is on when the table has no context, or when its context has errFieldName set.
bool reportsFieldNames(TableHandle t) {
    return !t->context() || t->context()->errFieldName;
}

void reportMissing(TableHandle t, std::string_view name) {
    if (reportsFieldNames(t))
        tables::reportError("ERROR! Unknown field name " + std::string(name) + " in " + t->path());
}

}  // namespace

std::string_view ResultFieldName(R r) { return kResultNames[static_cast<size_t>(r)]; }
std::string_view CostFieldName(C c) { return kCostNames[static_cast<size_t>(c)]; }

// Every result field is looked up and a missing one is left null, but only those in used are
// reported. A null table gives an empty set and reports nothing.
ResultFields TakeResultFields(TableHandle t, std::initializer_list<R> used) {
    ResultFields fields;
    if (!t) return fields;
    for (size_t i = 0; i < static_cast<size_t>(R::count); ++i)
        fields.set(static_cast<R>(i), t->field(kResultNames[i]));
    for (R r : used)
        if (!fields[r]) reportMissing(t, ResultFieldName(r));
    return fields;
}

// Unlike result tables, every cost field the table lacks is reported.
CostFields TakeCostFields(TableHandle t) {
    CostFields fields;
    if (!t) return fields;
    for (size_t i = 0; i < static_cast<size_t>(C::count); ++i) {
        tables::Field* f = t->field(kCostNames[i]);
        fields.set(static_cast<C>(i), f);
        if (!f) reportMissing(t, kCostNames[i]);
    }
    return fields;
}

NumberShape NumberShape::Of(const tables::Field& f) {
    static const unsigned long long kTens[] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
                                               10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL,
                                               100000000000ULL, 1000000000000ULL, 10000000000000ULL,
                                               100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL};
    NumberShape shape;
    const int len = f.len();
    // A dec not below len counts as 0; other types, dec above 15 or a zero width leave the shape
    // unknown.
    const int dec = f.dec() >= len ? 0 : f.dec();
    if ((f.type() != 'N' && f.type() != 'F') || dec > 15 || len <= 0) return shape;
    shape.known = true;
    shape.dec = dec;
    shape.scale = 1.0;
    for (int i = 0; i < dec; ++i) shape.scale *= 10.0;
    // The written text is the digits of the rounded value with the point before the last dec
    // of them, and a minus sign for a negative value that does not round to 0. It fits when
    // the digits left for the whole part hold the whole part.
    for (int negative = 0; negative < 2; ++negative) {
        // Example: len 8, dec 2 gives 5 whole digits plain (limit 10^7, so 99999.99 fits) and 4
        // negative (limit 10^6, so -9999.99 fits).
        const int wholeDigits = len - negative - (dec > 0 ? dec + 1 : 0);
        // No whole digits means nothing fits; beyond 16 digits in all no limit is applied.
        shape.limit[negative] = wholeDigits < 1 ? 0
                                : wholeDigits + dec <= 16 ? kTens[wholeDigits + dec]
                                                          : ~0ULL;
    }
    return shape;
}

bool StoredNumber(const tables::Field& f, double v, double& stored) {
    return StoredNumber(NumberShape::Of(f), v, stored);
}

const std::string& ServiceNames::of(const std::string& zone, bool letter) {
    // The slot comes from the zone's hash and the letter flag, modulo 64; a different key landing
    // there overwrites it, so each slot remembers only its latest key.
    Entry& e = cache_[(std::hash<std::string>{}(zone) * 2 + (letter ? 1 : 0)) % cache_.size()];
    if (e.used && e.letter == letter && e.zone == zone) return e.name;
    long long number = 0;
    // A zone that is not a whole number, or lies outside int, is looked up as zone 0.
    if (!ToWholeNumber(zone, number) || number < INT_MIN || number > INT_MAX) number = 0;
    e.name = rating::GetZoneService(tables_, static_cast<int>(number), letter, false);
    e.zone = zone;
    e.letter = letter;
    e.used = true;
    return e.name;
}

}  // namespace postprocess
