#include "engines/rator/Rating.h"

#include <algorithm>
#include <cmath>

namespace qr {

namespace {
double Cents(double v) { return std::round(v * 100.0) / 100.0; }

// The zone of a level for a shipment kind, or -1 when the level is not sold there.
bool Sells(const LevelTariff* t, bool letter, int band) {
    if (!t || band < 1) return false;
    if (letter) return band <= static_cast<int>(t->letterRates.size()) && std::isfinite(t->letterRates[band - 1]);
    return t->packages && band <= t->zones;
}
}  // namespace

void RatingContext::newSource(const char* origin) {
    originKey_ = FsaKey(origin);
    if (originKey_ >= 0) {
        originKind_ = Origin::Canada;
    } else if ((originKey_ = ZipKey(origin)) >= 0) {
        originKind_ = Origin::US;
    } else {
        originKind_ = (origin && origin[0]) ? Origin::Unknown : Origin::None;
    }
    singleRate_ = false;
    haveShipment_ = false;
    kind_ = Kind::None;
    level_ = 0;
    clearPackages();
    calculated_ = false;
    result_ = RatingResult{};
}

void RatingContext::newShipment(const char* postal, const char* country) {
    haveShipment_ = true;
    market_ = MarketOfCountry(country);
    country_[0] = country_[1] = country_[2] = 0;
    if (country && country[0] && country[1] && !country[2]) {
        country_[0] = country[0];
        country_[1] = country[1];
    }
    destKey_ = market_ == kDomestic ? FsaKey(postal) : market_ == kTransborder ? ZipKey(postal) : -1;
    kind_ = Kind::None;
    level_ = 0;
    clearPackages();
    calculated_ = false;
    result_ = RatingResult{};
}

void RatingContext::addPackage(double weight) {
    calculated_ = false;
    if (!runs_.empty() && runs_.back().first == weight) {
        ++runs_.back().second;
    } else if (runs_.size() >= kMaxWeightRuns) {
        overflow_ = true;
    } else {
        runs_.emplace_back(weight, 1);
    }
}

bool RatingContext::calculate(const RatorModel& model) {
    result_ = RatingResult{};
    calculated_ = false;
    if (!haveShipment_ || kind_ == Kind::None) return false;
    if (kind_ == Kind::Package && (runs_.empty() || overflow_)) return false;
    calculated_ = true;

    // Zone: distance band between origin and destination, or the country's group.
    int band = -1;
    const Place* dest = nullptr;
    if (market_ == kWorldwide) {
        band = model.countryGroup(country_);
    } else {
        dest = market_ == kDomestic ? model.fsa(destKey_) : model.zip(destKey_);
        const Place* from = originKind_ == Origin::Canada ? model.fsa(originKey_)
                            : originKind_ == Origin::US   ? model.zip(originKey_)
                                                          : nullptr;
        if (dest && from) band = model.band(market_, from->x * dest->x + from->y * dest->y + from->z * dest->z);
    }
    const LevelTariff* t = model.tariff(market_, level_);
    const bool letter = kind_ == Kind::Letter;
    if (!Sells(t, letter, band)) return true;

    double charge = 0, billed = 0, pieces = 0;
    bool single = false;
    if (letter) {
        charge = t->letterRates[band - 1];
        pieces = 1;
    } else {
        single = singleRate_ && t->singleMaxWt > 0;
        const size_t nb = t->breaks.size();
        const int lastBreak = t->breaks.back();
        const double* zoneRates = &t->rates[(band - 1) * nb];
        for (const auto& [w, n] : runs_) {
            if (!std::isfinite(w) || w < 0 || w > kMaxPackageLb) return true;
            const double lb = std::max(1.0, std::ceil(w));
            double rate;
            if (single && w <= t->singleMaxWt) rate = t->singleRate;
            else if (lb <= lastBreak) rate = zoneRates[t->breakOfLb[static_cast<int>(lb)]];
            else rate = zoneRates[nb - 1] + t->perLb[band - 1] * (lb - lastBreak);
            if (!std::isfinite(rate)) return true;
            charge += rate * static_cast<double>(n);
            billed += lb * static_cast<double>(n);
            pieces += static_cast<double>(n);
        }
    }
    result_.rated = true;
    result_.charge = Cents(charge);
    result_.fuelPct = t->fuelPct;
    result_.fuel = Cents(result_.charge * t->fuelPct / 100.0);
    result_.extArea = dest ? model.extendedArea(market_, dest->termKm) : 0;
    result_.zone = band + (single ? kSingleRateZoneShift : 0);
    result_.billedLb = billed;
    result_.pieces = pieces;
    return true;
}

int RatingContext::zoneFor(const RatorModel& model, int level) const {
    if (!calculated_ || !result_.rated) return -1;
    if (level == level_) return result_.zone;
    const int band = result_.zone > kSingleRateZoneShift ? result_.zone - kSingleRateZoneShift : result_.zone;
    const LevelTariff* t = model.tariff(market_, level);
    const bool letter = kind_ == Kind::Letter;
    if (!Sells(t, letter, band)) return -1;
    return band + (!letter && singleRate_ && t->singleMaxWt > 0 ? kSingleRateZoneShift : 0);
}

}  // namespace qr
