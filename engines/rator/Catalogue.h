#pragma once
// The carrier's service levels and the services catalogue (the system's table TSServices).
//
// Zone numbering of the catalogue: hundreds digit = market (1 domestic, 2 transborder,
// 3 worldwide), tens digit = service slot, units digit = the engine's zone (distance band or
// country group, 1..9). A service's svc_code is the first number of its block (100, 110, ...),
// so EasyZone(svc_code, zone) is svc_code + zone for the service's own market.
#include <string>
#include <vector>

namespace qr {

enum Market : int { kDomestic = 0, kTransborder = 1, kWorldwide = 2, kMarkets = 3 };

// Engine service levels.
enum Level : int {
    kLevelExpress = 1,     // JQT   XQ Express
    kLevelSunup = 2,       // JQTW  Sunup XQ Express (early morning)
    kLevelTwoDay = 3,      // HTK   Two-Day Express
    kLevelGround = 4,      // BWQ   Ground / Economy
    kLevelSaver = 5,       // GRV   Ground Saver (single rate: GRVZ)
    kLevelPak = 6,         // KPL   Express Pak (single rate: KPLZ)
    kMaxLevel = 99,
};

// Zones of each market: distance bands (domestic, transborder) or country groups (worldwide).
constexpr int kZonesOf[kMarkets] = {8, 8, 9};
// A single-rate rating reports its zone shifted by this much (see README).
constexpr int kSingleRateZoneShift = 10;

char MarketLetter(int market);             // 'D', 'S', 'I'
int MarketOfLetter(char letter);           // -1 when not one of them
// "CA" domestic, "US" transborder, anything else worldwide (case-insensitive, bounded read).
int MarketOfCountry(const char* code);

// One record of TSServices.
struct ServiceRecord {
    int szone = 0;
    int ezone = 0;
    std::string abbr;      // up to 5 characters
    int code = 0;          // svc_code; 0: never chosen by FindServiceCode
    int level = 0;         // svc_level
    std::string name;      // up to 36 characters
    bool letter = false;
    char market = ' ';     // 'D', 'S', 'I'
};

// The catalogue in table order.
const std::vector<ServiceRecord>& ServiceCatalogue();

// EasyZone over a list of service records: the zone of service `svcCode` in the market of
// `country` for the engine's zone `zone`. Built once from the records.
class ZoneMap {
public:
    ZoneMap() = default;
    explicit ZoneMap(const std::vector<ServiceRecord>& records);
    int easyZone(int svcCode, int zone, const char* country) const;

private:
    struct Range { int szone = 0, ezone = -1; };
    struct Entry { Range normal[kMarkets]; Range single[kMarkets]; bool known = false; };
    std::vector<Entry> byCode_;   // indexed by svc_code
};

}  // namespace qr
