#pragma once
// Checks a services catalogue the way the system uses it: the system's three lookups over the
// records in table order, and the engine's EasyZone given as a function.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engines/rator/Catalogue.h"

namespace ratortest {

using Records = std::vector<qr::ServiceRecord>;

// The system's lookups, as the services list in memory answers them.
inline const qr::ServiceRecord* LineService(const Records& r, int zone) {
    for (const auto& s : r)
        if (s.szone <= zone && zone <= s.ezone) return &s;
    return nullptr;
}

inline const qr::ServiceRecord* ZoneService(const Records& r, int zone, bool letter) {
    for (const auto& s : r)
        if (s.szone <= zone && zone <= s.ezone && s.letter == letter) return &s;
    return nullptr;
}

inline int FindServiceCode(const Records& r, const std::string& service, char cls, int& level) {
    const bool early = service == "JQTW";
    const std::string key = service.substr(0, 3);
    for (const auto& s : r) {
        if (s.code == 0) continue;
        if (s.market != cls || s.abbr != key) continue;
        if ((s.name.find("Sunup XQ") != std::string::npos) != early) continue;
        level = s.level;
        return s.code;
    }
    return 0;
}

inline const char* CountryOf(char cls) { return cls == 'D' ? "CA" : cls == 'S' ? "US" : "FR"; }

// easyZone(svcCode, engineZone, country); sells(cls, level, letter): the engine rates it.
inline void CheckCatalogue(const Records& records,
                           const std::function<int(int, int, const char*)>& easyZone,
                           const std::function<bool(char, int, bool)>& sells) {
    ASSERT_FALSE(records.empty());
    for (const auto& s : records) {
        SCOPED_TRACE(s.name);
        EXPECT_GE(s.szone, 1);
        EXPECT_LE(s.szone, s.ezone);
        EXPECT_LE(s.ezone, 999);                    // three-character zone fields
        EXPECT_LE(s.abbr.size(), 5u);
        EXPECT_LE(s.name.size(), 36u);
        EXPECT_TRUE(s.market == 'D' || s.market == 'S' || s.market == 'I');
        // Ranges never overlap, except a letter record sharing its package record's range.
        for (const auto& o : records) {
            if (&o == &s || o.ezone < s.szone || s.ezone < o.szone) continue;
            EXPECT_NE(o.letter, s.letter) << "overlaps " << o.name;
            EXPECT_TRUE(o.szone == s.szone && o.ezone == s.ezone && o.abbr == s.abbr && o.code == s.code &&
                        o.market == s.market) << "overlaps " << o.name;
        }
    }

    struct Expect { const char* service; const char* markets; const char* abbr; bool single; };
    const Expect services[] = {
        {"JQT", "DSI", "JQT", false}, {"JQTW", "DS", "JQT", false}, {"HTK", "DSI", "HTK", false},
        {"BWQ", "DSI", "BWQ", false}, {"GRVZ", "DS", "GRVZ", true},  {"KPLZ", "D", "KPLZ", true},
        {"GRV", "DS", "GRV", false},  {"KPL", "D", "KPL", false},
    };
    for (const Expect& e : services) {
        for (char cls : std::string("DSI")) {
            SCOPED_TRACE(std::string(e.service) + " to " + cls);
            int level = -7;
            int code = FindServiceCode(records, e.service, cls, level);
            const bool offered = std::string(e.markets).find(cls) != std::string::npos;
            ASSERT_EQ(code != 0, offered);
            if (!offered) {
                EXPECT_EQ(level, -7);   // left as the caller set it
                continue;
            }
            EXPECT_TRUE(sells(cls, level, false));
            const int zones = qr::kZonesOf[qr::MarketOfLetter(cls)];
            for (bool letter : {false, true}) {
                if (!sells(cls, level, letter)) continue;
                for (int band = 1; band <= zones; ++band) {
                    const int raw = band + (e.single && !letter ? qr::kSingleRateZoneShift : 0);
                    const int zone = easyZone(code, raw, CountryOf(cls));
                    SCOPED_TRACE("zone " + std::to_string(zone));
                    const qr::ServiceRecord* line = LineService(records, zone);
                    ASSERT_NE(line, nullptr);
                    EXPECT_EQ(line->abbr, e.abbr);
                    EXPECT_EQ(line->market, cls);
                    const qr::ServiceRecord* named = ZoneService(records, zone, letter);
                    ASSERT_NE(named, nullptr);
                    EXPECT_EQ(named->abbr, line->abbr);
                    EXPECT_EQ(named->name.find("Sunup XQ") != std::string::npos,
                              std::string(e.service) == "JQTW");
                    if (!e.single) {
                        EXPECT_EQ(line->code, code);
                    }
                }
            }
        }
    }
}

}  // namespace ratortest
