#pragma once
// The public source data of the installation, read from data/sources/*.csv and prepared for
// the tables: texts converted to Windows-1252 and upper-cased, every area and zip given the
// number of its nearest terminal.
#include <string>
#include <string_view>
#include <vector>

namespace mkdata {

// One record of a comma-separated source file ("..." quoting with "" for a quote).
std::vector<std::string> SplitCsvRecord(std::string_view line);
// Every record of a source file after its header line; throws std::runtime_error when the
// file cannot be read.
std::vector<std::vector<std::string>> ReadCsvFile(const std::string& path);

// UTF-8 to Windows-1252; a character the code page lacks becomes '?'.
std::string Utf8ToCp1252(std::string_view utf8);
// Upper case of Windows-1252 text, accented letters included (é -> É, œ -> Œ, ÿ -> Ÿ).
std::string UpperCp1252(std::string text);

// Great-circle distance in statute miles.
double DistanceMiles(double lat1, double lon1, double lat2, double lon2);

struct Terminal {
    std::string number;      // five digits
    std::string name;        // Windows-1252, upper case
    std::string country;     // "CA" or "US"
    std::string region;      // province or state
    double latitude = 0, longitude = 0;
};

struct Area {                // a Canadian forward sortation area
    std::string fsa;         // three characters
    std::string town;        // Windows-1252, upper case
    std::string province;    // two letters
    double latitude = 0, longitude = 0;
    std::string slic;        // nearest Canadian terminal
};

struct Zip {
    std::string zip;         // five digits
    std::string city;        // Windows-1252, upper case
    std::string state;       // two letters
    double latitude = 0, longitude = 0;
    std::string center;      // nearest US terminal
    std::string rrdd;        // distance band to that terminal, two digits
};

struct Country {
    std::string code;        // ISO 3166-1 alpha-2
    std::string name;        // Windows-1252, as in the source
};

// A full six-character postal code of a sample place, served like its area.
struct SamplePlace {
    const char* postal;
    const char* description;
};
// The places that get full codes in "Postal"; the sample bids pick their origins among them.
const std::vector<SamplePlace>& SamplePlaces();

struct SourceData {
    std::vector<Terminal> terminals;
    std::vector<Area> areas;
    std::vector<Zip> zips;
    std::vector<Country> countries;
};

// Reads terminals.csv, ca_fsa.csv, us_zip.csv and countries.csv from sourcesDir (ending
// with '/'); throws std::runtime_error with the file name on a missing or malformed file.
SourceData LoadSourceData(const std::string& sourcesDir);

// Two-letter code of a Canadian province or territory by its English name; empty if unknown.
std::string ProvinceCode(const std::string& name);
// Province of a forward sortation area by its first letter (X gives NT; X0A..X0C give NU).
std::string ProvinceOfFsa(const std::string& fsa);

// Number of the terminal of the given country nearest to the position; empty when the
// country has no terminal.
std::string NearestTerminal(const std::vector<Terminal>& terminals, const std::string& country,
                            double latitude, double longitude, double* miles = nullptr);
// The "rrdd" figure of a zip: its straight-line distance to its centre in bands of 10 miles,
// "00" within 10 miles, "99" from 990 miles on.
std::string DistanceBand(double miles);

}  // namespace mkdata
