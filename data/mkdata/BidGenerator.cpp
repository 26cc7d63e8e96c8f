#include "data/mkdata/BidGenerator.h"

#include <algorithm>
#include <set>

#include "data/mkdata/SourceData.h"

namespace mkdata {

uint64_t SampleRandom::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t SampleRandom::Below(uint32_t n) {
    return static_cast<uint32_t>(((Next() >> 32) * static_cast<uint64_t>(n)) >> 32);
}

int SampleRandom::Between(int low, int high) {
    return low + static_cast<int>(Below(static_cast<uint32_t>(high - low + 1)));
}

bool SampleRandom::Chance(int percent) {
    return static_cast<int>(Below(100)) < percent;
}

namespace {

struct Overseas {
    const char* country;
    const char* postals[3];
};

// Destinations abroad: a few trading partners with postal codes of their capitals or
// business districts.
constexpr Overseas kOverseas[] = {
    {"GB", {"SW1A1AA", "EC2V7HH", "M14HH"}},  {"FR", {"75008", "69002", "13001"}},
    {"DE", {"10115", "60311", "80331"}},      {"JP", {"1000005", "5300001", "1600022"}},
    {"AU", {"2000", "3000", "6000"}},         {"MX", {"06600", "44100", "64000"}},
    {"CN", {"100020", "200120", "518000"}},   {"IT", {"00184", "20121", "10121"}},
    {"NL", {"1012JS", "3011AA", "2511BT"}},   {"BR", {"01310100", "20040002", "30130010"}},
};

// The account's shippers: one per pick-up origin, some written with blanks, one with a comma
// and one, rarely used, with double quotes in its name.
constexpr const char* kShippers[] = {
    "Northwind Supply Co.", "Northwind Supply - Returns", "NORTHWIND", "Northwind Distribution, Ltd.",
    "Northwind Parts Depot",
};
constexpr const char* kRushShipper = "Northwind \"Rush\" Desk";
constexpr const char* kAccount = "7730145";
// Letters that Canadian postal codes use (no D, F, I, O, Q, U).
constexpr char kPostalLetters[] = "ABCEGHJKLMNPRSTVWXYZ";

// Day of the week, 0 = Sunday.
int Weekday(int year, int month, int day) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) year -= 1;
    return (year + year / 4 - year / 100 + year / 400 + t[month - 1] + day) % 7;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

void AppendNumber(std::string& out, unsigned long long value) {
    char digits[24];
    int n = 0;
    do { digits[n++] = static_cast<char>('0' + value % 10); value /= 10; } while (value);
    while (n) out += digits[--n];
}

// A number of tenths written with one decimal ("12.5", "0.5").
void AppendTenths(std::string& out, unsigned long long tenths) {
    AppendNumber(out, tenths / 10);
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
}

// The shipper field as the comma-text rule writes it: quoted when it holds a blank, a
// control character, a comma or a double quote, inner quotes doubled.
void AppendField(std::string& out, const std::string& text) {
    bool quote = text.empty() ? false
                              : std::any_of(text.begin(), text.end(), [](char c) {
                                    return static_cast<unsigned char>(c) <= 32 || c == ',' || c == '"';
                                });
    if (!quote) { out += text; return; }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

struct Origin {
    std::string postal;
    std::string shipper;
    int weight;              // share of the account's pick-ups
};

class LineMaker {
public:
    LineMaker(const BidOptions& options, const BidPlaces& places,
              const std::vector<ServiceChoice>& services)
        : options_(options), places_(places), services_(services), random_(options.seed) {
        ChooseOrigins();
        for (const ServiceChoice& s : services_) candidates_[MarketIndex(s.market)][s.letter].push_back(&s);
        for (int d = 1; d <= DaysInMonth(options.year, options.month); ++d) {
            int w = Weekday(options.year, options.month, d);
            if (w == 0 || w == 6) continue;
            std::string date;   // YYYYMMDD
            AppendNumber(date, static_cast<unsigned long long>(options.year * 10000 + options.month * 100 + d));
            dates_.push_back(date);
        }
    }

    void Append(std::string& out, long long index) {
        size_t day = static_cast<size_t>(index * static_cast<long long>(dates_.size()) /
                                         std::max(1LL, options_.lines));
        if (day != day_ || runLeft_ == 0) {
            day_ = day;
            origin_ = PickOrigin();
            runLeft_ = random_.Between(1, 24);
        }
        --runLeft_;
        const Origin& origin = origins_[origin_];

        // Destination: mostly Canada, some United States, a few abroad.
        int where = static_cast<int>(random_.Below(100));
        char market;
        std::string country, destination;
        if (where < 78 || places_.zips.empty()) {
            market = 'D';
            country = "CA";
            destination = places_.fsas[random_.Below(static_cast<uint32_t>(places_.fsas.size()))];
            if (!random_.Chance(3)) {   // a few lines give only the area
                destination += static_cast<char>('0' + random_.Below(10));
                destination += kPostalLetters[random_.Below(sizeof kPostalLetters - 1)];
                destination += static_cast<char>('0' + random_.Below(10));
            }
        } else if (where < 95) {
            market = 'S';
            country = "US";
            destination = places_.zips[random_.Below(static_cast<uint32_t>(places_.zips.size()))];
            if (random_.Chance(10)) {   // ZIP+4
                destination += '-';
                for (int k = 0; k < 4; ++k) destination += static_cast<char>('0' + random_.Below(10));
            }
        } else {
            market = 'I';
            const Overseas& o = kOverseas[random_.Below(std::size(kOverseas))];
            country = o.country;
            destination = o.postals[random_.Below(3)];
        }

        bool letter = random_.Chance(12);
        long pieces = 1;
        unsigned long long tenths;
        if (letter) {
            tenths = random_.Chance(70) ? 5 : 10;
        } else {
            int p = static_cast<int>(random_.Below(100));
            pieces = p < 62 ? 1 : p < 90 ? random_.Between(2, 5) : random_.Between(6, 20);
            tenths = 0;
            for (long k = 0; k < pieces; ++k) {
                int kind = static_cast<int>(random_.Below(100));
                tenths += kind < 55 ? random_.Between(5, 50)          // up to 5 lb
                        : kind < 90 ? random_.Between(50, 300)        // 5 to 30 lb
                                    : random_.Between(300, 1500);     // heavy
            }
        }

        // Service and zone: both, only the service or only the zone.
        std::string service, zone;
        if (const ServiceChoice* choice = PickService(market, letter)) {
            int mode = static_cast<int>(random_.Below(100));
            int z = random_.Between(choice->szone, choice->ezone);
            if (mode < 50 || mode >= 75) service = choice->abbr;
            if (mode < 75) AppendNumber(zone, static_cast<unsigned long long>(z));
        }

        const std::string& shipper = random_.Chance(1) ? rush_ : origin.shipper;

        out += origin.postal;
        out += ',';
        out += destination;
        out += ',';
        AppendNumber(out, static_cast<unsigned long long>(pieces));
        out += ',';
        AppendTenths(out, tenths);
        out += ',';
        out += service;
        out += ',';
        out += zone;
        out += ",,";                   // no charge yet
        out += kAccount;
        out += ',';
        out += letter ? "LTR" : "PKG";
        out += ',';
        AppendField(out, shipper);
        out += ",CA,";
        out += country;
        out += ",PO";
        AppendNumber(out, 100000 + random_.Below(900000));
        out += ',';
        out += dates_[day_];
        out += ',';
        // Pick-up volume of the origin on that day, the same on all its lines.
        SampleRandom volume(options_.seed * 1000003ull + day_ * 131ull + origin_);
        AppendNumber(out, static_cast<unsigned long long>(volume.Between(20, 400)));
        out += "\r\n";
    }

private:
    void ChooseOrigins() {
        std::vector<std::string> pool = places_.origins;
        size_t count = std::min<size_t>(pool.size(), 3 + random_.Below(2));
        for (size_t i = 0; i < count; ++i) {
            size_t k = i + random_.Below(static_cast<uint32_t>(pool.size() - i));
            std::swap(pool[i], pool[k]);
            origins_.push_back({pool[i], kShippers[i % std::size(kShippers)], i == 0 ? 6 : 2});
            totalWeight_ += origins_.back().weight;
        }
    }

    size_t PickOrigin() {
        int r = static_cast<int>(random_.Below(static_cast<uint32_t>(totalWeight_)));
        for (size_t i = 0; i < origins_.size(); ++i) {
            if (r < origins_[i].weight) return i;
            r -= origins_[i].weight;
        }
        return 0;
    }

    static int MarketIndex(char market) { return market == 'D' ? 0 : market == 'S' ? 1 : 2; }

    const ServiceChoice* PickService(char market, bool letter) {
        const std::vector<const ServiceChoice*>& list = candidates_[MarketIndex(market)][letter];
        if (list.empty()) return nullptr;
        return list[random_.Below(static_cast<uint32_t>(list.size()))];
    }

    const BidOptions& options_;
    const BidPlaces& places_;
    const std::vector<ServiceChoice>& services_;
    SampleRandom random_;
    std::vector<Origin> origins_;
    int totalWeight_ = 0;
    std::vector<std::string> dates_;
    std::vector<const ServiceChoice*> candidates_[3][2];   // by market and letter flag
    size_t day_ = static_cast<size_t>(-1);
    size_t origin_ = 0;
    int runLeft_ = 0;
    std::string rush_ = kRushShipper;
};

}  // namespace

bool WriteSampleBid(std::FILE* out, const BidOptions& options, const BidPlaces& places,
                    const std::vector<ServiceChoice>& services) {
    if (places.origins.empty() || places.fsas.empty()) return false;
    std::string block =
        "Origin,Destination,Pieces,Weight,Service,Zone,Charge,Account,Type,Shipper,"
        "OCountry,DCountry,Reference,PickupDate,PickupVolume\r\n";
    LineMaker maker(options, places, services);
    constexpr size_t kBlock = 1 << 20;
    block.reserve(kBlock + 512);
    for (long long i = 0; i < options.lines; ++i) {
        maker.Append(block, i);
        if (block.size() >= kBlock) {
            if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) return false;
            block.clear();
        }
    }
    if (!block.empty() && std::fwrite(block.data(), 1, block.size(), out) != block.size())
        return false;
    return std::fflush(out) == 0;
}

bool ServiceChoiceOf(int szone, int ezone, const std::string& abbr, int svcCode,
                     const std::string& service, bool letter, char market, ServiceChoice& choice) {
    if (szone <= 0 || ezone < szone || svcCode == 0 || abbr.empty()) return false;
    if (market != 'D' && market != 'S' && market != 'I') return false;
    choice.abbr = abbr == "JQT" && service.find("Sunup XQ") != std::string::npos ? "JQTW" : abbr;
    choice.szone = szone;
    choice.ezone = ezone;
    choice.letter = letter;
    choice.market = market;
    return true;
}

BidPlaces LoadBidPlaces(const std::string& sourcesDir) {
    BidPlaces places;
    for (const SamplePlace& p : SamplePlaces())
        if (std::string(p.postal).compare(0, 3, "K1A") != 0) places.origins.push_back(p.postal);
    std::set<std::string> fsas;
    for (const auto& r : ReadCsvFile(sourcesDir + "ca_fsa.csv"))
        if (!r.empty() && r[0].size() == 3) fsas.insert(r[0]);
    places.fsas.assign(fsas.begin(), fsas.end());
    for (const auto& r : ReadCsvFile(sourcesDir + "us_zip.csv"))
        if (!r.empty() && r[0].size() == 5) places.zips.push_back(r[0]);
    return places;
}

}  // namespace mkdata
