/*
 * Turns cost records into result rows. Read copies each cost field into a CostRecord,
 * FillDetailRow appends one detail row per record, and AverageIntoGroup folds the record into the
 * current group row as per-piece running averages. Group rows up to heldRows keep their folded
 * values at full precision in groupRows until WriteGroupRows writes them out. Rows past that limit
 * are folded straight into their fields. FinishTable must come after the folds: it writes the held
 * values first, then gives each row with a positive vol its figures through WriteFigures, and
 * deletes the rows left empty.
 */
#include "postprocess/CostFigures.h"

#include <stdexcept>

namespace postprocess {

CostRecord CostRecord::Read(const CostFields& c) {
    CostRecord r;
    r.brd = c.num(C::brd);
    r.bro = c.num(C::bro);
    r.pd = c.num(C::pd);
    r.dl = c.num(C::dl);
    r.noo = c.num(C::noo);
    r.nod = c.num(C::nod);
    r.nox = c.num(C::nox);
    r.o_other = c.num(C::o_other);
    r.d_other = c.num(C::d_other);
    r.dis = c.num(C::dis);
    r.adv = c.num(C::adv);
    r.igs = c.num(C::igs);
    r.cgs = c.num(C::cgs);
    r.iis = c.num(C::iis);
    r.pu = c.num(C::pu);
    r.ls = c.num(C::ls);
    r.cso = c.num(C::cso);
    r.cst = c.num(C::cst);
    r.csd = c.num(C::csd);
    r.gfo = c.num(C::gfo);
    r.gft = c.num(C::gft);
    r.gfd = c.num(C::gfd);
    r.aro = c.num(C::aro);
    r.art = c.num(C::art);
    r.ard = c.num(C::ard);
    r.afo = c.num(C::afo);
    r.aft = c.num(C::aft);
    r.afd = c.num(C::afd);
    r.net_rev = c.num(C::net_rev);
    r.gross_rev = c.num(C::gross_rev);
    r.weight = c.num(C::weight);
    r.cube = c.num(C::cube);
    r.pieces = c.num(C::pieces);
    return r;
}

CostRecord CostRecord::ReadForRaw(const CostFields& c) {
    // The braces zero every member that is not read, so the component sums of such a record come
    // out 0.
    CostRecord r{};
    r.net_rev = c.num(C::net_rev);
    r.gross_rev = c.num(C::gross_rev);
    r.weight = c.num(C::weight);
    r.pieces = c.num(C::pieces);
    return r;
}

namespace {

// Fields folded into a group row per piece, in the order in which they are folded.
constexpr R kAveraged[kAveragedFields] = {
    R::brd, R::bro, R::pd, R::dl, R::noo, R::nod, R::nox, R::o_other, R::d_other, R::dis, R::adv, R::igs,
    R::cgs, R::iis, R::gs, R::pickup, R::l_sort, R::cso, R::cst, R::csd, R::gfo, R::gft, R::gfd, R::aro,
    R::art, R::ard, R::afo, R::aft, R::afd, R::ocost, R::tcost, R::dcost, R::g_rev, R::revenue, R::wgt};

// Profit and the ratios from the row's expense sum and its stored revenue.
void FiguresFrom(const ResultFields& row, double expenseSum, double revenue) {
    constexpr double accessorial = 0.0;   // the accessorial revenue is always zero
    // The expense is taken back as the row stores it, so profit and the ratios agree with the
    // stored expense. For example, revenue 100 and expense 80 give profit 20 and op_ratio 0.8; a
    // revenue of 0 gives ratio 0 rather than a division.
    const double expense = row.store(R::expense, expenseSum);
    row.put(R::profit, revenue - expense);
    row.put(R::op_ratio, revenue != 0.0 ? expense / revenue : 0.0);
    row.put(R::acc_rev, accessorial);
    // With accessorial at zero, acprofit and aopratio always equal profit and op_ratio.
    row.put(R::acprofit, (revenue + accessorial) - expense);
    const double withAccessorial = revenue + accessorial;
    row.put(R::aopratio, withAccessorial != 0.0 ? expense / withAccessorial : 0.0);
}

}  // namespace

void WriteFigures(const ResultFields& row, Basis basis) {
    double expense;
    // Both bases read the columns back from the row, so an averaged group or summary row gets the
    // expense of its stored columns.
    if (basis == Basis::Layout) {
        expense = row.num(R::pickup) + row.num(R::l_sort) + row.num(R::c_sort) + row.num(R::gr_feed) +
                  row.num(R::ramp) + row.num(R::airfd) + row.num(R::brkge) + row.num(R::pd) +
                  row.num(R::dl) + row.num(R::nop) + row.num(R::gs);
    } else {
        expense = row.num(R::pickup) + row.num(R::l_sort) + row.num(R::cso) + row.num(R::cst) +
                  row.num(R::csd) + row.num(R::gfo) + row.num(R::gft) + row.num(R::gfd) +
                  row.num(R::aro) + row.num(R::art) + row.num(R::ard) + row.num(R::afo) +
                  row.num(R::aft) + row.num(R::afd) + row.num(R::brd) + row.num(R::bro) +
                  row.num(R::pd) + row.num(R::dl) + row.num(R::noo) + row.num(R::nod) +
                  row.num(R::nox) + row.num(R::dis) + row.num(R::adv) + row.num(R::igs) +
                  row.num(R::cgs) + row.num(R::iis);
    }
    FiguresFrom(row, expense, row.num(R::revenue));
}

void FillDetailRow(const ResultTable& detail, const CostRecord& c, const std::string& shipper,
                   const std::string& zone, const std::string& products, const std::string& month,
                   long pieces, const std::string& serviceName) {
    // Filled as a new record and appended once whole: the same row as a blank one appended
    // and then changed, without writing it twice.
    if (!detail.get() || d4appendStart(detail.get(), 0) != 0) return;
    const ResultFields& d = detail.fields;
    d.putText(R::mth, month);
    d.putText(R::shipper, shipper);   // detail rows always name the shipper so
    d.putText(R::products, products);
    d.putText(R::zone, zone);
    d.putText(R::service, serviceName);
    d.putWhole(R::vol, pieces);
    // Each detail row is one shipment, carrying its own pieces as vol.
    d.putWhole(R::ship, 1);
    // The values the expense is summed from are kept as the row stores them.
    const double brkge = d.store(R::brkge, c.brkge());
    const double pd = d.store(R::pd, c.pd);
    const double dl = d.store(R::dl, c.dl);
    const double nop = d.store(R::nop, c.nop());
    d.put(R::other, c.other());
    d.put(R::dis, c.dis);
    d.put(R::adv, c.adv);
    d.put(R::igs, c.igs);
    d.put(R::cgs, c.cgs);
    d.put(R::iis, c.iis);
    const double gs = d.store(R::gs, c.gs());
    const double pickup = d.store(R::pickup, c.pu);
    const double lSort = d.store(R::l_sort, c.ls);
    const double cSort = d.store(R::c_sort, c.c_sort());
    const double grFeed = d.store(R::gr_feed, c.gr_feed());
    const double ramp = d.store(R::ramp, c.ramp());
    const double airfd = d.store(R::airfd, c.airfd());
    d.put(R::ocost, c.ocost());
    d.put(R::tcost, c.tcost());
    d.put(R::dcost, c.dcost());
    d.put(R::g_rev, c.gross_rev);
    const double revenue = d.store(R::revenue, c.net_rev);
    // wgt is the weight times the pieces, e.g. 2.5 × 4 = 10.
    d.put(R::wgt, c.weight * static_cast<double>(pieces));
    d.put(R::cube, c.cube);
    // The terms are the Layout terms of WriteFigures in the same order, so this expense matches
    // what WriteFigures would give for the row.
    FiguresFrom(d, pickup + lSort + cSort + grFeed + ramp + airfd + brkge + pd + dl + nop + gs, revenue);
    // A table short of rows is not delivered as whole: the run ends here, as for the raw export
    // (the table layer has logged why).
    if (d4append(detail.get()) != 0) throw std::runtime_error("write error on " + detail.get()->path());
}

void AverageIn(tables::Field* field, long vol, double x, long pieces) {
    if (!field) return;
    // The counts are added as doubles, so a large vol plus pieces cannot overflow a long. Example:
    // f = 2, V = 3, x = 10, P = 2 gives (6 + 10) / 5 = 3.2.
    const double total = static_cast<double>(vol) + static_cast<double>(pieces);
    if (total == 0.0) return;
    field->assignDouble((field->number() * static_cast<double>(vol) + x) / total);
}

void AverageIntoGroup(ResultTable& group, const CostRecord& c, long pieces) {
    TableHandle t = group.get();
    if (!t) return;
    const ResultFields& g = group.fields;
    // Each entry must sit at the same index as its field in kAveraged, because the two arrays are
    // paired by index.
    const double x[kAveragedFields] = {
        c.brd, c.bro, c.pd, c.dl, c.noo, c.nod, c.nox, c.o_other, c.d_other, c.dis, c.adv, c.igs,
        c.cgs, c.iis, c.gs(), c.pu, c.ls, c.cso, c.cst, c.csd, c.gfo, c.gft, c.gfd, c.aro,
        c.art, c.ard, c.afo, c.aft, c.afd, c.ocost(), c.tcost(), c.dcost(), c.gross_rev, c.net_rev,
        c.weight * static_cast<double>(pieces)};
    const long rec = t->recNo();
    // Write-through branch: with no valid current row, or a row past heldRows, each fold starts
    // from the stored field values and the counts are written at once. Cube is averaged per
    // shipment: ship 3, stored 4 and cube 8 give (8 + 12) / 4 = 5.
    if (rec < 1 || rec > t->recCount() || rec > group.heldRows) {   // without a row, the writes report it
        const long vol = g.whole(R::vol);
        const long ship = g.whole(R::ship);
        for (size_t i = 0; i < kAveragedFields; ++i) AverageIn(g[kAveraged[i]], vol, x[i], pieces);
        g.put(R::cube, (c.cube + g.num(R::cube) * static_cast<double>(ship)) / (static_cast<double>(ship) + 1.0));
        g.putWhole(R::vol, vol + pieces);
        g.putWhole(R::ship, ship + 1);
        return;
    }
    // The row gets the values when the table is next used as a whole (WriteGroupRows): only the
    // last of them would show there anyway.
    if (group.groupRows.size() <= static_cast<size_t>(rec)) group.groupRows.resize(static_cast<size_t>(rec) + 1);
    GroupRowValues& row = group.groupRows[static_cast<size_t>(rec)];
    FoldedFields& folded = group.folded;
    // Taken once per table. Index kAveragedFields is cube, so 36 bits are used, which fit in the
    // uint64_t mask.
    if (!folded.taken) {
        for (size_t i = 0; i <= kAveragedFields; ++i) {
            const R r = i < kAveragedFields ? kAveraged[i] : R::cube;
            folded.field[i] = g[r];
            if (g[r]) folded.present |= uint64_t{1} << i;
        }
        folded.taken = true;
    }
    // Only the first fold reads the fields; later folds start from the held doubles.
    if (!row.loaded) {   // what the row holds before its first fold (blank for a new row)
        for (size_t i = 0; i < kAveragedFields; ++i) row.value[i] = g.num(kAveraged[i]);
        row.value[GroupRowValues::kCube] = g.num(R::cube);
        row.vol = g.whole(R::vol);
        row.ship = g.whole(R::ship);
        row.loaded = true;
    }
    const long vol = row.vol;
    const long ship = row.ship;
    // When vol plus pieces is 0 the averages are left alone, so only cube (if the table has it)
    // counts as given.
    uint64_t given = folded.present & (uint64_t{1} << GroupRowValues::kCube);
    const double volume = static_cast<double>(vol);
    const double total = volume + static_cast<double>(pieces);
    if (total != 0.0) {
        for (size_t i = 0; i < kAveragedFields; ++i) row.value[i] = (row.value[i] * volume + x[i]) / total;
        given = folded.present;
    }
    double& cube = row.value[GroupRowValues::kCube];
    cube = (c.cube + cube * static_cast<double>(ship)) / (static_cast<double>(ship) + 1.0);
    row.set |= given;
    if (given) row.pending = true;
    // A count that the field holds as given is kept for the row; one it would not hold (a
    // type or width this does not work out, asterisks) is written at once and read back.
    auto count = [&](R r, long v, long& held, bool& pending) {
        tables::Field* f = g[r];
        if (!f) {
            held = 0;
            return;
        }
        double stored;
        if (StoredNumber(g.shape(r), static_cast<double>(v), stored) && stored == static_cast<double>(v)) {
            held = v;
            pending = true;
            row.pending = true;
        } else {
            f->assignLong(v);
            held = f->integer();
            pending = false;
        }
    };
    count(R::vol, vol + pieces, row.vol, row.volPending);
    count(R::ship, ship + 1, row.ship, row.shipPending);
}

void WriteGroupRows(ResultTable& group) {
    TableHandle t = group.get();
    if (!t) return;
    for (size_t rec = 1; rec < group.groupRows.size(); ++rec) {
        GroupRowValues& row = group.groupRows[rec];
        if (!row.pending) continue;
        // A row that cannot be reached keeps its pending values for a later call, such as the one
        // in the run's destructor.
        if (d4go(t, static_cast<long>(rec)) != 0) continue;
        for (size_t i = 0; i < kAveragedFields; ++i)
            if (row.set >> i & 1) group.fields.put(kAveraged[i], row.value[i]);
        if (row.set >> GroupRowValues::kCube & 1) group.fields.put(R::cube, row.value[GroupRowValues::kCube]);
        if (row.volPending) group.fields.putWhole(R::vol, row.vol);
        if (row.shipPending) group.fields.putWhole(R::ship, row.ship);
        // The held values and loaded stay, so later folds continue at full precision and a later
        // call writes only what they add.
        row.volPending = row.shipPending = false;
        row.pending = false;
    }
}

bool FinishTable(ResultTable& t, Basis basis) {
    bool hasData = false, deletedAny = false;
    TableHandle h = t.get();
    if (!h) return false;
    WriteGroupRows(t);
    // A row with a positive vol gets its figures. A row whose vol is not positive and whose ship
    // is 0 is marked deleted. A row whose vol is not positive but whose ship is nonzero is kept
    // without figures.
    for (int rc = d4top(h); rc == 0; rc = d4skip(h, 1)) {
        if (t.fields.num(R::vol) > 0) {
            WriteFigures(t.fields, basis);
            hasData = true;
        } else if (t.fields.whole(R::ship) == 0) {
            d4delete(h);
            deletedAny = true;
        }
    }
    // Packing only after a deletion avoids rewriting a table that lost no rows.
    if (deletedAny) d4pack(h);
    return hasData;
}

}  // namespace postprocess
