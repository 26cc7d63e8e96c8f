#pragma once
// Discounts solved to a target operating ratio (expense / net revenue), for the whole bid or
// per lane, for one model or the binding one of several; every figure of the outcome comes
// from exact re-pricing (Pricer), never from the linear program.
//
//   Uniform  one discount for every cell, clipped to each cell's bounds (a search on the
//            exact re-pricing: minimum charges make revenue piecewise linear in the discount)
//   Cell     each cell at the target on its own, within its bounds
//   Even     the deepest offer the targets allow, spread as evenly as the bounds, ceilings,
//            monotone weight bands and a limit on the change from today's discounts permit:
//            the target met with equality, the largest discount as small as it can be, then
//            the smallest as large as it can be (a linear program; minimum charges linearised
//            at the current discounts, solved, re-priced exactly, until stable)
#include <optional>
#include <string>
#include <vector>

#include "pricing/Pricer.h"

namespace pricing {

enum class SolveMethod { Uniform, Cell, Even };

struct SolveRequest {
    std::vector<std::pair<char, double>> targets;   // model letter and target operating ratio
    bool perLane = false;            // each lane to the target instead of the whole bid
    SolveLimits limits;
};

struct SolveOutcome {
    bool met = false;                // every target met to 0.0005
    std::string message;             // what binds and by how much when not met; notes otherwise
    Prices prices;                   // the discounts found (the scenario's minimums kept)
    Evaluation evaluation;           // exact re-pricing at them
    int rounds = 0;                  // linearise-solve-reprice rounds (Even), search steps (Uniform)
};

// base gives the minimum charges; its discounts are replaced. The pricer's bands are used.
SolveOutcome SolveDiscounts(const Pricer& pricer, const Scenario& base, const SolveRequest& request,
                            SolveMethod method);

// How evenly discounts are spread over the cells with shipments: largest minus smallest.
double Spread(const Pricer& pricer, const Prices& prices);

}  // namespace pricing
