/*
 * Turns a Format 11 record into costed figures in three steps that callers run in order.
 * ReadShipment parses and range-checks the fields into a Shipment, substituting a default for each
 * bad field and logging it to notes. PrepareLine derives the facts that do not depend on the model
 * (mode, distance, kg, revenue and cube) from the CostData tables. ComputeCosts then fills the 28
 * components for one model from its base model's unit costs, scaled by the model's factors where
 * it has them. The database is never read here; the only state kept between calls is the cached
 * index of the pick-up component.
 */
#include "engines/costmodel/CostModel.h"

#include <charconv>
#include <cmath>

namespace vt {

const std::array<const char*, kComponents> kComponentCodes = {
    "brd", "bro", "pd",  "dl",  "noo", "nod", "nox", "o_other", "d_other", "dis",
    "adv", "igs", "cgs", "iis", "pu",  "ls",  "cso", "cst",     "csd",     "gfo",
    "gft", "gfd", "aro", "art", "ard", "afo", "aft", "afd"};

// A linear search over the 28 codes. The index is the component's position in the cost arrays and
// in the table columns, e.g. "pu" gives 14.
int ComponentIndex(std::string_view code) {
    for (int i = 0; i < kComponents; ++i)
        if (code == kComponentCodes[static_cast<size_t>(i)]) return i;
    return -1;
}

namespace {

// Strips only spaces and tabs from both ends; the view still points into the caller's text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A decimal number; a single ',' stands for the point (the writer's decimal separator).
bool toNumber(std::string_view t, double& v) {
    t = trim(t);
    // Sixty-four characters fit the 65-byte buffer; longer text is refused rather than cut.
    if (t.empty() || t.size() > 64) return false;
    char buf[65];
    size_t n = 0;
    // Every comma becomes a point, so "12,5" reads as 12.5. A second comma leaves a second point,
    // where from_chars stops, so the text is refused.
    for (char c : t) buf[n++] = c == ',' ? '.' : c;
    const char* b = buf;
    // from_chars accepts a leading minus but not a plus, so a plus is skipped here.
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, buf + n, v);
    // The whole text must be consumed and the value must be finite, so "12kg" and "inf" both fail.
    return ec == std::errc() && p == buf + n && std::isfinite(v);
}

bool toWhole(std::string_view t, long long& v) {
    t = trim(t);
    // A lone "+" leaves an empty view, which is refused. "-5" parses and is left to the caller's
    // range checks.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && ec == std::errc() && p == t.data() + t.size();
}

// Joins assumptions with "; ", e.g. "weight 0; unknown lane: WW assumed".
void note(std::string& notes, std::string_view what) {
    if (!notes.empty()) notes += "; ";
    notes += what;
}

constexpr long kMaxPieces = 99999;
constexpr double kMaxWeightLb = 100000;      // per piece
constexpr double kMaxTotalWeightLb = 1000000;  // all pieces together
constexpr double kMaxAmount = 1e10;

}  // namespace

bool ReadShipment(const Format11Record& rec, Shipment& s, std::string& notes, std::string& why) {
    // Resets the output first, so no field from an earlier record survives into this one.
    s = Shipment();
    std::string_view no = trim(rec[75]);
    long long recordNo = 0;
    // The number must be from 1 to 9999999999, ten digits, the width of misc1. This is the only
    // failure that rejects the record; every other bad field gets a default and a note.
    if (!toWhole(no, recordNo) || recordNo < 1 || recordNo > 9999999999LL) {
        why = no.empty() ? "no record number (field 75)" : "record number (field 75) not a whole number";
        return false;
    }
    s.recordNo = recordNo;
    s.misc1 = std::to_string(recordNo);

    long long pieces = 0;
    std::string_view pt = rec[42];
    if (!toWhole(pt, pieces)) {
        note(notes, trim(pt).empty() ? "no pieces: 1 assumed" : "pieces not a number: 1 assumed");
        pieces = 1;
    } else if (pieces < 1 || pieces > kMaxPieces) {
        note(notes, "pieces out of range: 1 assumed");
        pieces = 1;
    }
    s.pieces = static_cast<long>(pieces);

    double w = 0;
    std::string_view wt = rec[46];
    if (!toNumber(wt, w)) {
        note(notes, trim(wt).empty() ? "no weight: 0 assumed" : "weight not a number: 0 assumed");
        w = 0;
    } else if (w < 0 || w > kMaxWeightLb || w * static_cast<double>(pieces) > kMaxTotalWeightLb) {
        note(notes, "weight out of range: 0 assumed");
        w = 0;
    } else if (w == 0) {
        note(notes, "weight 0");
    }
    s.weightLb = w;

    double vol = 0;
    // Missing, below 1 or above 1e9 falls back to the piece count. The fraction is then dropped,
    // so 7.8 becomes 7.
    if (!toNumber(rec[22], vol) || vol < 1 || vol > 1e9) {
        note(notes, "pick-up volume not a positive number: the pieces assumed");
        vol = static_cast<double>(s.pieces);
    }
    s.puVol = std::floor(vol);

    double charge = 0;
    std::string_view ct = rec[51];
    if (!toNumber(ct, charge)) {
        // An empty charge becomes 0 without a note; only text that fails to parse gets one.
        if (!trim(ct).empty()) note(notes, "charge not a number: 0 assumed");
        charge = 0;
    } else if (std::fabs(charge) >= kMaxAmount) {
        note(notes, "charge out of range: 0 assumed");
        charge = 0;
    }
    s.charge = charge;

    s.account = trim(rec[50]);
    s.ocentre = trim(rec[16]);
    s.dcentre = trim(rec[37]);
    s.opostal = trim(rec[17]);
    s.dpostal = trim(rec[38]);
    s.service = trim(rec[55]);
    // A letter only when the trimmed field is exactly "LTR".
    s.letter = trim(rec[56]) == "LTR";
    std::string_view lane = trim(rec[54]);
    if (lane == "DOM") s.lane = kDom;
    else if (lane == "TB") s.lane = kTb;
    else if (lane == "WW") s.lane = kWw;
    else {
        note(notes, "unknown lane: WW assumed");
        s.lane = kWw;
    }
    return true;
}

double GreatCircleKm(const Terminal& a, const Terminal& b) {
    constexpr double rad = 3.14159265358979323846 / 180.0;
    double dlat = (b.latitude - a.latitude) * rad;
    double dlon = (b.longitude - a.longitude) * rad;
    double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
               std::cos(a.latitude * rad) * std::cos(b.latitude * rad) * std::sin(dlon / 2) * std::sin(dlon / 2);
    // Haversine distance on a sphere. h is clamped to 1 because rounding can push it just above,
    // where asin has no value.
    return 2 * kEarthRadiusKm * std::asin(std::sqrt(std::min(1.0, h)));
}

CostLine PrepareLine(const CostData& data, const Shipment& s, std::string& notes) {
    CostLine line;
    auto svc = data.services.find(std::string(s.service));
    if (svc == data.services.end()) {
        // An unknown or empty service is costed as ground.
        note(notes, s.service.empty() ? "no service: ground assumed" : "unknown service: ground assumed");
        line.mode = kGround;
    } else {
        line.mode = svc->second;
    }

    // Distance between the centres; a lane's default when one of them is not known. Worldwide
    // destinations have no centre: their distance is the lane's default by rule.
    auto o = data.terminals.find(std::string(s.ocentre));
    auto d = data.terminals.find(std::string(s.dcentre));
    bool oKnown = o != data.terminals.end();
    bool dKnown = d != data.terminals.end();
    if (!oKnown) note(notes, "origin centre " + std::string(s.ocentre.empty() ? "empty" : s.ocentre) + " unknown");
    if (!dKnown && s.lane != kWw)
        note(notes, "destination centre " + std::string(s.dcentre.empty() ? "empty" : s.dcentre) + " unknown");
    // With both centres known and a lane other than WW, the distance is great-circle times the
    // mode's circuity, floored at minKm. For example, 100 km at 1.2 gives 120, raised to 150 when
    // minKm is 150.
    if (oKnown && dKnown && s.lane != kWw) {
        double circuity = line.mode == kAir ? data.circuityAir : data.circuityGround;
        line.km = std::max(data.minKm, GreatCircleKm(o->second, d->second) * circuity);
    } else {
        line.km = data.defaultKm[s.lane];
    }

    // weightLb is per piece, so kg covers all pieces: 3 pieces of 10 lb give about 13.6 kg.
    line.kg = s.weightLb * static_cast<double>(s.pieces) * kKgPerLb;
    line.grossRev = s.charge;
    double discount = 0;
    if (!s.account.empty()) {
        auto a = data.accountDiscountPct.find(std::string(s.account));
        if (a != data.accountDiscountPct.end()) discount = a->second;
    }
    // The discount is a percent from the account table, 0 for an empty or unknown account: a
    // charge of 200 at 15 gives net 170.
    line.netRev = s.charge * (1 - discount / 100);
    // Letters take letterCube. Otherwise cube is the per-piece weight over the density, and a
    // density of 0 or less gives cube 0 instead of dividing.
    line.cube = s.letter ? data.letterCube
                         : (data.densityLbPerCubicFoot > 0 ? s.weightLb / data.densityLbPerCubicFoot : 0);
    return line;
}

void ComputeCosts(const CostData& data, const Model& model, const Shipment& s, CostLine& line) {
    // Zeroing first means a base model without unit costs yields all-zero components, not figures
    // left on the line.
    line.cost.fill(0);
    auto uc = data.unitCosts.find(model.base);
    if (uc == data.unitCosts.end()) return;
    const auto& units = uc->second[s.lane][line.mode];
    const double pieces = static_cast<double>(s.pieces);
    // Pick-up: the stop is shared by all pieces picked up there.
    const double stopShare = pieces / std::max(s.puVol, pieces);
    // M models are scaled by the variable shares, and F models by their escalation row when one
    // exists. H models and F models without a row stay unscaled.
    const std::array<double, kComponents>* factor = nullptr;
    if (model.kind == 'M') factor = &data.variableShare;
    else if (model.kind == 'F') {
        auto e = data.escalation.find(model.id);
        if (e != data.escalation.end()) factor = &e->second;
    }
    // Looked up once, on the first call.
    static const int kPu = ComponentIndex("pu");
    for (int c = 0; c < kComponents; ++c) {
        const UnitCost& u = units[static_cast<size_t>(c)];
        double shipments = c == kPu ? stopShare : 1.0;
        // Each component is linear in shipments, pieces, kg and km; only pick-up uses the stop
        // share in place of one shipment.
        double v = u.perShipment * shipments + u.perPiece * pieces + u.perKg * line.kg + u.perKm * line.km;
        if (factor) v *= (*factor)[static_cast<size_t>(c)];
        line.cost[static_cast<size_t>(c)] = v;
    }
}

}  // namespace vt
