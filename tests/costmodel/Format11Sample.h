/*
 * Builds Format 11 record lines for tests. The pair form of Line writes each given text at its
 * field number and leaves every other field empty. The Shipment form adds the fixed texts every
 * record carries. Sample fills a Shipment from a seed and a record number, so a run can be
 * repeated record for record.
 */
#pragma once
// Format 11 records for tests and the benchmark, written as the bid system writes them: 84
// fields joined by the system's own comma-text writer.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/CommaText.h"

namespace f11sample {

// One record line (without line end) from (field number, text) pairs; other fields empty.
inline std::string Line(const std::vector<std::pair<int, std::string>>& given) {
    // Slot 0 is never written out, so field numbers index the array directly; the given numbers
    // must lie in 0 to 84.
    std::array<std::string, 85> f;
    for (const auto& [n, v] : given) f[static_cast<size_t>(n)] = v;
    std::string out;
    for (int n = 1; n <= 84; ++n) {
        if (n > 1) out += ',';
        // AppendCommaField does the quoting, so these lines match what the system's writer
        // produces.
        AppendCommaField(out, f[static_cast<size_t>(n)]);
    }
    return out;
}

struct Shipment {
    long recordNo = 1;
    std::string ocountry = "CA", ocentre = "30310", opostal = "M5V2T6", otown = "TORONTO";
    std::string dcountry = "CA", dcentre = "30110", dpostal = "K1A0B1", dtown = "OTTAWA";
    std::string puVol = "40", pieces = "2", weight = "5.000", account = "7730145", charge = "69";
    std::string lane = "DOM", service = "JQT", packaging = "PKG";
};

// A record with the fixed values the bid system writes.
inline std::string Line(const Shipment& s) {
    // Field 67 is P/P for a Canadian origin and F/C otherwise, and field 75 carries the record
    // number.
    return Line({{14, "3"}, {15, s.ocountry}, {16, s.ocentre}, {17, s.opostal}, {18, s.otown}, {20, "0"},
                 {22, s.puVol}, {23, "1"}, {24, "0"}, {26, "PO123456"}, {35, "3"}, {36, s.dcountry},
                 {37, s.dcentre}, {38, s.dpostal}, {39, s.dtown}, {40, "00"}, {41, "1"}, {42, s.pieces},
                 {43, "2"}, {44, s.pieces}, {45, "2"}, {46, s.weight}, {48, "3"}, {49, "CAD"}, {50, s.account},
                 {51, s.charge}, {52, "1"}, {54, s.lane}, {55, s.service}, {56, s.packaging}, {58, "2"},
                 {62, "1"}, {67, s.ocountry == "CA" ? "P/P" : "F/C"}, {75, std::to_string(s.recordNo)}});
}

// A varied sample record: lanes, services, centres and weights drawn from a small generator.
inline Shipment Sample(long recordNo, uint64_t seed) {
    static const char* caCentres[] = {"30310", "30110", "20210", "60110", "50110", "40110", "10120"};
    static const char* usCentres[] = {"80120", "80220", "80610", "80410", "80630"};
    static const char* services[] = {"JQT", "HTK", "BWQ", "GRV", "KPL"};
    static const char* countries[] = {"GB", "DE", "JP", "MX", "FR"};
    // The start state depends only on seed and record number, so the same pair always yields the
    // same shipment.
    uint64_t x = seed * 6364136223846793005ull + static_cast<uint64_t>(recordNo) * 1442695040888963407ull;
    // Each call mixes the state further and returns it modulo n. The draws below come in a fixed
    // order, and reordering them changes every sample.
    auto next = [&x](uint64_t n) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 29;
        return x % n;
    };
    Shipment s;
    s.recordNo = recordNo;
    s.ocentre = caCentres[next(7)];
    // Draws 0 to 5 keep the domestic lane, 6 to 8 go to the United States and 9 goes abroad.
    int lane = static_cast<int>(next(10));
    if (lane < 6) {
        s.dcentre = caCentres[next(7)];
    } else if (lane < 9) {
        s.lane = "TB";
        s.dcountry = "US";
        s.dcentre = usCentres[next(5)];
        s.dpostal = "10001";
        s.dtown = "NEW YORK";
    } else {
        s.lane = "WW";
        s.dcountry = countries[next(5)];
        s.dcentre = "00000";
        s.dpostal = "SW1A1AA";
        s.dtown = "";
    }
    s.service = services[next(5)];
    long pieces = 1 + static_cast<long>(next(4));
    s.pieces = std::to_string(pieces);
    // The fraction is drawn from 100 to 999, so it always has three digits: draws of 4 and 23 give
    // 5.123.
    s.weight = std::to_string(1 + next(40)) + "." + std::to_string(100 + next(900));
    s.puVol = std::to_string(pieces + next(300));
    s.charge = std::to_string(10 + next(200)) + "." + std::to_string(10 + next(90));
    s.packaging = next(10) == 0 ? "LTR" : "PKG";
    return s;
}

}  // namespace f11sample
