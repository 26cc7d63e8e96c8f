#include "engines/rator/RatorModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace qr {

namespace {

constexpr double kEarthKm = 6371.0;
constexpr int kMaxScan = 32;   // postal texts are short; never read further

char Up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void Position(Place& p, double lat, double lon) {
    constexpr double kRad = M_PI / 180.0;
    p.x = std::cos(lat * kRad) * std::cos(lon * kRad);
    p.y = std::cos(lat * kRad) * std::sin(lon * kRad);
    p.z = std::sin(lat * kRad);
}

Place MakePlace(const PlaceRow& r) {
    Place p;
    Position(p, r.lat, r.lon);
    p.termKm = r.termKm;
    p.city = r.city;
    for (size_t i = 0; i < 2 && i < r.region.size(); ++i) p.region[i] = r.region[i];
    return p;
}

}  // namespace

int FsaKey(const char* code) {
    if (!code) return -1;
    char c[3];
    int n = 0;
    for (int i = 0; i < kMaxScan && code[i] && n < 3; ++i) {
        if (code[i] == ' ') continue;
        c[n++] = Up(code[i]);
    }
    if (n < 3 || !IsLetter(c[0]) || !IsDigit(c[1]) || !IsLetter(c[2])) return -1;
    return ((c[0] - 'A') * 10 + (c[1] - '0')) * 26 + (c[2] - 'A');
}

int ZipKey(const char* code) {
    if (!code) return -1;
    int i = 0;
    while (i < kMaxScan && code[i] == ' ') ++i;
    int value = 0, digits = 0;
    for (; i < kMaxScan && IsDigit(code[i]) && digits < 6; ++i, ++digits) value = value * 10 + (code[i] - '0');
    // Five digits, or three or four whose leading zeros a spreadsheet dropped; a ZIP+4 suffix
    // or trailing blanks may follow.
    if (digits < 3 || digits > 5) return -1;
    if (i < kMaxScan && code[i] != 0 && code[i] != '-' && code[i] != ' ') return -1;
    return value;
}

RatorModel::RatorModel() { std::memset(groups_, -1, sizeof groups_); }

int RatorModel::countryGroup(const char* code) const {
    if (!code || !code[0] || !code[1] || code[2]) return -1;
    char a = Up(code[0]), b = Up(code[1]);
    if (!IsLetter(a) || !IsLetter(b)) return -1;
    return groups_[(a - 'A') * 26 + (b - 'A')];
}

int RatorModel::band(int market, double dot) const {
    if (market != kDomestic && market != kTransborder) return -1;
    const std::vector<double>& cos = bandCos_[market];
    for (size_t i = 0; i < cos.size(); ++i)
        if (dot >= cos[i]) return static_cast<int>(i) + 1;
    return -1;
}

int RatorModel::extendedArea(int market, int termKm) const {
    if (market < 0 || market >= kMarkets) return 0;
    for (const auto& [minKm, amount] : earea_[market])
        if (termKm > minKm) return amount;
    return 0;
}

void RatorModel::build(const TariffRows& rows) {
    fsaIndex_.assign(kFsaKeys, -1);
    zipIndex_.assign(kZipKeys, -1);
    fsas_.clear();
    zips_.clear();
    for (const PlaceRow& r : rows.fsas) {
        int key = FsaKey(r.key.c_str());
        if (key < 0 || r.key.size() != 3 || fsaIndex_[key] >= 0) continue;
        fsaIndex_[key] = static_cast<int32_t>(fsas_.size());
        fsas_.push_back(MakePlace(r));
    }
    for (const PlaceRow& r : rows.zips) {
        int key = ZipKey(r.key.c_str());
        if (key < 0 || r.key.size() != 5 || zipIndex_[key] >= 0) continue;
        zipIndex_[key] = static_cast<int32_t>(zips_.size());
        zips_.push_back(MakePlace(r));
    }

    std::memset(groups_, -1, sizeof groups_);
    for (const CountryRow& c : rows.countries) {
        if (c.code.size() != 2 || c.group < 0 || c.group > 99) continue;
        char a = Up(c.code[0]), b = Up(c.code[1]);
        if (IsLetter(a) && IsLetter(b)) groups_[(a - 'A') * 26 + (b - 'A')] = static_cast<int8_t>(c.group);
    }

    for (auto& v : bandCos_) v.clear();
    std::vector<BandRow> bands = rows.bands;
    std::sort(bands.begin(), bands.end(), [](const BandRow& a, const BandRow& b) {
        return a.market != b.market ? a.market < b.market : a.band < b.band;
    });
    for (const BandRow& b : bands) {
        int m = MarketOfLetter(b.market);
        if (m != kDomestic && m != kTransborder) continue;
        // Bands are numbered 1..n in order of distance.
        if (b.band != static_cast<int>(bandCos_[m].size()) + 1) continue;
        double angle = b.maxKm / kEarthKm;
        bandCos_[m].push_back(angle >= M_PI ? -2.0 : std::cos(angle));
    }

    // Rates by market and level.
    std::map<std::pair<int, int>, LevelTariff> byLevel;
    auto levelOk = [](char market, int level) {
        return MarketOfLetter(market) >= 0 && level >= 0 && level <= kMaxLevel;
    };
    std::map<std::pair<int, int>, std::vector<const RateRow*>> rateRows;
    for (const RateRow& r : rows.rates)
        if (levelOk(r.market, r.level) && r.zone >= 1 && r.zone <= 99 && r.wbreak >= 1 && r.wbreak <= 10000)
            rateRows[{MarketOfLetter(r.market), r.level}].push_back(&r);
    for (auto& [key, list] : rateRows) {
        LevelTariff& t = byLevel[key];
        for (const RateRow* r : list) {
            t.zones = std::max(t.zones, r->zone);
            if (std::find(t.breaks.begin(), t.breaks.end(), r->wbreak) == t.breaks.end())
                t.breaks.push_back(r->wbreak);
        }
        std::sort(t.breaks.begin(), t.breaks.end());
        const size_t nb = t.breaks.size();
        t.rates.assign(t.zones * nb, NAN);
        t.perLb.assign(t.zones, 0.0);
        for (const RateRow* r : list) {
            size_t bi = std::lower_bound(t.breaks.begin(), t.breaks.end(), r->wbreak) - t.breaks.begin();
            t.rates[(r->zone - 1) * nb + bi] = r->rate;
            if (r->wbreak == t.breaks.back()) t.perLb[r->zone - 1] = r->perLb;
        }
        t.breakOfLb.assign(t.breaks.back() + 1, 0);
        for (int lb = 0, bi = 0; lb <= t.breaks.back(); ++lb) {
            while (t.breaks[bi] < lb) ++bi;
            t.breakOfLb[lb] = bi;
        }
        t.packages = true;
    }
    for (const LetterRow& r : rows.letters) {
        if (!levelOk(r.market, r.level) || r.zone < 1 || r.zone > 99) continue;
        LevelTariff& t = byLevel[{MarketOfLetter(r.market), r.level}];
        if (static_cast<int>(t.letterRates.size()) < r.zone) t.letterRates.resize(r.zone, NAN);
        t.letterRates[r.zone - 1] = r.rate;
        t.zones = std::max(t.zones, r.zone);
    }
    for (const SingleRow& r : rows.singles) {
        if (!levelOk(r.market, r.level) || r.maxWt <= 0) continue;
        LevelTariff& t = byLevel[{MarketOfLetter(r.market), r.level}];
        t.singleMaxWt = r.maxWt;
        t.singleRate = r.rate;
    }
    for (const FuelRow& r : rows.fuel) {
        if (!levelOk(r.market, r.level)) continue;
        auto it = byLevel.find({MarketOfLetter(r.market), r.level});
        if (it != byLevel.end()) it->second.fuelPct = r.pct;
    }
    tariffStore_.clear();
    tariffStore_.reserve(byLevel.size());
    for (auto& row : tariffs_)
        for (auto& p : row) p = nullptr;
    for (auto& [key, t] : byLevel) {
        tariffStore_.push_back(std::move(t));
        tariffs_[key.first][key.second] = &tariffStore_.back();
    }

    for (auto& v : earea_) v.clear();
    for (const EAreaRow& r : rows.earea) {
        int m = MarketOfLetter(r.market);
        if (m >= 0) earea_[m].push_back({r.minKm, r.amount});
    }
    for (auto& v : earea_) std::sort(v.rbegin(), v.rend());

    zoneMap_ = ZoneMap(rows.services.empty() ? ServiceCatalogue() : rows.services);
    loaded_ = true;
}

}  // namespace qr
