#include "postprocess/CostFigures.h"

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
    return r;
}

void WriteFigures(const ResultFields& row, Basis basis) {
    double expense;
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
    row.put(R::expense, expense);
    // Every figure below is worked from what the row now holds, rounding included.
    constexpr double accessorial = 0.0;
    row.put(R::profit, row.num(R::revenue) - row.num(R::expense));
    const double revenue = row.num(R::revenue);
    row.put(R::op_ratio, revenue != 0.0 ? row.num(R::expense) / revenue : 0.0);
    row.put(R::acc_rev, accessorial);
    row.put(R::acprofit, (row.num(R::revenue) + accessorial) - row.num(R::expense));
    const double withAccessorial = row.num(R::revenue) + accessorial;
    row.put(R::aopratio, withAccessorial != 0.0 ? row.num(R::expense) / withAccessorial : 0.0);
}

void FillDetailRow(const ResultTable& detail, const CostRecord& c, const std::string& shipper,
                   const std::string& zone, const std::string& products, const std::string& month,
                   long pieces, const std::string& serviceName) {
    if (!detail.get() || d4appendBlank(detail.get()) != 0) return;
    const ResultFields& d = detail.fields;
    d.putText(R::mth, month);
    d.putText(R::shipper, shipper);   // detail rows always name the shipper so
    d.putText(R::products, products);
    d.putText(R::zone, zone);
    d.putText(R::service, serviceName);
    d.putWhole(R::vol, pieces);
    d.putWhole(R::ship, 1);
    d.put(R::brkge, c.brkge());
    d.put(R::pd, c.pd);
    d.put(R::dl, c.dl);
    d.put(R::nop, c.nop());
    d.put(R::other, c.other());
    d.put(R::dis, c.dis);
    d.put(R::adv, c.adv);
    d.put(R::igs, c.igs);
    d.put(R::cgs, c.cgs);
    d.put(R::iis, c.iis);
    d.put(R::gs, c.gs());
    d.put(R::pickup, c.pu);
    d.put(R::l_sort, c.ls);
    d.put(R::c_sort, c.c_sort());
    d.put(R::gr_feed, c.gr_feed());
    d.put(R::ramp, c.ramp());
    d.put(R::airfd, c.airfd());
    d.put(R::ocost, c.ocost());
    d.put(R::tcost, c.tcost());
    d.put(R::dcost, c.dcost());
    d.put(R::g_rev, c.gross_rev);
    d.put(R::revenue, c.net_rev);
    d.put(R::wgt, c.weight * static_cast<double>(pieces));
    d.put(R::cube, c.cube);
    WriteFigures(d, Basis::Layout);
}

void AverageIn(tables::Field* field, long vol, double x, long pieces) {
    if (!field) return;
    const double total = static_cast<double>(vol) + static_cast<double>(pieces);
    if (total == 0.0) return;
    field->assignDouble((field->number() * static_cast<double>(vol) + x) / total);
}

void AverageIntoGroup(const ResultTable& group, const CostRecord& c, long pieces) {
    if (!group.get()) return;
    const ResultFields& g = group.fields;
    const long vol = g.whole(R::vol);
    const long ship = g.whole(R::ship);
    const std::pair<R, double> folded[] = {
        {R::brd, c.brd},     {R::bro, c.bro},         {R::pd, c.pd},           {R::dl, c.dl},
        {R::noo, c.noo},     {R::nod, c.nod},         {R::nox, c.nox},         {R::o_other, c.o_other},
        {R::d_other, c.d_other}, {R::dis, c.dis},     {R::adv, c.adv},         {R::igs, c.igs},
        {R::cgs, c.cgs},     {R::iis, c.iis},         {R::gs, c.gs()},         {R::pickup, c.pu},
        {R::l_sort, c.ls},   {R::cso, c.cso},         {R::cst, c.cst},         {R::csd, c.csd},
        {R::gfo, c.gfo},     {R::gft, c.gft},         {R::gfd, c.gfd},         {R::aro, c.aro},
        {R::art, c.art},     {R::ard, c.ard},         {R::afo, c.afo},         {R::aft, c.aft},
        {R::afd, c.afd},     {R::ocost, c.ocost()},   {R::tcost, c.tcost()},   {R::dcost, c.dcost()},
        {R::g_rev, c.gross_rev}, {R::revenue, c.net_rev}, {R::wgt, c.weight * static_cast<double>(pieces)}};
    for (const auto& [field, x] : folded) AverageIn(g[field], vol, x, pieces);
    g.put(R::cube, (c.cube + g.num(R::cube) * static_cast<double>(ship)) / (static_cast<double>(ship) + 1.0));
    g.putWhole(R::vol, vol + pieces);
    g.putWhole(R::ship, ship + 1);
}

bool FinishTable(const ResultTable& t, Basis basis) {
    bool hasData = false, deletedAny = false;
    TableHandle h = t.get();
    if (!h) return false;
    for (int rc = d4top(h); rc == 0; rc = d4skip(h, 1)) {
        if (t.fields.num(R::vol) > 0) {
            WriteFigures(t.fields, basis);
            hasData = true;
        } else if (t.fields.whole(R::ship) == 0) {
            d4delete(h);
            deletedAny = true;
        }
    }
    if (deletedAny) d4pack(h);
    return hasData;
}

}  // namespace postprocess
