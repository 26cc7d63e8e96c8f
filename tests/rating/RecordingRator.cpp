// A rating engine library for the tests: records every call it gets, with its arguments, and
// answers as configured. Built twice: complete, and (RECORDER_PARTIAL) lacking some entry points.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::string calls;
int32_t calculateResult = 1;
int32_t zoneResult = 5;
double chargeResult = 12.5;
double additionalResult = 1.25;
int32_t extAreaResult = 3;

void record(const std::string& line) { calls += line + "\n"; }
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}
std::string zeros(std::initializer_list<int32_t> words) {
    for (int32_t w : words)
        if (w != 0) return " NONZERO";
    return "";
}
void answer(const char* prefix, const char* code, char* buffer) {
    std::snprintf(buffer, 256, "%s%s", prefix, code);
}
}  // namespace

// ---- control, for the tests
EXPORT const char* RecorderCalls() { return calls.c_str(); }
EXPORT void RecorderReset() {
    calls.clear();
    calculateResult = 1;
    zoneResult = 5;
    chargeResult = 12.5;
    additionalResult = 1.25;
    extAreaResult = 3;
}
EXPORT void RecorderConfigure(int32_t calculate, int32_t zone, double charge, double additional,
                              int32_t extArea) {
    calculateResult = calculate;
    zoneResult = zone;
    chargeResult = charge;
    additionalResult = additional;
    extAreaResult = extArea;
}

// ---- the engine's entry points
#ifndef RECORDER_PARTIAL
EXPORT int32_t StartQeltRating() {
    record("StartQeltRating");
    return 77;
}
#endif
EXPORT int32_t CloseQeltRating(int32_t h) {
    record("CloseQeltRating " + std::to_string(h));
    return 0;
}
EXPORT int32_t NewSource(int32_t h, const char* origin) {
    record("NewSource " + std::to_string(h) + " " + origin);
    return 0;
}
EXPORT int32_t SetSingleRateOn(int32_t h) {
    record("SetSingleRateOn " + std::to_string(h));
    return 0;
}
EXPORT int32_t NewShipment(int32_t h, const char* postal, const char* city, const char* state,
                           const char* country, const char* countryName) {
    record("NewShipment " + std::to_string(h) + " " + postal + "|" + city + "|" + state + "|" +
           country + "|" + countryName);
    return 0;
}
EXPORT int32_t SetShipPkgDetails(int32_t h, int32_t z0, int32_t level, const char* billOpt,
                                 int32_t z1, int32_t z2, int32_t z3, int32_t z4, int32_t z5) {
    record("SetShipPkgDetails " + std::to_string(h) + " " + std::to_string(level) + " " +
           billOpt + zeros({z0, z1, z2, z3, z4, z5}));
    return 0;
}
EXPORT int32_t SetShipPakDetails(int32_t h, int32_t, int32_t, const char*, int32_t, int32_t,
                                 int32_t, int32_t, int32_t) {
    record("SetShipPakDetails " + std::to_string(h));
    return 0;
}
#ifndef RECORDER_PARTIAL
EXPORT int32_t SetShipENVDetails(int32_t h, int32_t level, const char* billOpt, int32_t z1,
                                 int32_t z2, int32_t z3, int32_t z4, int32_t z5, int32_t z6,
                                 int32_t z7) {
    record("SetShipENVDetails " + std::to_string(h) + " " + std::to_string(level) + " " +
           billOpt + zeros({z1, z2, z3, z4, z5, z6, z7}));
    return 0;
}
#endif
EXPORT int32_t AddPackage(int32_t h, int32_t z1, int32_t z2, int32_t z3, int32_t z4, int32_t z5,
                          int32_t z6, double weight, int32_t z7, int32_t z8, int32_t z9,
                          int32_t z10, int32_t z11, int32_t z12, int32_t z13, int32_t z14) {
    record("AddPackage " + std::to_string(h) + " " + num(weight) +
           zeros({z1, z2, z3, z4, z5, z6, z7, z8, z9, z10, z11, z12, z13, z14}));
    return 0;
}
EXPORT int32_t ClearPackages(int32_t h) {
    record("ClearPackages " + std::to_string(h));
    return 0;
}
EXPORT int32_t Calculate(int32_t h) {
    record("Calculate " + std::to_string(h));
    return calculateResult;
}
EXPORT int32_t GetShipmentCharges(int32_t h, double* charge, double* r2, double* r3, double* r4,
                                  double* r5, double* additional, int32_t* extArea) {
    record("GetShipmentCharges " + std::to_string(h));
    *charge = chargeResult;
    *r2 = *r3 = *r4 = *r5 = 99.0;
    *additional = additionalResult;
    *extArea = extAreaResult;
    return 0;
}
EXPORT int32_t GetShipmentZone(int32_t h, int32_t* zone, int32_t level) {
    record("GetShipmentZone " + std::to_string(h) + " " + std::to_string(level));
    *zone = zoneResult;
    return 0;
}
EXPORT int32_t GetCdnProv(const char* code, char* buffer) {
    record(std::string("GetCdnProv ") + code);
    answer("P-", code, buffer);
    return 0;
}
EXPORT int32_t GetUSState(const char* code, char* buffer) {
    record(std::string("GetUSState ") + code);
    answer("S-", code, buffer);
    return 0;
}
EXPORT int32_t GetCdnCity(const char* code, char* buffer) {
    record(std::string("GetCdnCity ") + code);
    answer("C-", code, buffer);
    return 0;
}
EXPORT int32_t GetUSCity(const char* code, char* buffer) {
    record(std::string("GetUSCity ") + code);
    // A city name filling the whole buffer without its terminating zero.
    if (std::strcmp(code, "99999") == 0) {
        std::memset(buffer, 'X', 256);
        return 0;
    }
    answer("U-", code, buffer);
    return 0;
}
EXPORT int32_t SetQeltRateDir(const char* dir) {
    record(std::string("SetQeltRateDir ") + dir);
    return 0;
}
#ifndef RECORDER_PARTIAL
EXPORT int32_t CheckIndexes() {
    record("CheckIndexes");
    return 0;
}
EXPORT int32_t EasyZone(int32_t svcCode, int32_t zone, const char* country) {
    record("EasyZone " + std::to_string(svcCode) + " " + std::to_string(zone) + " " + country);
    return zone + 100;
}
#endif
