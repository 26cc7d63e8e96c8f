#pragma once
// A pricing scenario: discounts off the tariff per cell (service x lane, optionally by weight
// band) with a default for the cells not named, and minimum net charges per piece.
#include <optional>
#include <string>
#include <vector>

#include "pricing/PricingJob.h"

namespace pricing {

// Discounts of one service, in one lane or (lane empty) in every lane. pct holds one
// discount for every weight band, or a single one that holds for all bands.
struct CellDiscounts {
    std::string service;
    std::optional<Lane> lane;
    std::vector<double> pct;   // percent off the tariff, 0-100
    int line = 0;              // where the scenario file gave it (0: not from a file)
};

// A minimum net charge per piece, for one service or (service empty) for all.
struct MinimumCharge {
    std::string service;
    double perPiece = 0;
    int line = 0;
};

// Narrower bounds of some cells: a service ("" for all), a lane and a band (none for all).
struct CellBound {
    std::string service;
    std::optional<Lane> lane;
    std::optional<size_t> band;
    double leastPct = 0, deepestPct = 100;
    int line = 0;
};

// What a solve to a target must respect besides the target itself.
struct SolveLimits {
    double leastPct = 0, deepestPct = 100;   // bounds of every cell
    std::vector<CellBound> bounds;           // the last that fits a cell wins
    std::optional<double> ceiling;           // no cell's operating ratio above this
    bool monotoneBands = false;              // discounts never fall as the weight band rises
    std::optional<double> maxChangePts;      // from the job's own discounts, in points
};

struct Scenario {
    std::string name;           // under which it is saved
    std::string analyst;
    std::string job;            // the job's base name
    std::string validity;       // the month the offer holds, MMYY; may be empty
    std::string note;
    // Upper weight limits per piece (the job's weight unit) of the bands but the last, ascending:
    // {5, 10} makes the bands up to 5, over 5 up to 10, over 10. Empty: one band.
    std::vector<double> bandLimits;
    double defaultPct = 0;
    std::vector<CellDiscounts> cells;
    std::vector<MinimumCharge> minimums;
    SolveLimits limits;

    size_t bands() const { return bandLimits.size() + 1; }
};

// What is wrong with a scenario: errors refuse it; warnings (a service or lane the job does not
// hold) are said and the scenario is used.
struct Check {
    std::vector<std::string> errors, warnings;
    bool ok() const { return errors.empty(); }
};
// Values only (discounts within 0-100 %, minimums not negative, bands ascending, one discount
// or one per band); job may be nullptr.
Check CheckScenario(const Scenario& s, const PricingJob* job);

// The weight band of a weight per piece.
size_t BandOf(const std::vector<double>& bandLimits, double weightPerPiece);
std::string BandName(const std::vector<double>& bandLimits, size_t band);   // "0-5", "5-10", "10+"

}  // namespace pricing
