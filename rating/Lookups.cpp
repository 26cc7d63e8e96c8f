// Lookups over the in-memory services list and country lists. Each gives the answer of a scan
// from the first element; the indexes of LookupIndex.h only make that answer cheap.
#include <algorithm>
#include <climits>
#include <memory>

#include "rating/Lookups.h"
#include "util/TextUtil.h"
#include "rating/LookupIndex.h"

using rating::RatingTables;

namespace {

constexpr std::string_view kEarlyService = "JQTW";
constexpr std::string_view kEarlyName = "Sunup XQ";
constexpr long long kMaxZoneSpan = 1 << 16;
constexpr long long kMaxZoneCells = 4 << 20;

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

bool covers(const TServiceRec& rec, long long zone) { return rec.szone <= zone && zone <= rec.ezone; }

// FindServiceCode's key: destination class, early flag, abbreviation of at most 3 bytes.
uint64_t serviceKey(char market, bool early, std::string_view abbr) {
    uint64_t key = static_cast<uint8_t>(market);
    key |= static_cast<uint64_t>(early) << 8;
    key |= static_cast<uint64_t>(abbr.size()) << 9;
    for (size_t i = 0; i < abbr.size(); ++i)
        key |= static_cast<uint64_t>(static_cast<uint8_t>(abbr[i])) << (16 + 8 * i);
    return key;
}

RatingLookupIndex& indexOf(const RatingTables& tables) {
    if (!tables.LookupIndex) tables.LookupIndex = std::make_shared<RatingLookupIndex>();
    return *tables.LookupIndex;
}

const RatingLookupIndex* servicesIndex(const RatingTables& tables) {
    const RatingLookupIndex* idx = tables.LookupIndex.get();
    if (idx && idx->servicesIndexed && idx->servicesData == tables.Services.data() &&
        idx->servicesSize == tables.Services.size())
        return idx;
    return nullptr;
}

const RatingLookupIndex* countriesIndex(const RatingTables& tables) {
    const RatingLookupIndex* idx = tables.LookupIndex.get();
    if (idx && idx->countriesIndexed && idx->codesData == tables.CountryCodes.data() &&
        idx->codesSize == tables.CountryCodes.size() &&
        idx->namesData == tables.CountryNames.data() &&
        idx->namesSize == tables.CountryNames.size())
        return idx;
    return nullptr;
}

// First element covering the zone (any letter flag when letter is nullptr); -1 when none.
int32_t firstForZone(const RatingTables& tables, long long zone, const bool* letter) {
    if (const RatingLookupIndex* idx = servicesIndex(tables); idx && idx->zonesIndexed) {
        const long long cell = zone - idx->zoneBase;
        if (cell < 0 || cell >= static_cast<long long>(idx->anyZone.size()))
            return RatingLookupIndex::kNone;
        const auto& table = !letter ? idx->anyZone : *letter ? idx->letterZone : idx->packageZone;
        return table[static_cast<size_t>(cell)];
    }
    const auto& services = tables.Services;
    for (size_t i = 0; i < services.size(); ++i)
        if (covers(services[i], zone) && (!letter || services[i].letter == *letter))
            return static_cast<int32_t>(i);
    return RatingLookupIndex::kNone;
}

}  // namespace

std::string DestinationClass(const std::string& countryCode) {
    return std::string(1, rating::DestinationClassOf(countryCode));
}

namespace rating {

void IndexServices(const RatingTables& tables) {
    RatingLookupIndex& idx = indexOf(tables);
    const auto& services = tables.Services;
    idx.servicesData = services.data();
    idx.servicesSize = services.size();
    idx.servicesIndexed = true;

    idx.serviceCodes.clear();
    for (size_t i = 0; i < services.size(); ++i) {
        const TServiceRec& rec = services[i];
        if (rec.svc_code == 0 || rec.market.empty() || rec.svc_abbr.size() > 3) continue;
        const bool early = rec.service.find(kEarlyName) != std::string::npos;
        idx.serviceCodes.emplace(serviceKey(rec.market[0], early, rec.svc_abbr),
                                 static_cast<int32_t>(i));   // keeps the first
    }

    idx.zonesIndexed = false;
    idx.anyZone.clear();
    idx.letterZone.clear();
    idx.packageZone.clear();
    long long lo = 0, hi = -1, cells = 0;
    for (const TServiceRec& rec : services) {
        if (rec.szone > rec.ezone) continue;
        if (hi < lo) {
            lo = rec.szone;
            hi = rec.ezone;
        } else {
            lo = std::min<long long>(lo, rec.szone);
            hi = std::max<long long>(hi, rec.ezone);
        }
        cells += static_cast<long long>(rec.ezone) - rec.szone + 1;
    }
    if (hi - lo + 1 > kMaxZoneSpan || cells > kMaxZoneCells) return;   // scanned instead
    const size_t span = hi < lo ? 0 : static_cast<size_t>(hi - lo + 1);
    idx.zoneBase = lo;
    idx.anyZone.assign(span, RatingLookupIndex::kNone);
    idx.letterZone.assign(span, RatingLookupIndex::kNone);
    idx.packageZone.assign(span, RatingLookupIndex::kNone);
    for (size_t i = 0; i < services.size(); ++i) {
        const TServiceRec& rec = services[i];
        auto& byFlag = rec.letter ? idx.letterZone : idx.packageZone;
        for (long long z = rec.szone; z <= rec.ezone; ++z) {
            const size_t cell = static_cast<size_t>(z - lo);
            if (idx.anyZone[cell] == RatingLookupIndex::kNone) idx.anyZone[cell] = static_cast<int32_t>(i);
            if (byFlag[cell] == RatingLookupIndex::kNone) byFlag[cell] = static_cast<int32_t>(i);
        }
    }
    idx.zonesIndexed = true;
}

void IndexCountries(const RatingTables& tables) {
    RatingLookupIndex& idx = indexOf(tables);
    idx.codesData = tables.CountryCodes.data();
    idx.codesSize = tables.CountryCodes.size();
    idx.namesData = tables.CountryNames.data();
    idx.namesSize = tables.CountryNames.size();
    idx.countries.clear();
    for (size_t i = 0; i < tables.CountryCodes.size(); ++i)
        idx.countries.emplace(UpperAscii(tables.CountryCodes[i]), static_cast<int32_t>(i));
    idx.countriesIndexed = true;
}

const std::string& CountryNameOf(const RatingTables& tables, std::string_view code) {
    static const std::string none;
    if (code.empty()) return none;
    const auto& names = tables.CountryNames;
    if (const RatingLookupIndex* idx = countriesIndex(tables)) {
        const bool upper = std::none_of(code.begin(), code.end(),
                                        [](char c) { return c >= 'a' && c <= 'z'; });
        auto it = upper ? idx->countries.find(code)
                        : idx->countries.find(UpperAscii(std::string(code)));
        if (it == idx->countries.end()) return none;
        const size_t pos = static_cast<size_t>(it->second);
        return pos < names.size() ? names[pos] : none;
    }
    const auto& codes = tables.CountryCodes;
    for (size_t i = 0; i < codes.size(); ++i)
        if (equalsNoCase(codes[i], code)) return i < names.size() ? names[i] : none;
    return none;
}

const TServiceRec* ServiceForZoneColumn(const RatingTables& tables, std::string_view zoneText) {
    long long zone = 0;
    if (!ToWholeNumber(zoneText, zone) || zone < INT_MIN || zone > INT_MAX) zone = 0;
    const int32_t i = firstForZone(tables, zone, nullptr);
    return i == RatingLookupIndex::kNone ? nullptr : &tables.Services[static_cast<size_t>(i)];
}

char DestinationClassOf(std::string_view countryCode) {
    if (countryCode == "CA") return 'D';
    if (countryCode == "US") return 'S';
    return 'I';
}

}  // namespace rating

namespace rating {

void GetLineService(const RatingTables& tables, const std::vector<std::string>& line,
                    std::string& abbr, std::string& svcCode, std::string& destClass, bool& letter) {
    letter = FieldOfLine(line, 8) == "LTR";
    destClass = DestinationClass(FieldOfLine(line, 11));
    abbr.clear();
    svcCode.clear();
    const TServiceRec* service = ServiceForZoneColumn(tables, FieldOfLine(line, 5));
    if (!service) return;
    abbr = service->svc_abbr;
    svcCode = std::to_string(service->svc_code);
}

std::string GetZoneService(const RatingTables& tables, int zone, bool letter, bool wantAbbr) {
    const int32_t i = firstForZone(tables, zone, &letter);
    if (i == RatingLookupIndex::kNone) return {};
    const TServiceRec& rec = tables.Services[static_cast<size_t>(i)];
    return wantAbbr ? rec.svc_abbr : rec.service;
}

int FindServiceCode(const RatingTables& tables, const std::string& serviceCode,
                    const std::string& destClass, int& serviceLevel) {
    const bool early = serviceCode == kEarlyService;
    const std::string_view key = std::string_view(serviceCode).substr(0, 3);
    if (const RatingLookupIndex* idx = servicesIndex(tables)) {
        if (destClass.size() != 1) return 0;
        auto it = idx->serviceCodes.find(serviceKey(destClass[0], early, key));
        if (it == idx->serviceCodes.end()) return 0;
        const TServiceRec& rec = tables.Services[static_cast<size_t>(it->second)];
        serviceLevel = rec.svc_level;
        return rec.svc_code;
    }
    for (const TServiceRec& rec : tables.Services) {
        if (rec.svc_code == 0) continue;
        if (rec.market.empty() || destClass.size() != 1 || rec.market[0] != destClass[0]) continue;
        if (rec.svc_abbr != key) continue;
        if ((rec.service.find(kEarlyName) != std::string::npos) != early) continue;
        serviceLevel = rec.svc_level;
        return rec.svc_code;
    }
    return 0;
}

std::string GetCountryName(const RatingTables& tables, const std::string& code) {
    return CountryNameOf(tables, code);
}

}  // namespace rating
