/*
 * Creates the summary, group and detail result tables from templates in the data directory, opens
 * them and takes their field handles. Group rows are found or added by a products+zone key and
 * later copied into the summary with the cost parts summed into their totals. Smaller helpers open
 * a table only if its file exists, test for a field without reporting, and copy one record into
 * another field by field, matched by name.
 */
#include "postprocess/ResultTables.h"

#include "tables/PathCase.h"
#include "tables/Util.h"

namespace postprocess {

namespace {

// One tag named group on the expression products+zone, then the all-null entry that ends the list.
const TagInfo kGroupTag[] = {{"group", "products+zone", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

// Field-name reporting off for the life of the guard, then put back as it was.
class FieldNamesQuiet {
public:
    // The value code4errFieldName returns is kept and handed back to it by the destructor.
    explicit FieldNamesQuiet(DataHandle data) : data_(data), previous_(code4errFieldName(data, 0)) {}
    ~FieldNamesQuiet() { code4errFieldName(data_, previous_); }
    FieldNamesQuiet(const FieldNamesQuiet&) = delete;
    FieldNamesQuiet& operator=(const FieldNamesQuiet&) = delete;

private:
    DataHandle data_;
    int previous_;
};

// The table made from the template, opened; none when the template could not be copied
// (a table of that name left by an earlier run is not taken for a new one).
OwnedTable createFrom(DataHandle data, const std::string& templatePath, const std::string& path,
                      bool indexed, const std::string& tag) {
    // A nonzero result from CopyStru counts as failure.
    if (CopyStru(templatePath, path) != 0) return OwnedTable();
    // The index is built before the table is opened, so its tag exists when mOpen asks for it.
    if (indexed) CreateIndex(data, path, kGroupTag);
    OwnedTable t(mOpen(data, path, tag));
    if (t) d4top(t.get());
    return t;
}

}  // namespace

bool TableHasField(DataHandle data, const std::string& fieldName, const std::string& tablePath) {
    FieldNamesQuiet quiet(data);
    // With reporting off, a table lacking the field just answers false; a table that cannot be
    // opened also gives false.
    TableHandle t = d4open(data, tablePath);
    if (!t) return false;
    const bool has = d4field(t, fieldName) != nullptr;
    d4close(t);
    return has;
}

TableHandle OpenTableWithTag(DataHandle data, const std::string& path, const std::string& tag) {
    // The name gets its table extension and is checked case-insensitively; a missing file gives
    // nullptr without an open attempt.
    const std::string withExt = tables::withDbfExtension(path);
    if (!tables::fileExistsNoCase(withExt)) return nullptr;
    TableHandle t = mOpen(data, withExt, tag);
    if (t) d4top(t);
    return t;
}

void CopyRecordFields(DataHandle data, TableHandle source, TableHandle destination) {
    FieldNamesQuiet quiet(data);
    // If the append cannot start, nothing is copied. Each destination field the source also has
    // gets the source's text via the memo calls; the others keep their appended state.
    if (d4appendStart(destination, 0) != 0) return;
    FieldInfo* info = d4fieldInfo(destination);
    for (FieldInfo* f = info; f && f->name; ++f) {
        FieldHandle from = d4field(source, f->name);
        if (from) f4memoAssign(d4field(destination, f->name), f4memoStr(from));
    }
    d4append(destination);
    u4freeDefault(info);
}

// Products padded to 6 and zone to 3 characters, longer ones kept whole: "PKG" and "5" give "PKG
// 5  ", nine characters.
std::string GroupKey(const std::string& products, const std::string& zone) {
    std::string key = products;
    if (key.size() < 6) key.resize(6, ' ');
    key += zone;
    if (zone.size() < 3) key.resize(key.size() + 3 - zone.size(), ' ');
    return key;
}

// created is set even when a template cannot be copied; such a table stays empty and its fields
// are null, so later writes to it change nothing.
ResultSet ResultTables::CreateResultTables(const std::string& stem) const {
    ResultSet set;
    set.created = true;
    set.summary.table = createFrom(data_, dataDir_ + "TSsResults", stem, true, "group");
    set.summary.fields = TakeResultFields(
        set.summary.get(),
        {R::products, R::zone, R::vol, R::ship, R::pickup, R::l_sort, R::pd, R::dl, R::gs, R::revenue,
         R::brkge, R::nop, R::other, R::c_sort, R::gr_feed, R::ramp, R::airfd, R::expense, R::profit,
         R::op_ratio, R::acc_rev, R::acprofit, R::aopratio});
    // The group table gets the products+zone index but is opened with an empty tag.
    set.group.table = createFrom(data_, dataDir_ + "TSsResults1", stem + "R1", true, "");
    // The group table is checked for shipper or name, whichever shipperField_ selects, matching
    // what AddResultGroup writes.
    set.group.fields = TakeResultFields(
        set.group.get(),
        {R::mth, shipperField_ ? R::shipper : R::name, R::products, R::zone, R::service, R::vol, R::ship,
         R::brd, R::bro, R::pd, R::dl, R::noo, R::nod, R::nox, R::o_other, R::d_other, R::dis, R::adv,
         R::igs, R::cgs, R::iis, R::gs, R::pickup, R::l_sort, R::cso, R::cst, R::csd, R::gfo, R::gft,
         R::gfd, R::aro, R::art, R::ard, R::afo, R::aft, R::afd, R::ocost, R::tcost, R::dcost, R::g_rev,
         R::revenue, R::wgt, R::cube, R::expense, R::profit, R::op_ratio, R::acc_rev, R::acprofit,
         R::aopratio});
    // The detail table has no index.
    set.detail.table = createFrom(data_, dataDir_ + "TSResults", stem + "I", false, "");
    if (set.detail.table) set.detail.get()->streamAppends();   // a row per cost record, written once
    set.detail.fields = TakeResultFields(
        set.detail.get(),
        {R::mth, R::shipper, R::products, R::zone, R::service, R::vol, R::ship, R::brkge, R::pd, R::dl,
         R::nop, R::other, R::dis, R::adv, R::igs, R::cgs, R::iis, R::gs, R::pickup, R::l_sort, R::c_sort,
         R::gr_feed, R::ramp, R::airfd, R::ocost, R::tcost, R::dcost, R::g_rev, R::revenue, R::wgt,
         R::cube, R::expense, R::profit, R::op_ratio, R::acc_rev, R::acprofit, R::aopratio});
    return set;
}

void ResultTables::AddResultGroup(ResultTable& group, const std::string& shipper,
                                  const std::string& zone, const std::string& products,
                                  const std::string& month) const {
    TableHandle g = group.get();
    if (!g) return;
    const std::string key = GroupKey(products, zone);
    // A key sought before finds the same row until a row is added.
    if (auto known = group.rowOfKey.find(key); known != group.rowOfKey.end() && d4go(g, known->second) == 0)
        return;
    // A seek that finds the key remembers the row number for the next call.
    if (d4seek(g, key) == 0) {
        group.rowOfKey.emplace(key, g->recNo());
        return;
    }
    // The remembered rows are dropped before a row is added, so later calls seek again.
    group.rowOfKey.clear();
    if (d4appendBlank(g) != 0) return;
    const ResultFields& f = group.fields;
    f.putText(R::mth, month);
    f.putText(shipperField_ ? R::shipper : R::name, shipper);
    f.putText(R::products, products);
    f.putText(R::zone, zone);
    // The service name is asked for with the letter flag set only for LTR products.
    f.putText(R::service, services_.of(zone, products == "LTR"));
}

void ResultTables::CopyGroupsToSummary(const ResultTable& summary, ResultTable& group) const {
    TableHandle s = summary.get(), g = group.get();
    if (!s || !g) return;
    // Group rows are written out first, and then read back one at a time in the group table's
    // order.
    WriteGroupRows(group);
    const ResultFields& from = group.fields;
    const ResultFields& to = summary.fields;
    for (int rc = d4top(g); rc == 0; rc = d4skip(g, 1)) {
        CopyRecordFields(data_, g, s);
        // The copy was appended last, so the record count moves the summary to that new row before
        // the totals are written.
        d4go(s, d4recCountDo(s));
        // Each total is the sum of its parts in the group row, e.g. brkge = brd + bro.
        to.put(R::brkge, from.num(R::brd) + from.num(R::bro));
        to.put(R::nop, from.num(R::noo) + from.num(R::nod) + from.num(R::nox));
        to.put(R::other, from.num(R::o_other) + from.num(R::d_other));
        to.put(R::c_sort, from.num(R::cso) + from.num(R::cst) + from.num(R::csd));
        to.put(R::gr_feed, from.num(R::gfo) + from.num(R::gft) + from.num(R::gfd));
        to.put(R::ramp, from.num(R::aro) + from.num(R::art) + from.num(R::ard));
        to.put(R::airfd, from.num(R::afo) + from.num(R::aft) + from.num(R::afd));
    }
}

}  // namespace postprocess
