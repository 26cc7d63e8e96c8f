/*
 * Reprices a job under trial discounts without re-reading its rows. The constructor sorts rows
 * into atoms, one per group and weight band, and sums each atom's fixed figures once per model. It
 * also maps every atom to a cell of service, lane and band. resolve turns a Scenario into per-cell
 * discounts and per-group minimums, asPriced recovers the discounts the job was priced at, and
 * evaluate and revenue reprice each rated row under a Prices. The tables built here are shared
 * read-only by all of these. An atom index a always gives group a / bands_ and band a % bands_.
 */
#include "pricing/Pricer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "pricing/Money.h"

namespace pricing {

namespace {

// Marks rows in rowAtom_ that belong to no atom.
constexpr uint32_t kUnrated = ~0u;
// evaluate names at most this many unrated rows per model.
constexpr size_t kNamedUnrated = 20;

}  // namespace

std::string Cell::name(const std::vector<double>& bandLimits) const {
    std::string n = (service.empty() ? std::string("(no service)") : service) + " " + LaneName(lane);
    // With no limits there is one band, so its name is left out.
    if (!bandLimits.empty()) n += " " + BandName(bandLimits, band);
    return n;
}

// First model with the letter; nullptr when there is none.
const ModelResult* Evaluation::model(char letter) const {
    for (const ModelResult& m : models)
        if (m.model == letter) return &m;
    return nullptr;
}

// One band more than limits: limits {100, 500} give 3 bands.
Pricer::Pricer(const PricingJob& job, std::vector<double> bandLimits)
    : job_(job), bandLimits_(std::move(bandLimits)), bands_(bandLimits_.size() + 1) {
    std::map<std::string, size_t> serviceIndex;
    // The map sorts and dedups names, so services_ is alphabetical with each service once, and the
    // index is its position.
    for (const Group& g : job_.groups) serviceIndex.emplace(g.service, 0);
    for (auto& [name, index] : serviceIndex) {
        index = services_.size();
        services_.push_back(name);
    }
    // Cells ordered by service, lane, band.
    std::map<std::tuple<std::string, int, size_t>, uint32_t> cellIndex;
    // One cell for each service, lane and band that some group has; groups sharing service and
    // lane share cells.
    for (const Group& g : job_.groups)
        for (size_t b = 0; b < bands_; ++b) cellIndex.emplace(std::make_tuple(g.service, static_cast<int>(g.lane), b), 0);
    for (auto& [key, index] : cellIndex) {
        index = static_cast<uint32_t>(cells_.size());
        cells_.push_back({std::get<0>(key), static_cast<Lane>(std::get<1>(key)), std::get<2>(key)});
    }
    // Atom g * bands_ + b: with 3 bands, group 2 band 1 is atom 7.
    atomCell_.resize(job_.groups.size() * bands_);
    for (size_t g = 0; g < job_.groups.size(); ++g) {
        groupService_.push_back(serviceIndex[job_.groups[g].service]);
        for (size_t b = 0; b < bands_; ++b)
            atomCell_[g * bands_ + b] =
                cellIndex[std::make_tuple(job_.groups[g].service, static_cast<int>(job_.groups[g].lane), b)];
    }
    const size_t atoms = atomCell_.size();
    for (const ModelRows& m : job_.models) {
        std::vector<uint32_t> rowAtom(m.size());
        std::vector<Figures> st(atoms);
        Figures unrated;
        // One cursor is enough because unrated rows are strictly ascending.
        size_t nextUnrated = 0;
        for (size_t i = 0; i < m.size(); ++i) {
            Figures* f;
            if (nextUnrated < m.unrated.size() && m.unrated[nextUnrated] == i) {
                ++nextUnrated;
                rowAtom[i] = kUnrated;
                f = &unrated;
                // Only unrated rows keep their as-priced net here; evaluate never reprices them.
                // Rated atoms get their net in evaluate.
                f->net += m.net[i];
            } else {
                const uint32_t atom = static_cast<uint32_t>(m.group[i] * bands_ + BandOf(bandLimits_, m.weight[i]));
                rowAtom[i] = atom;
                f = &st[atom];
            }
            f->shipments += 1;
            f->pieces += m.pieces[i];
            f->gross += m.gross[i];
            f->expense += m.expense[i];
            f->netAsPriced += m.net[i];
        }
        std::vector<Figures> byCell(cells_.size());
        // The per-cell static figures are sums of the atoms in each cell.
        for (size_t a = 0; a < atoms; ++a) byCell[atomCell_[a]].add(st[a]);
        rowAtom_.push_back(std::move(rowAtom));
        staticAtoms_.push_back(std::move(st));
        static_.push_back(std::move(byCell));
        unratedStatic_.push_back(unrated);
    }
}

Prices Pricer::resolve(const Scenario& s) const {
    Prices p;
    p.cellPct.assign(cells_.size(), s.defaultPct);
    for (size_t c = 0; c < cells_.size(); ++c) {
        const Cell& cell = cells_[c];
        const CellDiscounts* all = nullptr;
        const CellDiscounts* exact = nullptr;
        // An exact lane entry beats a service-wide one; among equal matches the later entry wins.
        // Cells with no entry keep defaultPct.
        for (const CellDiscounts& cd : s.cells) {
            if (cd.service != cell.service) continue;
            if (!cd.lane) all = &cd;
            else if (*cd.lane == cell.lane) exact = &cd;
        }
        const CellDiscounts* use = exact ? exact : all;
        // A single pct covers all bands; otherwise the band picks one, clamped to the last. For
        // example, pct {10,12} at band 2 gives 12.
        if (use && !use->pct.empty()) p.cellPct[c] = use->pct.size() == 1 ? use->pct[0] : use->pct[std::min(cell.band, use->pct.size() - 1)];
    }
    p.groupMinimum.assign(job_.groups.size(), 0.0);
    for (size_t g = 0; g < job_.groups.size(); ++g) {
        const MinimumCharge* all = nullptr;
        const MinimumCharge* exact = nullptr;
        for (const MinimumCharge& m : s.minimums) {
            // An empty service is the catch-all, and a matching service overrides it.
            if (m.service.empty()) all = &m;
            else if (m.service == job_.groups[g].service) exact = &m;
        }
        if (exact) p.groupMinimum[g] = exact->perPiece;
        else if (all) p.groupMinimum[g] = all->perPiece;
    }
    return p;
}

Prices Pricer::asPriced() const {
    Prices p;
    p.cellPct.assign(cells_.size(), 0.0);
    p.groupMinimum.assign(job_.groups.size(), 0.0);
    // Only the first model is read; minimums stay 0.
    if (job_.models.empty()) return p;
    // Per cell the discount, to a hundredth of a percent, that most of its gross was priced
    // at: each shipment's own discount carries the rounding of its net to the cent, which the
    // cell's total would smear over the cell.
    std::vector<std::map<long, double>> votes(cells_.size());
    const ModelRows& m = job_.models[0];
    for (size_t i = 0; i < m.size(); ++i) {
        // Rows with no positive gross are skipped, because the discount divides by gross.
        if (rowAtom_[0][i] == kUnrated || m.gross[i] <= 0) continue;
        // In hundredths of a percent: net 92.5 on gross 100 gives 750, that is 7.50%.
        const long hundredths = std::lround(10000 * (1 - m.net[i] / m.gross[i]));
        votes[atomCell_[rowAtom_[0][i]]][hundredths] += m.gross[i];
    }
    // The few most voted candidates of each cell, judged by the gross they reproduce to the cent.
    constexpr size_t kCandidates = 12;
    std::vector<std::vector<double>> candidates(cells_.size());
    for (size_t c = 0; c < cells_.size(); ++c) {
        std::vector<std::pair<double, long>> byWeight;
        for (const auto& [h, weight] : votes[c]) byWeight.push_back({weight, h});
        // Descending by gross voted, with ties going to the larger discount.
        std::sort(byWeight.rbegin(), byWeight.rend());
        // a shipment's own discount is off by its rounding: its neighbours and whole percent too
        auto add = [&](long h) {
            const double v = std::clamp(static_cast<double>(h) / 100, 0.0, 100.0);
            if (candidates[c].size() < kCandidates &&
                std::find(candidates[c].begin(), candidates[c].end(), v) == candidates[c].end())
                candidates[c].push_back(v);
        };
        for (size_t k = 0; k < byWeight.size() && k < 3; ++k) {
            const long h = byWeight[k].second;
            // The whole percent nearest h: 749 becomes 700.
            add(100 * ((h + 50) / 100));
            add(h);
            add(h - 1);
            add(h + 1);
        }
    }
    std::vector<std::array<double, kCandidates>> reproduced(cells_.size());
    for (auto& r : reproduced) r.fill(0.0);
    for (size_t i = 0; i < m.size(); ++i) {
        if (rowAtom_[0][i] == kUnrated || m.gross[i] <= 0) continue;
        const uint32_t c = atomCell_[rowAtom_[0][i]];
        for (size_t k = 0; k < candidates[c].size(); ++k)
            if (NetCharge(m.gross[i], candidates[c][k], 0) == m.net[i]) reproduced[c][k] += m.gross[i];
    }
    for (size_t c = 0; c < cells_.size(); ++c) {
        // Starting below 0 means a cell always takes its first candidate even if none reproduces
        // anything; on ties the earlier, more voted candidate stays.
        double best = -1;
        for (size_t k = 0; k < candidates[c].size(); ++k)
            if (reproduced[c][k] > best) {
                best = reproduced[c][k];
                p.cellPct[c] = candidates[c][k];
            }
    }
    return p;
}

Evaluation Pricer::evaluate(const Prices& p) const {
    Evaluation e;
    const size_t atoms = atomCell_.size();
    std::vector<double> atomPct(atoms), atomMin(atoms);
    for (size_t a = 0; a < atoms; ++a) {
        atomPct[a] = p.cellPct[atomCell_[a]];
        // The minimum comes from the atom's group, a / bands_.
        atomMin[a] = p.groupMinimum[a / bands_];
    }
    std::vector<double> net(atoms);
    for (size_t mi = 0; mi < job_.models.size(); ++mi) {
        const ModelRows& m = job_.models[mi];
        const std::vector<uint32_t>& rowAtom = rowAtom_[mi];
        std::fill(net.begin(), net.end(), 0.0);
        const double* gross = m.gross.data();
        const int32_t* pieces = m.pieces.data();
        for (size_t i = 0, n = m.size(); i < n; ++i) {
            const uint32_t a = rowAtom[i];
            if (a == kUnrated) continue;
            // The per-piece minimum times the row's pieces is the shipment's minimum.
            net[a] += NetCharge(gross[i], atomPct[a], atomMin[a] * pieces[i]);
        }
        ModelResult r;
        r.model = m.model;
        r.cells.resize(cells_.size());
        r.services.resize(services_.size());
        for (size_t a = 0; a < atoms; ++a) {
            // Static figures are reused with only net replaced; atoms with no shipments are
            // skipped.
            Figures f = staticAtoms_[mi][a];
            if (f.shipments == 0) continue;
            f.net = net[a];
            const size_t g = a / bands_;
            r.cells[atomCell_[a]].add(f);
            r.lanes[static_cast<size_t>(job_.groups[g].lane)].add(f);
            // Slot 1 holds letter groups, slot 0 the rest.
            r.products[job_.groups[g].letter ? 1 : 0].add(f);
            r.services[groupService_[g]].add(f);
            r.total.add(f);
        }
        r.unrated = unratedStatic_[mi];
        // Unrated rows enter the total with their as-priced net.
        r.total.add(r.unrated);
        for (size_t k = 0; k < m.unrated.size() && k < kNamedUnrated; ++k) {
            const uint32_t row = m.unrated[k];
            const Group& g = job_.groups[m.group[row]];
            // Rows are named one-based.
            r.unratedLines.push_back({row + 1, (g.service.empty() ? "(no service)" : g.service) + " " +
                                                   LaneName(g.lane) + " " + g.product()});
        }
        e.models.push_back(std::move(r));
    }
    return e;
}

// Only the first model. Unrated net goes into fixed, because no discount changes it.
Pricer::Revenue Pricer::revenue(const Prices& p) const {
    Revenue rv;
    rv.net.assign(cells_.size(), 0.0);
    rv.free.assign(cells_.size(), 0.0);
    if (job_.models.empty()) return rv;
    const ModelRows& m = job_.models[0];
    const std::vector<uint32_t>& rowAtom = rowAtom_[0];
    for (size_t i = 0, n = m.size(); i < n; ++i) {
        const uint32_t a = rowAtom[i];
        if (a == kUnrated) {
            rv.fixed += m.net[i];
            continue;
        }
        const uint32_t c = atomCell_[a];
        bool atMinimum = false;
        rv.net[c] += NetCharge(m.gross[i], p.cellPct[c], p.groupMinimum[a / bands_] * m.pieces[i], &atMinimum);
        // free sums the gross of rows not lifted to a minimum, which is the gross the cell's
        // discount still acts on.
        if (!atMinimum) rv.free[c] += m.gross[i];
    }
    return rv;
}

}  // namespace pricing
