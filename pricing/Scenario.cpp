/*
 * Validates a scenario's values and, when a job is given, compares its services and lanes with the
 * job's groups; also maps a weight per piece to a band and names bands. CheckScenario collects
 * every problem rather than stopping at the first: range and order faults go to errors, names the
 * job does not hold go to warnings.
 */
#include "pricing/Scenario.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "pricing/Money.h"

namespace pricing {

namespace {

std::string where(int line) { return line > 0 ? "line " + std::to_string(line) + ": " : ""; }

}  // namespace

Check CheckScenario(const Scenario& s, const PricingJob* job) {
    Check c;
    // isfinite makes NaN and infinity fail explicitly.
    auto pctOk = [](double p) { return std::isfinite(p) && p >= 0 && p <= 100; };
    if (!pctOk(s.defaultPct))
        c.errors.push_back("default discount " + Fixed(s.defaultPct, 2) + " % is outside 0-100 %");
    for (size_t i = 0; i < s.bandLimits.size(); ++i) {
        const double w = s.bandLimits[i];
        // Each limit must exceed the one before; one error per offending limit, so {5, 5, 3}
        // reports both the second 5 and the 3.
        if (!std::isfinite(w) || w <= 0 || (i > 0 && w <= s.bandLimits[i - 1]))
            c.errors.push_back("weight bands must be positive and ascending: " + Fixed(w, 3) + " is not");
    }
    // Filled only when a job is given; without one no warnings are raised.
    std::set<std::string> services, laneServices;
    std::set<std::pair<std::string, int>> pairs;
    if (job)
        for (const Group& g : job->groups) {
            services.insert(g.service);
            pairs.insert({g.service, static_cast<int>(g.lane)});
        }
    for (const CellDiscounts& cd : s.cells) {
        const std::string name = cd.service + (cd.lane ? std::string(" ") + LaneName(*cd.lane) : "");
        // Two band limits make three bands, so one or three discounts are accepted and two are
        // refused.
        if (cd.pct.empty() || (cd.pct.size() != 1 && cd.pct.size() != s.bands()))
            c.errors.push_back(where(cd.line) + name + ": give one discount or one per weight band (" +
                               std::to_string(s.bands()) + ")");
        for (double p : cd.pct)
            if (!pctOk(p)) c.errors.push_back(where(cd.line) + name + ": discount " + Fixed(p, 2) + " % is outside 0-100 %");
        // An unknown service gets only this warning; the lane is checked only for known services
        // given with a lane.
        if (job && !services.count(cd.service))
            c.warnings.push_back(where(cd.line) + "service \"" + cd.service + "\" is not in job " + job->name);
        else if (job && cd.lane && !pairs.count({cd.service, static_cast<int>(*cd.lane)}))
            c.warnings.push_back(where(cd.line) + "service \"" + cd.service + "\" has no " + LaneName(*cd.lane) +
                                 " shipments in job " + job->name);
    }
    for (const MinimumCharge& m : s.minimums) {
        // NaN and infinity are refused here too, under the same message.
        if (!std::isfinite(m.perPiece) || m.perPiece < 0)
            c.errors.push_back(where(m.line) + "minimum charge " + Fixed(m.perPiece, 2) + " is negative");
        // An empty service stands for all services and is not looked up.
        if (job && !m.service.empty() && !services.count(m.service))
            c.warnings.push_back(where(m.line) + "service \"" + m.service + "\" of a minimum charge is not in job " +
                                 job->name);
    }
    const SolveLimits& lim = s.limits;
    // The global bounds must each be 0-100 and least not above deepest, e.g. 10-40 passes and
    // 40-10 does not.
    if (!pctOk(lim.leastPct) || !pctOk(lim.deepestPct) || lim.leastPct > lim.deepestPct)
        c.errors.push_back("solve bounds " + Fixed(lim.leastPct, 2) + "-" + Fixed(lim.deepestPct, 2) +
                           " % are not within 0-100 % and ascending");
    for (const CellBound& b : lim.bounds) {
        if (!pctOk(b.leastPct) || !pctOk(b.deepestPct))
            c.errors.push_back(where(b.line) + "bounds " + Fixed(b.leastPct, 2) + "-" + Fixed(b.deepestPct, 2) +
                               " % are outside 0-100 %");
        // Bands are counted from 0, so with three bands only 0, 1 and 2 pass.
        if (b.band && *b.band >= s.bands())
            c.errors.push_back(where(b.line) + "band " + std::to_string(*b.band) + " is not one of the " +
                               std::to_string(s.bands()) + " weight bands");
        if (job && !b.service.empty() && !services.count(b.service))
            c.warnings.push_back(where(b.line) + "service \"" + b.service + "\" of a bound is not in job " + job->name);
    }
    // Written as a negated comparison so that NaN is refused as well.
    if (lim.ceiling && !(*lim.ceiling > 0)) c.errors.push_back("the ceiling must be an operating ratio above 0");
    if (lim.maxChangePts && !(*lim.maxChangePts >= 0 && *lim.maxChangePts <= 100))
        c.errors.push_back("the limit on the change from today's discounts must be 0-100 points");
    return c;
}

// lower_bound finds the first limit not below the weight, so a weight equal to a limit falls in
// the lower band: with {5, 10}, 5 gives band 0, 5.01 band 1, 10 band 1, 12 band 2; empty limits
// give band 0.
size_t BandOf(const std::vector<double>& bandLimits, double weightPerPiece) {
    return static_cast<size_t>(std::lower_bound(bandLimits.begin(), bandLimits.end(), weightPerPiece) -
                               bandLimits.begin());
}

// Empty limits make one band named "all".
std::string BandName(const std::vector<double>& bandLimits, size_t band) {
    if (bandLimits.empty()) return "all";
    // Trims zeros after three decimals: 5 gives "5.000" then "5", and 2.5 gives "2.5".
    auto w = [](double v) {
        std::string s = Fixed(v, 3);
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        return s;
    };
    // The last band, and any index past it, is named by the top limit, e.g. "10+".
    if (band >= bandLimits.size()) return w(bandLimits.back()) + "+";
    return (band == 0 ? std::string("0") : w(bandLimits[band - 1])) + "-" + w(bandLimits[band]);
}

}  // namespace pricing
