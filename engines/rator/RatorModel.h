#pragma once
// The engine's tables in memory, indexed for constant-time lookups: postal codes by direct
// arrays, rates by market and level. Built once from TariffRows, then read-only.
#include <cstdint>
#include <string>
#include <vector>

#include "engines/rator/Catalogue.h"
#include "engines/rator/Tariff.h"

namespace qr {

struct Place {
    double x = 0, y = 0, z = 0;   // unit vector of the position
    int termKm = 0;               // distance to the nearest terminal
    std::string city;
    char region[3] = {0, 0, 0};
};

struct LevelTariff {
    bool packages = false;
    int zones = 0;
    std::vector<int> breaks;              // ascending, lb
    std::vector<int> breakOfLb;           // whole lb 0..last break -> index into breaks
    std::vector<double> rates;            // [(zone-1) * breaks + break]
    std::vector<double> perLb;            // [zone-1], beyond the last break
    std::vector<double> letterRates;      // [zone-1]; empty: no letters
    int singleMaxWt = 0;                  // 0: no single rate
    double singleRate = 0;
    double fuelPct = 0;
};

// Keys of postal codes; -1 when the text is not one.
int FsaKey(const char* code);             // "K1A", "K1A 0B1", "k1a0b1"
int ZipKey(const char* code);             // "02134", "2134" (leading zeros restored), "02134-1234"

class RatorModel {
public:
    static constexpr int kFsaKeys = 26 * 10 * 26;
    static constexpr int kZipKeys = 100000;

    RatorModel();
    // Indexes the rows; rows that do not fit (bad keys, unknown markets) are left out.
    void build(const TariffRows& rows);
    bool loaded() const { return loaded_; }

    const Place* fsa(int key) const { return key >= 0 ? at(fsaIndex_, fsas_, key) : nullptr; }
    const Place* zip(int key) const { return key >= 0 ? at(zipIndex_, zips_, key) : nullptr; }
    // Worldwide group of a two-letter country code: 1..9; 0 for CA/US; -1 unknown.
    int countryGroup(const char* code) const;
    // Zone of a distance in market (domestic/transborder) from the dot product of the unit
    // vectors; -1 when the chart has no band that far.
    int band(int market, double dot) const;
    const LevelTariff* tariff(int market, int level) const {
        return (market >= 0 && market < kMarkets && level >= 0 && level <= kMaxLevel)
                   ? tariffs_[market][level] : nullptr;
    }
    int extendedArea(int market, int termKm) const;
    const ZoneMap& zoneMap() const { return zoneMap_; }

private:
    static const Place* at(const std::vector<int32_t>& index, const std::vector<Place>& places, int key) {
        if (static_cast<size_t>(key) >= index.size()) return nullptr;   // not built
        int i = index[key];
        return i >= 0 ? &places[i] : nullptr;
    }
    bool loaded_ = false;
    std::vector<int32_t> fsaIndex_, zipIndex_;
    std::vector<Place> fsas_, zips_;
    int8_t groups_[26 * 26];
    std::vector<double> bandCos_[2];               // cos(max_km / R), descending
    std::vector<LevelTariff> tariffStore_;
    const LevelTariff* tariffs_[kMarkets][kMaxLevel + 1] = {};
    std::vector<std::pair<int, int>> earea_[kMarkets];   // (min_km, amount), min_km descending
    ZoneMap zoneMap_;
};

}  // namespace qr
