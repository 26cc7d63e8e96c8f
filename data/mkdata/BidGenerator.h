#pragma once
// Sample bids: a header line and one shipment line per line asked for, in the comma-text
// layout of a bid file (15 columns), deterministic for a given seed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mkdata {

// A small generator of our own so that the same seed gives the same bid everywhere
// (splitmix64; the standard distributions differ between libraries).
class SampleRandom {
public:
    explicit SampleRandom(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    uint32_t Below(uint32_t n);                 // 0 .. n-1; n > 0
    int Between(int low, int high);             // low .. high inclusive
    bool Chance(int percent);                   // true in about percent of 100 calls
private:
    uint64_t state_;
};

// One choice of service for a bid line: a record of the services catalogue that rating can
// find (made by ServiceChoiceOf).
struct ServiceChoice {
    std::string abbr;        // as in column 4 of a bid line
    int szone = 0, ezone = 0;
    bool letter = false;
    char market = 0;         // 'D', 'S' or 'I'
};

// The choice for a catalogue record, false for a record rating never picks (zone 0, service
// code 0: the zone-naming records of the single-rate services). The early-morning express
// record (abbreviation "JQT", name with "Sunup XQ") is asked for as "JQTW".
bool ServiceChoiceOf(int szone, int ezone, const std::string& abbr, int svcCode,
                     const std::string& service, bool letter, char market, ServiceChoice& choice);

struct BidPlaces {
    std::vector<std::string> origins;     // the account's pick-up postal codes (Canada)
    std::vector<std::string> fsas;        // Canadian forward sortation areas
    std::vector<std::string> zips;        // US zip codes
};

struct BidOptions {
    long long lines = 1000;
    uint64_t seed = 1;
    int month = 12, year = 2026;          // pick-up dates fall in this month
};

// Writes the bid to out (buffered, one write per block); false when a write failed.
bool WriteSampleBid(std::FILE* out, const BidOptions& options, const BidPlaces& places,
                    const std::vector<ServiceChoice>& services);

// The places of the sample bids from the source folder (ca_fsa.csv, us_zip.csv) and the
// sample places with full postal codes.
BidPlaces LoadBidPlaces(const std::string& sourcesDir);

}  // namespace mkdata
