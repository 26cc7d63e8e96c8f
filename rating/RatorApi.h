#pragma once
// The rating engine library's 20 entry points as the system calls them (C linkage, looked up
// by name). Texts are zero-terminated single-byte strings; lookup buffers hold 256 bytes.
#include <cstdint>

namespace rator {

using StartQeltRating_t = int32_t (*)();
using CloseQeltRating_t = int32_t (*)(int32_t h);
using NewSource_t = int32_t (*)(int32_t h, const char* origin);
using SetSingleRateOn_t = int32_t (*)(int32_t h);
using NewShipment_t = int32_t (*)(int32_t h, const char* postal, const char* city,
                                  const char* state, const char* country, const char* countryName);
using SetShipPkgDetails_t = int32_t (*)(int32_t h, int32_t z0, int32_t level, const char* billOpt,
                                        int32_t z1, int32_t z2, int32_t z3, int32_t z4, int32_t z5);
using SetShipPakDetails_t = SetShipPkgDetails_t;   // never called
using SetShipENVDetails_t = int32_t (*)(int32_t h, int32_t level, const char* billOpt,
                                        int32_t z1, int32_t z2, int32_t z3, int32_t z4,
                                        int32_t z5, int32_t z6, int32_t z7);
using AddPackage_t = int32_t (*)(int32_t h, int32_t z1, int32_t z2, int32_t z3, int32_t z4,
                                 int32_t z5, int32_t z6, double weight, int32_t z7, int32_t z8,
                                 int32_t z9, int32_t z10, int32_t z11, int32_t z12, int32_t z13,
                                 int32_t z14);
using ClearPackages_t = int32_t (*)(int32_t h);
using Calculate_t = int32_t (*)(int32_t h);        // low byte non-zero: rated
using GetShipmentCharges_t = int32_t (*)(int32_t h, double* charge, double* r2, double* r3,
                                         double* r4, double* r5, double* additional,
                                         int32_t* extArea);
using GetShipmentZone_t = int32_t (*)(int32_t h, int32_t* zone, int32_t level);
using Lookup_t = int32_t (*)(const char* code, char* buffer256);   // GetCdnProv .. GetUSCity
using SetQeltRateDir_t = int32_t (*)(const char* dir);
using CheckIndexes_t = int32_t (*)();
using EasyZone_t = int32_t (*)(int32_t svcCode, int32_t zone, const char* country);

constexpr int kLookupBufferSize = 256;

}  // namespace rator
