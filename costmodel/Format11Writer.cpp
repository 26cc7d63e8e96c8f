#include "costmodel/Format11Writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/BidSystem.h"
#include "app/CommaText.h"
#include "app/TextUtil.h"
#include "costmodel/PostalTables.h"
#include "log/FormatSettings.h"

namespace costmodel {
namespace {

constexpr size_t kColumnsUsed = 15;   // bid columns 0..14

// Column n of the split line as field of line reads it: the field is upper-cased in place and
// the view left on it is trimmed.
std::string_view readColumn(std::vector<std::string>& fields, size_t n) {
    if (n >= fields.size()) return {};
    std::string& f = fields[n];
    for (char& c : f)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    size_t b = 0, e = f.size();
    while (b < e && static_cast<unsigned char>(f[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(f[e - 1]) <= ' ') --e;
    return std::string_view(f).substr(b, e - b);
}

// Fixed notation with three decimals of a value below 10000 in magnitude, as printf would
// round it; false when the value lies too near a rounding tie to be sure (printf decides).
bool threeDecimals(double value, char sep, std::string& out) {
    const double scaled = value * 1000.0;
    const double whole = std::nearbyint(scaled);
    if (std::fabs(std::fabs(scaled - whole) - 0.5) < 1e-6 || std::fabs(scaled - whole) > 0.5) return false;
    long long n = static_cast<long long>(whole);
    const bool negative = n < 0;
    if (negative) n = -n;
    char buf[32];
    char* p = buf + sizeof buf;
    for (int i = 0; i < 3; ++i) {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    *--p = sep;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    if (negative) *--p = '-';
    out.assign(p, buf + sizeof buf);
    return true;
}

// "00000" put in front of the text, then its last five characters.
void fiveDigits(const std::string& centre, std::string& out) {
    out = "00000";
    out += centre;
    out.erase(0, out.size() - 5);
}

}  // namespace

std::string WeightPerPiece(double value) {
    if (!std::isfinite(value)) return FormatGeneral(value);
    const char sep = fmt_settings::current().decimalSeparator;
    std::string out;
    // Below 10000 three decimals are coarser than eight significant digits.
    if (std::fabs(value) < 9999.0 && threeDecimals(value, sep, out)) {
        if (out == "-0" + std::string(1, sep) + "000") out.erase(0, 1);
        return out;
    }
    // Eight significant digits first: it tells the size of the whole part after rounding.
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 7);
    const char* e = std::find(buf, sci.ptr, 'e');
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), sci.ptr, exponent);
    if (exponent >= 8) {
        std::string mantissa(buf, static_cast<size_t>(e - buf));
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
        const size_t dot = mantissa.find('.');
        if (dot != std::string::npos) mantissa[dot] = sep;
        return mantissa + "E" + std::to_string(exponent);
    }
    // Five to eight digits before the point: eight significant digits are coarser than three
    // decimals.
    double rounded = value;
    if (exponent >= 4) std::from_chars(buf, sci.ptr, rounded);
    auto fixed = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 3);
    out.assign(buf, fixed.ptr);
    if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);   // no "-0.000"
    out[out.size() - 4] = sep;
    return out;
}

std::string Format11FileName(const std::string& baseName, int part) {
    return baseName + std::to_string(part) + ".txt";
}

Format11Writer::Format11Writer(TBidSystem& system, const VantorJob& job)
    : system_(system), job_(job), cols_(kColumnsUsed) {
    if (job_.consolidation == "D" && job_.groupKeys && job_.groupSums) {
        const size_t n = std::min(job_.groupKeys->size(), job_.groupSums->size());
        for (size_t i = 0; i < n; ++i) groupSum_.try_emplace((*job_.groupKeys)[i], (*job_.groupSums)[i]);
    }
}

Format11Writer::~Format11Writer() = default;

bool Format11Writer::Run() {
    TMessLog& log = *system_.Log;
    const std::string bidPath = system_.RatedDir + job_.bidFileName;
    if (!bid_.open(bidPath)) {
        log.FlushFmt("VTTB - ERROR Opening File: %s !", {bidPath});
        return false;
    }
    std::string_view line;
    bid_.next(line);   // the header
    record_ = 0;
    part_ = 0;
    PostalTables postal(system_.Data, system_.DataDir, log);

    bool createdAny = false;
    int failedInARow = 0;
    bool more = bid_.next(line);
    while (more) {
        ++part_;
        const std::string name = system_.RatedDir + Format11FileName(job_.baseName, part_);
        log.FlushFmt("Creating Format 11 file %s", {name});
        if (!out_.create(name)) {
            // Nothing of the bid is read; the next part number is tried, a few times.
            const int error = errno;
            if (++failedInARow >= kCreateAttempts) {
                log.FlushFmt("VTTB - ERROR Cannot create Format 11 files (%s); %d tries failed, writing stopped !",
                             {std::string(std::strerror(error)), failedInARow});
                break;
            }
            continue;
        }
        failedInARow = 0;
        out_.buffer() += "FORMAT 11\r\n";
        int linesInFile = 1;
        originKnown_ = false;
        createdAny = true;
        while (more) {
            writeRecord(line, postal);
            ++linesInFile;
            more = bid_.next(line);
            if (linesInFile >= system_.VantorMaxInput) break;
        }
        log.FlushFmt("Format 11 file Created. %d lines", {linesInFile});
        out_.close();
    }
    bid_.close();
    return createdAny;
}

void Format11Writer::lookUpOrigin(PostalTables& postal) {
    const std::string_view origin = column(0);
    const std::string_view country = column(10);
    const PostalTables::Found* place = nullptr;
    const PostalTables::Found* centre = nullptr;
    if (country == "CA") {
        place = centre = postal.Canada(origin);
    } else if (country == "US") {
        place = postal.UsTown(origin);
        if (place) centre = postal.UsCentre(origin);
    }
    originFound_ = place != nullptr;
    originTown_ = place ? place->second : std::string();
    if (country == "US" && place) originTown_ = place->first;
    fiveDigits(centre ? centre->first : std::string(), originCentre_);
    // An empty origin code is looked up again on the next line.
    originKnown_ = !origin.empty();
    previousOrigin_ = origin;
}

// The record is written field by field under the comma-text rule: fields 1 to 84, each
// quoted when it holds a blank, a control character, a comma or a double quote.
void Format11Writer::writeRecord(std::string_view line, PostalTables& postal) {
    SplitCommaText(line, fields_);
    for (size_t n = 0; n < kColumnsUsed; ++n) cols_[n] = readColumn(fields_, n);

    bool letter = false;
    system_.GetLineService(fields_, abbr_, svcCode_, destClass_, letter);

    if (!originKnown_ || column(0) != previousOrigin_) lookUpOrigin(postal);

    // Pick-up volume: the date group's sum, else column 14 for "L", else the pieces as given.
    std::string_view volume = job_.consolidation == "L" ? column(14) : column(2);
    if (!groupSum_.empty()) {
        scratch_.assign(column(13));
        auto it = groupSum_.find(scratch_);
        if (it != groupSum_.end()) {
            scratch_ = std::to_string(it->second);
            volume = scratch_;
        }
    }

    long long pieces = 0;
    const bool piecesGiven = ToWholeNumber(std::string(column(2)), pieces) && pieces >= 1;
    if (!piecesGiven) pieces = 1;
    const std::string_view piecesText = piecesGiven ? column(2) : std::string_view("1");

    // Destination, by its class.
    const std::string_view destination = column(1);
    std::string_view lane, country;
    int nonDocument;
    const PostalTables::Found* place = nullptr;   // gives the town
    const PostalTables::Found* centre = nullptr;  // gives the centre (and rrdd for the US)
    std::string_view town, rrdd;
    bool destPostalKept = true;
    if (destClass_ == "D") {
        lane = "DOM";
        nonDocument = 0;
        place = centre = postal.Canada(destination);
        if (place) town = place->second;
        country = "CA";
    } else if (destClass_ == "S") {
        place = postal.UsTown(destination);
        if (place) {
            town = place->first;
            centre = postal.UsCentre(destination);
            if (centre) rrdd = centre->second;
        } else {
            destPostalKept = false;
        }
        lane = "TB";
        nonDocument = 0;
        country = "US";
    } else {
        lane = "WW";
        nonDocument = 1;
        country = column(11);
    }

    // The origin country overrides the destination's class and lane.
    const std::string_view originCountry = column(10);
    if (originCountry == "CA") {
    } else if (originCountry == "US") {
        destClass_ = "S";
        lane = "TB";
    } else {
        nonDocument = 1;
        destClass_ = "I";
        lane = "WW";
    }
    if (!letter) ++nonDocument;
    if (abbr_ == "JQT" || abbr_ == "HTK")
        ++nonDocument;
    else if (abbr_ == "BWQ" && destClass_ != "I")
        ++nonDocument;

    ++record_;
    std::string& out = out_.buffer();
    auto field = [&out](std::string_view text) {
        AppendCommaField(out, text);
        out.push_back(',');
    };
    out.append(13, ',');                                       // 1-13
    out += originFound_ ? "3," : "1,";                         // 14
    field(column(10));                                         // 15
    field(originCentre_);                                      // 16
    field(originFound_ ? column(0) : std::string_view());     // 17
    field(originTown_);                                        // 18
    out += ",0,,";                                             // 19-21
    field(volume);                                             // 22
    out += "1,0,,";                                            // 23-25
    field(column(12));                                         // 26
    out.append(8, ',');                                        // 27-34
    out += place ? "3," : "1,";                                // 35
    field(country);                                            // 36
    fiveDigits(centre ? centre->first : std::string(), scratch_);
    field(scratch_);                                           // 37
    field(destPostalKept ? destination : std::string_view()); // 38
    field(town);                                               // 39
    scratch_ = "00";
    scratch_ += TrimBlanks(std::string(rrdd));
    field(std::string_view(scratch_).substr(scratch_.size() - 2));   // 40
    out += "1,";                                               // 41
    field(piecesText);                                         // 42
    out += "2,";                                               // 43
    field(piecesText);                                         // 44
    out += "2,";                                               // 45
    double weight = 0;
    if (!ToNumber(std::string(column(3)), weight)) weight = 0;
    field(WeightPerPiece(weight / static_cast<double>(pieces)));   // 46
    out += ",3,CAD,";                                          // 47-49
    field(column(7));                                          // 50
    field(column(6));                                          // 51
    out += "1,,";                                              // 52-53
    field(lane);                                               // 54
    field(abbr_);                                              // 55
    out += letter ? "LTR," : "PKG,";                           // 56
    out += nonDocument == 3 ? "NDOC," : ",";                   // 57
    out += "2,,,,1,,,,,";                                      // 58-66
    out += originCountry == "CA" ? "P/P," : "F/C,";            // 67
    out.append(7, ',');                                        // 68-74
    out += std::to_string(record_);                            // 75
    out += ",,,,,,,,,\r\n";                                     // 76-84
    out_.flushIfFull();
    if (record_ % 7 == 0) {
        system_.shell().setStatus("Fmt 9 - F:" + std::to_string(part_) + " L:" + std::to_string(record_));
        system_.shell().pumpEvents();
    }
}

}  // namespace costmodel
