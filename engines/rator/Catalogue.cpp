#include "engines/rator/Catalogue.h"

#include <cstring>

namespace qr {

char MarketLetter(int market) {
    switch (market) {
        case kDomestic: return 'D';
        case kTransborder: return 'S';
        case kWorldwide: return 'I';
        default: return ' ';
    }
}

int MarketOfLetter(char letter) {
    switch (letter) {
        case 'D': return kDomestic;
        case 'S': return kTransborder;
        case 'I': return kWorldwide;
        default: return -1;
    }
}

int MarketOfCountry(const char* code) {
    if (!code) return kWorldwide;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    if (code[0] == 0 || code[1] == 0 || code[2] != 0) return kWorldwide;
    char a = up(code[0]), b = up(code[1]);
    if (a == 'C' && b == 'A') return kDomestic;
    if (a == 'U' && b == 'S') return kTransborder;
    return kWorldwide;
}

namespace {

struct Slot {
    int slot;               // tens digit of the zone block
    const char* abbr;
    int level;
    const char* name;
    bool markets[kMarkets];
    bool letters;           // also a letter record in each market
    bool singleAlias;       // zone-naming record of a single-rate service (svc_code 0)
};

// Package records, and letter records where the service carries letters. A letter record
// shares its package record's zone range and codes: the letter flag tells them apart.
constexpr Slot kSlots[] = {
    {0, "JQT", kLevelExpress, "XQ Express", {true, true, true}, true, false},
    {1, "JQT", kLevelSunup, "Sunup XQ Express", {true, true, false}, true, false},
    {2, "HTK", kLevelTwoDay, "Two-Day Express", {true, true, true}, true, false},
    {3, "BWQ", kLevelGround, "Ground", {true, true, true}, false, false},
    {4, "GRV", kLevelSaver, "Ground Saver", {true, true, false}, false, false},
    {5, "GRVZ", kLevelSaver, "Ground Saver Single Rate", {true, true, false}, false, true},
    {6, "KPL", kLevelPak, "Express Pak", {true, false, false}, false, false},
    {7, "KPLZ", kLevelPak, "Express Pak Single Rate", {true, false, false}, false, true},
};

const char* MarketWord(int market) {
    switch (market) {
        case kDomestic: return "Domestic";
        case kTransborder: return "Transborder";
        default: return "Worldwide";
    }
}

std::vector<ServiceRecord> BuildCatalogue() {
    std::vector<ServiceRecord> out;
    for (int m = 0; m < kMarkets; ++m) {
        for (const Slot& s : kSlots) {
            if (!s.markets[m]) continue;
            ServiceRecord r;
            r.szone = (m + 1) * 100 + s.slot * 10 + 1;
            r.ezone = r.szone + kZonesOf[m] - 1;
            r.abbr = s.abbr;
            r.code = s.singleAlias ? 0 : r.szone - 1;
            r.level = s.level;
            // Worldwide ground travels as economy.
            std::string name = (m == kWorldwide && s.level == kLevelGround) ? "Economy" : s.name;
            r.name = name + " " + MarketWord(m);
            r.market = MarketLetter(m);
            out.push_back(r);
            if (s.letters) {
                r.letter = true;
                r.name = name + " Letter " + MarketWord(m);
                out.push_back(r);
            }
        }
    }
    return out;
}

}  // namespace

const std::vector<ServiceRecord>& ServiceCatalogue() {
    static const std::vector<ServiceRecord> catalogue = BuildCatalogue();
    return catalogue;
}

ZoneMap::ZoneMap(const std::vector<ServiceRecord>& records) {
    constexpr int kMaxCode = 9999;
    auto findRange = [&](int level, int market, bool alias) {
        Range r;
        for (const ServiceRecord& rec : records) {
            if (rec.szone == 0 || rec.level != level || MarketOfLetter(rec.market) != market) continue;
            if (alias != (rec.code == 0) || (alias && rec.letter)) continue;
            r.szone = rec.szone;
            r.ezone = rec.ezone;
            break;
        }
        return r;
    };
    for (const ServiceRecord& rec : records) {
        if (rec.szone == 0 || rec.code <= 0 || rec.code > kMaxCode) continue;
        if (static_cast<int>(byCode_.size()) <= rec.code) byCode_.resize(rec.code + 1);
        Entry& e = byCode_[rec.code];
        if (e.known) continue;   // the first record of a code decides, as in the table's lookups
        e.known = true;
        for (int m = 0; m < kMarkets; ++m) {
            e.normal[m] = findRange(rec.level, m, false);
            e.single[m] = findRange(rec.level, m, true);
        }
    }
}

int ZoneMap::easyZone(int svcCode, int zone, const char* country) const {
    if (zone < 1 || svcCode < 0 || svcCode >= static_cast<int>(byCode_.size())) return zone;
    const Entry& e = byCode_[svcCode];
    if (!e.known) return zone;
    const int m = MarketOfCountry(country);
    const bool single = zone > kSingleRateZoneShift;
    const int band = single ? zone - kSingleRateZoneShift : zone;
    Range r = e.normal[m];
    if (single && e.single[m].szone > 0) r = e.single[m];
    if (r.szone <= 0 || band < 1 || band > kSingleRateZoneShift - 1 || r.szone + band - 1 > r.ezone)
        return zone;
    return r.szone + band - 1;
}

}  // namespace qr
