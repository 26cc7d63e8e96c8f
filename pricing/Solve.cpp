/*
 * Searches discount percentages per cell so that the net revenue of the whole bid, or of each
 * lane, meets a target operating ratio for every requested model. SolveDiscounts resolves the
 * scenario into starting prices. prepare derives per-cell bounds and the scopes with the net each
 * needs, and boundsCheck rejects requests the least discounts cannot meet. Then one of three
 * methods runs: solveUniform gives one discount per scope, solveCell solves each cell alone, and
 * solveEven runs rounds of two-stage linear programs that first minimise the largest discount and
 * then maximise the smallest. finish evaluates the chosen prices and notes every scope whose ratio
 * misses its target by more than kTolerance.
 */
#include "pricing/Solve.h"

#include <algorithm>
#include <cmath>

#include "pricing/LinearProgram.h"

namespace pricing {

namespace {

// The gap between the achieved and target ratio that finish accepts; solveEven stops on a fifth of
// it.
constexpr double kTolerance = 0.0005;

// The whole bid, or one lane, solved to its target.
struct Scope {
    // Used in messages; finish also matches the literal "the bid" to choose the job's totals over
    // a sum of cells.
    std::string name;
    // Indices of active cells only; gross is the sum of their model-0 gross.
    std::vector<size_t> cells;
    double gross = 0, fixedNet = 0;   // fixedNet: lines not re-priced
    double required = 0;              // net revenue the binding model needs
    // The letter of the model whose need is highest; target is that model's ratio.
    char binding = 'H';
    double target = 0;
};

struct Setup {
    // Percent bounds after bounds entries, change limit and clipping to 0-100.
    std::vector<double> lo, hi;       // by cell
    std::vector<bool> active;         // cells with re-priceable gross
    std::vector<Scope> scopes;
    // Parallel to rq.targets.
    std::vector<size_t> modelIndex;   // of each target
    // Non-empty stops the solve before any pricing.
    std::string error;
};

// SIZE_MAX when no model of the job has the letter.
size_t modelIndexOf(const Pricer& p, char letter) {
    for (size_t i = 0; i < p.job().models.size(); ++i)
        if (p.job().models[i].model == letter) return i;
    return SIZE_MAX;
}

// Drops a trailing ".00", so "15.00" becomes "15" while "12.50" stays.
std::string pct(double v) {
    std::string s = Fixed(v, 2);
    if (s.size() > 3 && s.compare(s.size() - 3, 3, ".00") == 0) s.resize(s.size() - 3);
    return s;
}

// Every target is checked before any bound, and each cell's bounds are set before the scopes are
// built.
Setup prepare(const Pricer& p, const SolveRequest& rq) {
    Setup s;
    const auto& cells = p.cells();
    const size_t n = cells.size();
    const SolveLimits& lim = rq.limits;
    s.lo.assign(n, lim.leastPct);
    s.hi.assign(n, lim.deepestPct);
    s.active.assign(n, false);
    if (rq.targets.empty()) {
        s.error = "no target operating ratio given";
        return s;
    }
    for (const auto& [m, t] : rq.targets) {
        const size_t k = modelIndexOf(p, m);
        if (k == SIZE_MAX) {
            s.error = std::string("the job has no results of model ") + m;
            return s;
        }
        if (!(t > 0) || !std::isfinite(t)) {
            s.error = "a target operating ratio must be above 0";
            return s;
        }
        s.modelIndex.push_back(k);
    }
    // Today's prices are computed only when a change limit applies; otherwise the empty Prices is
    // never read.
    const Prices today = rq.limits.maxChangePts ? p.asPriced() : Prices{};
    for (size_t c = 0; c < n; ++c) {
        // A cell is active when model 0 gives it a positive gross.
        s.active[c] = p.staticCells()[0][c].gross > 0;
        // Every matching entry overwrites the last, so a later, more specific entry wins. Example:
        // {service X} then {service X, band 2} gives band-2 cells of X the second bounds.
        for (const CellBound& b : lim.bounds)
            if ((b.service.empty() || b.service == cells[c].service) && (!b.lane || *b.lane == cells[c].lane) &&
                (!b.band || *b.band == cells[c].band)) {
                s.lo[c] = b.leastPct;
                s.hi[c] = b.deepestPct;
            }
        if (rq.limits.maxChangePts) {
            // Example: today 30 %, limit 5 points, bounds 0-40 give 25-35.
            s.lo[c] = std::max(s.lo[c], today.cellPct[c] - *rq.limits.maxChangePts);
            s.hi[c] = std::min(s.hi[c], today.cellPct[c] + *rq.limits.maxChangePts);
        }
        s.lo[c] = std::max(0.0, s.lo[c]);
        s.hi[c] = std::min(100.0, s.hi[c]);
        // Only active cells must have a discount within bounds; crossed bounds on a cell with no
        // gross are ignored.
        if (s.active[c] && s.lo[c] > s.hi[c]) {
            s.error = cells[c].name(p.bandLimits()) + ": no discount lies within its bounds " + pct(s.lo[c]) + "-" +
                      pct(s.hi[c]) + " %" + (rq.limits.maxChangePts ? " and the limit on the change from today's" : "");
            return s;
        }
    }
    // need = expense / target for each target; the largest need decides. Example: expenses 80 and
    // 90 with targets 0.95 and 1.0 need 84.2 and 90, so the second model binds with 90. A scope
    // with no active cell is dropped.
    auto scopeOf = [&](std::string name, auto inScope, bool withUnrated) {
        Scope sc;
        sc.name = std::move(name);
        for (size_t c = 0; c < n; ++c)
            if (s.active[c] && inScope(cells[c])) {
                sc.cells.push_back(c);
                sc.gross += p.staticCells()[0][c].gross;
            }
        if (sc.cells.empty()) return;
        if (withUnrated) sc.fixedNet = p.unratedFigures()[0].net;
        for (size_t i = 0; i < rq.targets.size(); ++i) {
            const size_t k = s.modelIndex[i];
            double expense = withUnrated ? p.unratedFigures()[k].expense : 0;
            for (size_t c : sc.cells) expense += p.staticCells()[k][c].expense;
            const double need = expense / rq.targets[i].second;
            if (i == 0 || need > sc.required) {
                sc.required = need;
                sc.binding = rq.targets[i].first;
                sc.target = rq.targets[i].second;
            }
        }
        s.scopes.push_back(std::move(sc));
    };
    // Lane scopes leave out the unrated figures; the single bid scope adds their net as fixed
    // revenue and their expense to the need.
    if (rq.perLane) {
        for (int l = 0; l < kLanes; ++l)
            scopeOf(std::string("the ") + LaneName(static_cast<Lane>(l)) + " lane",
                    [l](const Cell& c) { return static_cast<int>(c.lane) == l; }, false);
    } else {
        scopeOf("the bid", [](const Cell&) { return true; }, true);
    }
    // Reached only when no cell is active.
    if (s.scopes.empty()) s.error = "the job has no shipments with a charge to price";
    return s;
}

// Only the cell percentages change; everything else in base is kept.
Prices withCells(const Prices& base, const std::vector<double>& pctByCell) {
    Prices p = base;
    p.cellPct = pctByCell;
    return p;
}

// fixedNet plus the re-priced net of each cell in scope.
double scopeNet(const Scope& sc, const Pricer::Revenue& rv) {
    double net = sc.fixedNet;
    for (size_t c : sc.cells) net += rv.net[c];
    return net;
}

// Checks the bounds before any solve: the least discounts must reach each target and each
// ceiling. Empty when they do.
std::string boundsCheck(const Pricer& p, const Setup& s, const Prices& base, const SolveRequest& rq) {
    // Revenue does not rise with the discount, so the least discounts give the most net the bounds
    // allow.
    const Pricer::Revenue atLeast = p.revenue(withCells(base, s.lo));
    for (const Scope& sc : s.scopes) {
        const double net = scopeNet(sc, atLeast);
        if (net < sc.required) {
            double lo = 100, hi = 0;
            for (size_t c : sc.cells) {
                lo = std::min(lo, s.lo[c]);
                hi = std::max(hi, s.hi[c]);
            }
            // required * target / gross is expense over gross, the cost share of the tariff; the
            // last figure is the shortfall as points of the scope's gross.
            return sc.name + " costs " + Fixed(sc.required * sc.target / sc.gross, 2) + " of the tariff (model " +
                   sc.binding + "): no discount within " + pct(lo) + "-" + pct(hi) + " % meets " + Fixed(sc.target, 2) +
                   " (at the least discounts its operating ratio is " + Fixed(sc.required * sc.target / net, 4) +
                   ", " + Fixed(100 * (sc.required - net) / sc.gross, 1) + " points of gross short)";
        }
    }
    if (rq.limits.ceiling) {
        for (size_t c = 0; c < p.cells().size(); ++c) {
            if (!s.active[c]) continue;
            for (size_t i = 0; i < rq.targets.size(); ++i) {
                const Figures& f = p.staticCells()[s.modelIndex[i]][c];
                // The ceiling holds when expense / net is at most the ceiling, tested for every
                // target's model on each active cell.
                if (atLeast.net[c] * *rq.limits.ceiling < f.expense)
                    return p.cells()[c].name(p.bandLimits()) + " costs " + Fixed(f.expense / f.gross, 2) +
                           " of the tariff (model " + rq.targets[i].first + "): no discount within " + pct(s.lo[c]) +
                           "-" + pct(s.hi[c]) + " % meets the ceiling " + Fixed(*rq.limits.ceiling, 2);
            }
        }
    }
    return "";
}

// Judged only on each scope's binding model. Notes are appended after any message the solver left.
void finish(const Pricer& p, const Setup& s, SolveOutcome& out) {
    out.evaluation = p.evaluate(out.prices);
    out.met = true;
    std::string notes;
    for (const Scope& sc : s.scopes) {
        // binding is a letter that prepare found among the job's models.
        const ModelResult* m = out.evaluation.model(sc.binding);
        double net = 0, expense = 0;
        if (sc.name == "the bid") {
            net = m->total.net;
            expense = m->total.expense;
        } else {
            for (size_t c : sc.cells) {
                net += m->cells[c].net;
                expense += m->cells[c].expense;
            }
        }
        const double ratio = OperatingRatio(net, expense);
        if (std::fabs(ratio - sc.target) > kTolerance) {
            out.met = false;
            notes += (notes.empty() ? "" : "; ") + sc.name + " at " + Fixed(ratio, 4) + " against the target " +
                     Fixed(sc.target, 4) + " (model " + sc.binding + ")";
        }
    }
    if (!notes.empty()) out.message += (out.message.empty() ? "" : "; ") + notes;
}

// Uniform: one discount per scope, clipped to each cell's bounds. Revenue never rises with
// the discount and is piecewise linear in it: Newton steps on the exact re-pricing (the slope
// is the gross of the cells the discount moves, less what is held at a minimum), kept inside
// a bracket that halves whenever a step would leave it.
void solveUniform(const Pricer& p, const Setup& s, const Prices& base, SolveOutcome& out) {
    // Per scope: a and b bracket the discount, and u is the current guess.
    const size_t n = s.scopes.size();
    std::vector<double> a(n, 0.0), b(n, 100.0), u(n, 0.0);
    std::vector<bool> done(n, false);
    std::vector<double> cellPct = base.cellPct;
    // Each cell takes the scope's discount clipped to its own bounds, so cells with narrower
    // bounds can differ.
    auto apply = [&] {
        for (size_t i = 0; i < n; ++i)
            for (size_t c : s.scopes[i].cells) cellPct[c] = std::clamp(u[i], s.lo[c], s.hi[c]);
    };
    for (size_t i = 0; i < n; ++i) {
        double g = 0, e = 0;
        for (size_t c : s.scopes[i].cells) g += p.staticCells()[0][c].gross;
        e = s.scopes[i].required;
        // Without minimums net = gross * (1 - u / 100). Example: gross 1000 and required 800 give
        // u = 20.
        u[i] = std::clamp(100 * (1 - e / g), 0.0, 100.0);   // the closed form without minimums
    }
    // At most 60 re-pricings, each pricing every scope at once.
    for (int step = 0; step < 60; ++step) {
        apply();
        const Pricer::Revenue rv = p.revenue(withCells(base, cellPct));
        ++out.rounds;
        bool all = true;
        for (size_t i = 0; i < n; ++i) {
            if (done[i]) continue;
            const Scope& sc = s.scopes[i];
            const double net = scopeNet(sc, rv);
            // A scope is done when its ratio matches the target within 1e-8.
            if (net > 0 && std::fabs(sc.required * sc.target / net - sc.target) <= 1e-8) {
                done[i] = true;
                continue;
            }
            // Net still at or above what is needed means the discount can go deeper, so the lower
            // end of the bracket rises.
            if (net >= sc.required) a[i] = u[i];
            else b[i] = u[i];
            double slope = 0;   // revenue lost per point of discount
            // Only cells strictly inside their bounds move with u.
            for (size_t c : sc.cells)
                if (u[i] > s.lo[c] && u[i] < s.hi[c]) slope += rv.free[c] / 100;
            // Example: net 820, required 800, slope 10 per point gives u + 2. With no slope, the
            // bracket is bisected.
            double next = slope > 0 ? u[i] + (net - sc.required) / slope : (a[i] + b[i]) / 2;
            // A step landing outside the bracket is replaced by its midpoint.
            if (!(next > a[i] && next < b[i])) next = (a[i] + b[i]) / 2;
            if (b[i] - a[i] < 1e-10) done[i] = true;
            u[i] = next;
            all &= done[i];
        }
        if (all) break;
    }
    // u changed after the last pricing, so the clipped discounts are applied once more.
    apply();
    out.prices = withCells(base, cellPct);
}

// Cell: each cell to the target of its scope by itself (closed form, refined for minimum
// charges by Newton steps on the exact re-pricing), clipped to its bounds.
void solveCell(const Pricer& p, const Setup& s, const Prices& base, const SolveRequest& rq, SolveOutcome& out) {
    std::vector<double> cellPct = base.cellPct;
    std::vector<double> need(cellPct.size(), 0.0);
    for (const Scope& sc : s.scopes)
        for (size_t c : sc.cells) {
            // The highest need over all targets' models.
            double r = 0;
            for (size_t i = 0; i < rq.targets.size(); ++i)
                r = std::max(r, p.staticCells()[s.modelIndex[i]][c].expense / rq.targets[i].second);
            need[c] = r;
            const double g = p.staticCells()[0][c].gross;
            // The closed form ignores minimums; the rounds below correct for them.
            cellPct[c] = std::clamp(100 * (1 - r / g), s.lo[c], s.hi[c]);
        }
    // Up to 12 Newton rounds, each re-pricing every cell at once.
    for (int round = 0; round < 12; ++round) {
        const Pricer::Revenue rv = p.revenue(withCells(base, cellPct));
        double moved = 0;
        for (const Scope& sc : s.scopes)
            for (size_t c : sc.cells) {
                // A cell with no gross that moves with the discount stays where it is.
                if (rv.free[c] <= 0) continue;
                const double next = std::clamp(cellPct[c] + 100 * (rv.net[c] - need[c]) / rv.free[c], s.lo[c], s.hi[c]);
                moved = std::max(moved, std::fabs(next - cellPct[c]));
                cellPct[c] = next;
            }
        ++out.rounds;
        // Stops once no cell moved more than 1e-9.
        if (moved < 1e-9) break;
    }
    out.prices = withCells(base, cellPct);
    std::string held;
    int count = 0;
    for (const Scope& sc : s.scopes)
        for (size_t c : sc.cells)
            if ((cellPct[c] <= s.lo[c] && 100 * (1 - need[c] / p.staticCells()[0][c].gross) < s.lo[c]) ||
                (cellPct[c] >= s.hi[c] && 100 * (1 - need[c] / p.staticCells()[0][c].gross) > s.hi[c])) {
                if (++count <= 5)
                    held += (held.empty() ? "" : "; ") + p.cells()[c].name(p.bandLimits()) + " held at " +
                            pct(cellPct[c]) + " % (needs " + pct(100 * (1 - need[c] / p.staticCells()[0][c].gross)) + " %)";
            }
    if (count > 5) held += "; and " + std::to_string(count - 5) + " more cells at a bound";
    // Assigned rather than appended; SolveDiscounts sets no message before this method.
    out.message = held;
}

// The linear program of one round around x0 (the discounts of the active cells); columns are
// the active cells in order, then the stage's own columns.
struct EvenModel {
    LinearProgram lp;
    std::vector<size_t> cellOfColumn;
    // -1 for inactive cells, which get no column.
    std::vector<int> columnOfCell;
    std::vector<std::string> rowNames;
    // Two entries per row, -1 where that side has no slack; elasticReport reads them at 2r and
    // 2r+1.
    std::vector<int> slackColumns;    // elastic phase only
};

EvenModel buildEven(const Pricer& p, const Setup& s, const SolveRequest& rq, const std::vector<double>& x0,
                    const Pricer::Revenue& rv, bool elastic) {
    EvenModel m;
    const size_t n = p.cells().size();
    m.columnOfCell.assign(n, -1);
    for (size_t c = 0; c < n; ++c)
        if (s.active[c]) {
            // Cell columns are added first, so column j is the j-th active cell, as solveEven
            // assumes.
            m.columnOfCell[c] = m.lp.addColumn(s.lo[c], s.hi[c]);
            m.cellOfColumn.push_back(c);
        }
    auto addRow = [&](std::vector<std::pair<int, double>> terms, double lo, double hi, const std::string& name,
                      double slackWeight) {
        if (elastic) {
            // One slack column per finite side, weighted by slackWeight. The positive one lets the
            // row rise to lo and the negative one lets it fall to hi; equality rows get both.
            if (lo > -LinearProgram::kInf) {
                const int sp = m.lp.addColumn(0, LinearProgram::kInf, slackWeight);
                terms.push_back({sp, 1});
                m.slackColumns.push_back(sp);
            } else {
                m.slackColumns.push_back(-1);
            }
            if (hi < LinearProgram::kInf) {
                const int sn = m.lp.addColumn(0, LinearProgram::kInf, slackWeight);
                terms.push_back({sn, -1});
                m.slackColumns.push_back(sn);
            } else {
                m.slackColumns.push_back(-1);
            }
        }
        m.lp.addRow(terms, lo, hi);
        m.rowNames.push_back(name);
    };
    // Target rows, scaled by the scope's gross: revenue linearised at x0 equals what is needed.
    for (const Scope& sc : s.scopes) {
        std::vector<std::pair<int, double>> terms;
        double constant = sc.fixedNet;
        for (size_t c : sc.cells) {
            // Linearised net: net(x) is about net(x0) - free / 100 * (x - x0). Example: net 500,
            // free 600, x0 10 give 560 - 6x. Dividing by gross keeps rows of different scopes
            // comparable.
            terms.push_back({m.columnOfCell[c], -rv.free[c] / 100 / sc.gross});
            constant += rv.net[c] + rv.free[c] / 100 * x0[c];
        }
        const double rhs = (sc.required - constant) / sc.gross;
        addRow(terms, rhs, rhs, "the target " + Fixed(sc.target, 4) + " of " + sc.name + " (model " + sc.binding + ")", 100);
    }
    if (rq.limits.ceiling)
        for (size_t c = 0; c < n; ++c) {
            if (!s.active[c]) continue;
            double expense = 0;
            for (size_t k : s.modelIndex) expense = std::max(expense, p.staticCells()[k][c].expense);
            const double g = p.staticCells()[0][c].gross;
            // The cell's linearised net must reach the largest expense over the ceiling, scaled by
            // the cell's gross.
            const double rhs = (expense / *rq.limits.ceiling - rv.net[c] - rv.free[c] / 100 * x0[c]) / g;
            addRow({{m.columnOfCell[c], -rv.free[c] / 100 / g}}, rhs, LinearProgram::kInf,
                   "the ceiling " + Fixed(*rq.limits.ceiling, 2) + " of " + p.cells()[c].name(p.bandLimits()), 100);
        }
    if (rq.limits.monotoneBands)
        for (size_t c = 0; c + 1 < n; ++c) {
            const Cell& a = p.cells()[c];
            // the next heavier band of the same service and lane that has shipments
            for (size_t d = c + 1; d < n && p.cells()[d].service == a.service && p.cells()[d].lane == a.lane; ++d) {
                if (!s.active[d]) continue;
                if (s.active[c])
                    addRow({{m.columnOfCell[d], 1}, {m.columnOfCell[c], -1}}, 0, LinearProgram::kInf,
                           "rising discounts by weight in " + a.name(p.bandLimits()) + " and " +
                               p.cells()[d].name(p.bandLimits()),
                           1);
                break;
            }
        }
    return m;
}

// Solves the elastic model and names up to six rows whose slack is non-zero.
std::string elasticReport(const Pricer& p, const Setup& s, const SolveRequest& rq, const std::vector<double>& x0,
                          const Pricer::Revenue& rv) {
    EvenModel m = buildEven(p, s, rq, x0, rv, true);
    if (m.lp.solve() != LinearProgram::Status::Optimal) return "the constraints cannot all hold (no elastic solution)";
    std::string out;
    int given = 0;
    for (size_t r = 0; r < m.rowNames.size(); ++r) {
        double give = 0;
        for (int k = 0; k < 2; ++k) {
            const int col = m.slackColumns[2 * r + static_cast<size_t>(k)];
            if (col >= 0) give += m.lp.value(col);
        }
        if (give > 1e-7 && ++given > 6) continue;
        if (give > 1e-7) {
            const bool monotone = m.rowNames[r].rfind("rising", 0) == 0;
            out += (out.empty() ? "" : "; ") + m.rowNames[r] + " gives way by " +
                   (monotone ? Fixed(give, 2) + " points" : Fixed(100 * give, 2) + " points of gross");
        }
    }
    if (given > 6) out += "; and " + std::to_string(given - 6) + " more";
    return out.empty() ? "the constraints cannot all hold" : "the constraints cannot all hold: " + out;
}

void solveEven(const Pricer& p, const Setup& s, const Prices& base, const SolveRequest& rq, SolveOutcome& out) {
    std::vector<double> x = base.cellPct;
    for (size_t c = 0; c < x.size(); ++c)
        if (s.active[c]) x[c] = s.lo[c];
    double previousLargest = -1, previousSmallest = -1;
    for (int round = 0; round < 40; ++round) {
        const Pricer::Revenue rv = p.revenue(withCells(base, x));
        // Stable once the exact re-pricing meets every target and the spread no longer moves
        // (other cells may move between equally even solutions: that is no reason to go on).
        if (round > 0) {
            bool meets = true;
            for (const Scope& sc : s.scopes) {
                const double net = scopeNet(sc, rv);
                meets &= net > 0 && std::fabs(sc.required * sc.target / net - sc.target) <= kTolerance / 5;
            }
            double largest = 0, smallest = 100;
            for (size_t c = 0; c < x.size(); ++c)
                if (s.active[c]) {
                    largest = std::max(largest, x[c]);
                    smallest = std::min(smallest, x[c]);
                }
            if (meets && std::fabs(largest - previousLargest) < 1e-6 && std::fabs(smallest - previousSmallest) < 1e-6)
                break;
            previousLargest = largest;
            previousSmallest = smallest;
        }
        ++out.rounds;
        // Stage 1: the largest discount as small as it can be.
        EvenModel m1 = buildEven(p, s, rq, x, rv, false);
        // t is weighted 1 and every cell is held at or below it, so the program drives the largest
        // discount down.
        const int t = m1.lp.addColumn(0, 100, 1);
        for (size_t j = 0; j < m1.cellOfColumn.size(); ++j) m1.lp.addRow({{static_cast<int>(j), 1}, {t, -1}}, -LinearProgram::kInf, 0);
        const LinearProgram::Status st1 = m1.lp.solve();
        // Infeasible linearised constraints are explained by the elastic model, and the current
        // discounts are returned.
        if (st1 == LinearProgram::Status::Infeasible) {
            out.message = elasticReport(p, s, rq, x, rv);
            out.prices = withCells(base, x);
            return;
        }
        if (st1 != LinearProgram::Status::Optimal) {
            out.message = "the linear program could not be solved";
            out.prices = withCells(base, x);
            return;
        }
        const double largest = m1.lp.value(t);
        // Stage 2: with that, the smallest as large as it can be.
        EvenModel m2 = buildEven(p, s, rq, x, rv, false);
        const int t2 = m2.lp.addColumn(0, 100);
        const int low = m2.lp.addColumn(0, 100, 1);
        // The 1e-9 margin keeps the stage-1 optimum feasible despite round-off.
        m2.lp.setBounds(t2, 0, largest + 1e-9);
        for (size_t j = 0; j < m2.cellOfColumn.size(); ++j) {
            m2.lp.addRow({{static_cast<int>(j), 1}, {t2, -1}}, -LinearProgram::kInf, 0);
            m2.lp.addRow({{static_cast<int>(j), 1}, {low, -1}}, 0, LinearProgram::kInf);
        }
        std::vector<double> next = x;
        // Falls back to the stage-1 solution when stage 2 is not optimal.
        const LinearProgram& solved = m2.lp.solve(true) == LinearProgram::Status::Optimal ? m2.lp : m1.lp;
        double moved = 0;
        for (size_t j = 0; j < m1.cellOfColumn.size(); ++j) {
            const size_t c = m1.cellOfColumn[j];
            // Clipping guards against solver round-off outside the bounds.
            next[c] = std::clamp(solved.value(static_cast<int>(j)), s.lo[c], s.hi[c]);
            moved = std::max(moved, std::fabs(next[c] - x[c]));
        }
        x = next;
        // Stops once no cell moved more than 1e-7.
        if (moved < 1e-7) break;
    }
    out.prices = withCells(base, x);
}

}  // namespace

// Only cells with model-0 gross count; 0 when there are none.
double Spread(const Pricer& pricer, const Prices& prices) {
    double lo = 100, hi = 0;
    bool any = false;
    for (size_t c = 0; c < pricer.cells().size(); ++c) {
        if (pricer.staticCells()[0][c].gross <= 0) continue;
        lo = std::min(lo, prices.cellPct[c]);
        hi = std::max(hi, prices.cellPct[c]);
        any = true;
    }
    return any ? hi - lo : 0;
}

SolveOutcome SolveDiscounts(const Pricer& pricer, const Scenario& base, const SolveRequest& request, SolveMethod method) {
    SolveOutcome out;
    // On early returns the outcome carries these starting prices or the least discounts, always
    // with an evaluation.
    const Prices start = pricer.resolve(base);
    out.prices = start;
    Setup s = prepare(pricer, request);
    if (!s.error.empty()) {
        out.message = s.error;
        out.evaluation = pricer.evaluate(start);
        return out;
    }
    const std::string bounds = boundsCheck(pricer, s, start, request);
    if (!bounds.empty()) {
        out.message = bounds;
        // The least discounts are returned, being the prices nearest to the target that the bounds
        // allow.
        out.prices = withCells(start, s.lo);
        out.evaluation = pricer.evaluate(out.prices);
        return out;
    }
    // The deepest discounts allowed still earn more than the target needs: the bounds stop a
    // deeper offer; the offer is the deepest.
    const Pricer::Revenue atDeepest = pricer.revenue(withCells(start, s.hi));
    for (const Scope& sc : s.scopes)
        if (scopeNet(sc, atDeepest) > sc.required && method != SolveMethod::Cell) {
            out.message = "the deepest discounts allowed leave " + sc.name + " under the target " +
                          Fixed(sc.target, 4) + ": the bounds stop a deeper offer";
        }
    switch (method) {
        case SolveMethod::Uniform: solveUniform(pricer, s, start, out); break;
        case SolveMethod::Cell: solveCell(pricer, s, start, request, out); break;
        case SolveMethod::Even: solveEven(pricer, s, start, request, out); break;
    }
    // Runs for every method, setting the evaluation and whether each target was met.
    finish(pricer, s, out);
    return out;
}

}  // namespace pricing
