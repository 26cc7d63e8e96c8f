#pragma once
// The real QeltRator.so loaded with dlopen, and one rating through its entry points in the
// order the system calls them.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "rating/RatingEngine.h"

namespace ratortest {

class RatorLibrary {
public:
    explicit RatorLibrary(const std::string& path) {
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_) { error_ = dlerror(); return; }
        auto get = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(module_, name));
            if (!slot) error_ += std::string("missing ") + name + "; ";
        };
        get(e.StartQeltRating, "StartQeltRating");
        get(e.CloseQeltRating, "CloseQeltRating");
        get(e.NewSource, "NewSource");
        get(e.SetSingleRateOn, "SetSingleRateOn");
        get(e.NewShipment, "NewShipment");
        get(e.SetShipPkgDetails, "SetShipPkgDetails");
        get(e.SetShipPakDetails, "SetShipPakDetails");
        get(e.SetShipENVDetails, "SetShipENVDetails");
        get(e.AddPackage, "AddPackage");
        get(e.ClearPackages, "ClearPackages");
        get(e.Calculate, "Calculate");
        get(e.GetShipmentCharges, "GetShipmentCharges");
        get(e.GetShipmentZone, "GetShipmentZone");
        get(e.GetCdnProv, "GetCdnProv");
        get(e.GetUSState, "GetUSState");
        get(e.GetCdnCity, "GetCdnCity");
        get(e.GetUSCity, "GetUSCity");
        get(e.SetQeltRateDir, "SetQeltRateDir");
        get(e.CheckIndexes, "CheckIndexes");
        get(e.EasyZone, "EasyZone");
    }
    ~RatorLibrary() {
        if (module_) dlclose(module_);
    }
    bool ok() const { return module_ && error_.empty(); }
    const std::string& error() const { return error_; }

    RatorEntryPoints e;

private:
    void* module_ = nullptr;
    std::string error_;
};

struct Shipment {
    std::string origin, dest, country = "CA", countryName;
    int level = 0, svcCode = 0;
    bool letter = false, singleRate = false;
    int pieces = 1;
    double weight = 1;
};

struct Outcome {
    bool calculated = false;
    double charge = 0, additional = 0;
    int extArea = 0, zone = 0;
    std::string city, region;
};

// One rating as the system makes it; for the tests the buffers start dirty, to show that
// the lookups terminate them.
inline Outcome Rate(const RatorEntryPoints& e, int32_t h, const Shipment& s, bool dirtyBuffers = true) {
    Outcome o;
    e.NewSource(h, s.origin.c_str());
    if (s.singleRate) e.SetSingleRateOn(h);
    char city[rator::kLookupBufferSize], region[rator::kLookupBufferSize];
    if (dirtyBuffers) {
        std::memset(city, 'x', sizeof city);
        std::memset(region, 'x', sizeof region);
    }
    std::string dest = s.dest;
    if (s.country == "CA") {
        if (dest.size() == 3) dest += "1A1";
        e.GetCdnProv(dest.c_str(), region);
        e.GetCdnCity(dest.c_str(), city);
    } else if (s.country == "US") {
        e.GetUSState(dest.c_str(), region);
        e.GetUSCity(dest.c_str(), city);
    } else {
        city[0] = region[0] = 0;
    }
    o.city = std::string(city, strnlen(city, sizeof city));
    o.region = std::string(region, strnlen(region, sizeof region));
    e.NewShipment(h, dest.c_str(), city, region, s.country.c_str(), s.countryName.c_str());
    if (s.letter) {
        e.SetShipENVDetails(h, s.level, "P/P", 0, 0, 0, 0, 0, 0, 0);
    } else {
        e.SetShipPkgDetails(h, 0, s.level, "P/P", 0, 0, 0, 0, 0);
        for (int i = 0; i < s.pieces; ++i) e.AddPackage(h, 0, 0, 0, 0, 0, 0, s.weight, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    double r2 = 0, r3 = 0, r4 = 0, r5 = 0;
    o.calculated = (e.Calculate(h) & 0xFF) != 0;
    if (o.calculated) {
        e.GetShipmentCharges(h, &o.charge, &r2, &r3, &r4, &r5, &o.additional, &o.extArea);
        e.GetShipmentZone(h, &o.zone, s.level);
        if (o.zone == -1) {
            o.charge = o.additional = 0;
            o.extArea = 0;
            o.zone = -1;   // kept visible to the tests; the system stores 0
        } else {
            o.zone = e.EasyZone(s.svcCode, o.zone, s.country.c_str());
        }
    }
    if (!s.letter) e.ClearPackages(h);
    return o;
}

}  // namespace ratortest
