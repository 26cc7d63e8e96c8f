#pragma once
// One engine context: the shipment being described and the result of its last calculation.
#include <cstdint>
#include <utility>
#include <vector>

#include "engines/rator/RatorModel.h"

namespace qr {

struct RatingResult {
    bool rated = false;        // charges and zone are valid
    double charge = 0;         // transportation charge of all packages or the letter
    double fuel = 0;           // fuel surcharge (the additional charge)
    int extArea = 0;           // extended-area surcharge, whole dollars
    int zone = -1;             // the engine's zone (+ single-rate shift), -1 none
    double billedLb = 0;       // billable weight of all packages
    double pieces = 0;
    double fuelPct = 0;
};

class RatingContext {
public:
    static constexpr size_t kMaxWeightRuns = 1 << 20;   // distinct consecutive package weights
    static constexpr double kMaxPackageLb = 100000;

    void newSource(const char* origin);
    void setSingleRate() { singleRate_ = true; }
    void newShipment(const char* postal, const char* country);
    void setPackageDetails(int level) { kind_ = Kind::Package; level_ = level; calculated_ = false; }
    void setLetterDetails(int level) { kind_ = Kind::Letter; level_ = level; calculated_ = false; }
    void addPackage(double weight);
    void clearPackages() { runs_.clear(); overflow_ = false; }
    // false when the description is incomplete (no shipment, no details, no packages).
    bool calculate(const RatorModel& model);
    const RatingResult& result() const { return result_; }
    // The zone of the calculated shipment for another service level (-1 when not sold).
    int zoneFor(const RatorModel& model, int level) const;

private:
    enum class Kind { None, Package, Letter };
    enum class Origin { None, Canada, US, Unknown };

    Origin originKind_ = Origin::None;
    int originKey_ = -1;
    bool singleRate_ = false;
    bool haveShipment_ = false;
    int market_ = kWorldwide;
    int destKey_ = -1;         // FSA or zip key
    char country_[3] = {0, 0, 0};
    Kind kind_ = Kind::None;
    int level_ = 0;
    std::vector<std::pair<double, int64_t>> runs_;   // (weight, count)
    bool overflow_ = false;
    bool calculated_ = false;
    RatingResult result_;
};

}  // namespace qr
