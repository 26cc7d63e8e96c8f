// The one rating sequence over the engine's entry points.
#include "rating/RatingSequence.h"

#include <cstring>

#include "rating/RatingEngine.h"

namespace rating {
namespace {

// Lookup buffers one byte longer than the engine may fill, so the text always ends.
struct LookupBuffer {
    char text[rator::kLookupBufferSize + 1];
    const char* ask(rator::Lookup_t lookup, const char* code) {
        text[0] = '\0';
        lookup(code, text);
        text[rator::kLookupBufferSize] = '\0';
        return text;
    }
};

bool anyLoaded(const RatorEntryPoints& r) {
    static_assert(sizeof(RatorEntryPoints) == 20 * sizeof(void*));
    static const RatorEntryPoints none{};
    return std::memcmp(&r, &none, sizeof r) != 0;
}

// Every entry point this request will call must be present before the first call is made,
// so a rating never stops halfway (packages added and never cleared).
void requireEntryPoints(const RatorEntryPoints& r, const ShipmentRequest& q) {
    auto need = [&r](const void* slot, const char* name) {
        if (slot) return;
        if (!anyLoaded(r)) throw RatingEngineUnavailable("No rating: the rating engine is not loaded");
        throw RatingEngineUnavailable(std::string("No rating: the rating engine lacks ") + name);
    };
    need(reinterpret_cast<const void*>(r.NewSource), "NewSource");
    if (q.singleRate) need(reinterpret_cast<const void*>(r.SetSingleRateOn), "SetSingleRateOn");
    if (!q.describeDestination) return;
    if (q.lookup == DestinationLookup::Canadian) {
        need(reinterpret_cast<const void*>(r.GetCdnProv), "GetCdnProv");
        need(reinterpret_cast<const void*>(r.GetCdnCity), "GetCdnCity");
    } else if (q.lookup == DestinationLookup::US) {
        need(reinterpret_cast<const void*>(r.GetUSState), "GetUSState");
        need(reinterpret_cast<const void*>(r.GetUSCity), "GetUSCity");
    }
    need(reinterpret_cast<const void*>(r.NewShipment), "NewShipment");
    if (q.letter) {
        need(reinterpret_cast<const void*>(r.SetShipENVDetails), "SetShipENVDetails");
    } else {
        need(reinterpret_cast<const void*>(r.SetShipPkgDetails), "SetShipPkgDetails");
        if (q.packages > 0) need(reinterpret_cast<const void*>(r.AddPackage), "AddPackage");
        need(reinterpret_cast<const void*>(r.ClearPackages), "ClearPackages");
    }
    need(reinterpret_cast<const void*>(r.Calculate), "Calculate");
    need(reinterpret_cast<const void*>(r.GetShipmentCharges), "GetShipmentCharges");
    need(reinterpret_cast<const void*>(r.GetShipmentZone), "GetShipmentZone");
    need(reinterpret_cast<const void*>(r.EasyZone), "EasyZone");
}

}  // namespace

RatingResult RateShipment(int32_t h, const ShipmentRequest& q) {
    const RatorEntryPoints& r = Rator();
    requireEntryPoints(r, q);

    RatingResult result;
    r.NewSource(h, q.origin);
    if (q.singleRate) r.SetSingleRateOn(h);
    if (!q.describeDestination) return result;

    LookupBuffer cityBuf, stateBuf;
    const char* city = q.city;
    const char* state = q.state;
    if (q.lookup != DestinationLookup::None) {
        const bool canadian = q.lookup == DestinationLookup::Canadian;
        rator::Lookup_t cityOf = canadian ? r.GetCdnCity : r.GetUSCity;
        rator::Lookup_t stateOf = canadian ? r.GetCdnProv : r.GetUSState;
        if (q.cityFirst) {
            city = cityBuf.ask(cityOf, q.postal);
            state = stateBuf.ask(stateOf, q.postal);
        } else {
            state = stateBuf.ask(stateOf, q.postal);
            city = cityBuf.ask(cityOf, q.postal);
        }
    }
    r.NewShipment(h, q.postal, city, state, q.countryCode, q.countryName);
    result.why = NotRatedBecause::NotCalculated;

    bool packagesAdded = false;
    if (q.letter) {
        r.SetShipENVDetails(h, q.serviceLevel, q.billOpt, 0, 0, 0, 0, 0, 0, 0);
    } else {
        packagesAdded = true;
        r.SetShipPkgDetails(h, 0, q.serviceLevel, q.billOpt, 0, 0, 0, 0, 0);
        for (long long i = 0; i < q.packages; ++i)
            r.AddPackage(h, 0, 0, 0, 0, 0, 0, q.weight, 0, 0, 0, 0, 0, 0, 0, 0);
    }

    if ((r.Calculate(h) & 0xFF) != 0) {
        double unused2 = 0, unused3 = 0, unused4 = 0, unused5 = 0;
        r.GetShipmentCharges(h, &result.charge, &unused2, &unused3, &unused4, &unused5,
                             &result.additionalCharge, &result.extAreaSurcharge);
        r.GetShipmentZone(h, &result.zone, q.serviceLevel);
        if (result.zone == -1) {
            result = RatingResult{};
            result.why = NotRatedBecause::NoZone;
        } else {
            result.zone = r.EasyZone(q.serviceCode, result.zone, q.countryCode);
            result.rated = true;
            result.why = NotRatedBecause::Nothing;
        }
    }

    if (packagesAdded) r.ClearPackages(h);
    return result;
}

}  // namespace rating
