#pragma once
// The engine's data as rows, one struct per table of Data/ (see README for the meaning).
// Built from the public sources by BuildTariff, written and read by RatorTables.
#include <string>
#include <vector>

#include "engines/rator/Catalogue.h"

namespace qr {

struct PlaceRow {            // QrFsa (key: first three characters) and QrZip (key: five digits)
    std::string key;
    std::string city;        // Windows-1252
    std::string region;      // province or state, two letters
    double lat = 0, lon = 0;
    int term = 0;            // nearest terminal
    int termKm = 0;          // great-circle distance to it, whole km
};

struct TerminalRow {         // QrTerm
    int number = 0;
    std::string name, country, region;
    double lat = 0, lon = 0;
};

struct BandRow {             // QrBands: zone `band` of market up to max_km
    char market = 'D';
    int band = 0;
    int maxKm = 0;
};

struct CountryRow {          // QrCntry: worldwide country group (0 for CA and US)
    std::string code, name;
    int group = 0;
};

struct RateRow {             // QrRates: package rate up to wbreak lb; perlb beyond the last break
    char market = 'D';
    int level = 0, zone = 0, wbreak = 0;
    double rate = 0, perLb = 0;
};

struct LetterRow {           // QrLetter
    char market = 'D';
    int level = 0, zone = 0;
    double rate = 0;
};

struct SingleRow {           // QrSingle: one rate per package up to max_wt lb
    char market = 'D';
    int level = 0, maxWt = 0;
    double rate = 0;
};

struct FuelRow {             // QrFuel: fuel surcharge, percent of the charge
    char market = 'D';
    int level = 0;
    double pct = 0;
};

struct EAreaRow {            // QrEArea: surcharge when the nearest terminal is farther than min_km
    char market = 'D';
    int minKm = 0;
    int amount = 0;          // whole dollars
};

struct TariffRows {
    std::vector<PlaceRow> fsas, zips;
    std::vector<TerminalRow> terminals;
    std::vector<BandRow> bands;
    std::vector<CountryRow> countries;
    std::vector<RateRow> rates;
    std::vector<LetterRow> letters;
    std::vector<SingleRow> singles;
    std::vector<FuelRow> fuel;
    std::vector<EAreaRow> earea;
    std::vector<ServiceRecord> services;
};

// Reads data/sources (us_zip.csv, ca_fsa.csv, countries.csv, terminals.csv) and computes the
// whole tariff. false with a message on a missing or unreadable source.
bool BuildTariff(const std::string& sourcesDir, TariffRows& out, std::string& error);

// The weight breaks of the package rates, in lb.
const std::vector<int>& WeightBreaks();

double GreatCircleKm(double lat1, double lon1, double lat2, double lon2);

// UTF-8 to Windows-1252; characters it lacks become '?'.
std::string Utf8ToCp1252(const std::string& s);

}  // namespace qr
