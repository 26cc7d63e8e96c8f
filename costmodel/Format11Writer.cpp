#include "costmodel/Format11Writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/CommaText.h"
#include "util/ShipmentLine.h"
#include "util/TextUtil.h"
#include "costmodel/CostParts.h"
#include "costmodel/PostalTables.h"
#include "log/FormatSettings.h"
#include "rating/LookupIndex.h"

namespace costmodel {
namespace {

// Fixed notation with three decimals of a value below 10000 in magnitude, as printf would
// round it, into out (room for 32); false when the value lies too near a rounding tie to be
// sure (printf decides).
bool threeDecimals(double value, char sep, char* out, size_t& len) {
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
    len = static_cast<size_t>(buf + sizeof buf - p);
    std::memcpy(out, p, len);
    return true;
}

// Weight per piece below 9999 in magnitude, where three decimals are coarser than eight
// significant digits, into out (room for 32); false for any other value.
bool smallWeight(double value, char sep, char* out, size_t& len) {
    if (!(std::fabs(value) < 9999.0) || !threeDecimals(value, sep, out, len)) return false;
    if (len == 6 && out[0] == '-' && out[1] == '0' && out[2] == sep && out[3] == '0' && out[4] == '0' &&
        out[5] == '0') {   // no "-0.000"
        std::memmove(out, out + 1, 5);
        len = 5;
    }
    return true;
}

// "00000" put in front of the text, then its last five characters.
void fiveDigits(std::string_view centre, char* out) {
    if (centre.size() >= 5) {
        std::memcpy(out, centre.data() + centre.size() - 5, 5);
        return;
    }
    const size_t zeros = 5 - centre.size();
    std::memset(out, '0', zeros);
    if (!centre.empty()) std::memcpy(out + zeros, centre.data(), centre.size());
}

void fiveDigits(std::string_view centre, std::string& out) {
    out.resize(5);
    fiveDigits(centre, out.data());
}

// Fixed text of a record, written as it stands.
char* put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// One field and its comma.
char* field(char* p, std::string_view text) {
    p = WriteCommaField(p, text);
    *p++ = ',';
    return p;
}

}  // namespace

std::string WeightPerPiece(double value) {
    if (!std::isfinite(value)) return FormatGeneral(value);
    const char sep = fmt_settings::current().decimalSeparator;
    std::string out;
    // Below 10000 three decimals are coarser than eight significant digits.
    char small[32];
    size_t len = 0;
    if (smallWeight(value, sep, small, len)) return std::string(small, len);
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

Format11Writer::Format11Writer(const StageContext& context, const rating::RatingTables& tables,
                               const VantorJob& job)
    : context_(context), tables_(tables), job_(job) {
    if (job_.consolidation == "D" && job_.groupKeys && job_.groupSums) {
        const size_t n = std::min(job_.groupKeys->size(), job_.groupSums->size());
        for (size_t i = 0; i < n; ++i) groupSum_.try_emplace((*job_.groupKeys)[i], (*job_.groupSums)[i]);
    }
}

Format11Writer::~Format11Writer() = default;

bool Format11Writer::Run() {
    TMessLog& log = context_.log;
    const std::string bidPath = context_.folders.RatedDir + job_.bidFileName;
    if (!bid_.open(bidPath)) {
        log.FlushFmt("VTTB - ERROR Opening File: %s !", {bidPath});
        return false;
    }
    RemoveEarlierParts(context_.folders.RatedDir, context_.folders.VTOutDir, job_.baseName);
    std::string_view line;
    bid_.next(line);   // the header
    record_ = 0;
    part_ = 0;
    made_.clear();
    wentThrough_ = false;
    lineNumber_ = 1;
    notShipments_ = 0;
    firstNotShipments_.clear();
    PostalTables postal(context_.data, context_.folders.DataDir, log);

    bool createdAny = false;
    int failedInARow = 0;
    bool more = nextShipment(line);
    while (more) {
        ++part_;
        const std::string name = context_.folders.RatedDir + Format11FileName(job_.baseName, part_);
        log.FlushFmt("Creating Format 11 file %s", {name});
        if (!out_.create(name)) {
            // Nothing of the bid is read; the next part number is tried, a few times.
            const int error = errno;
            log.FlushFmt("VTTB - ERROR Creating Format 11 file %s: %s !", {name, std::string(std::strerror(error))});
            if (++failedInARow >= kCreateAttempts) {
                log.FlushFmt("VTTB - ERROR Cannot create Format 11 files (%s); %d tries failed, writing stopped !",
                             {std::string(std::strerror(error)), failedInARow});
                break;
            }
            continue;
        }
        failedInARow = 0;
        made_.push_back(part_);
        out_.buffer() += "FORMAT 11\r\n";
        int linesInFile = 1;
        originKnown_ = false;
        createdAny = true;
        while (more) {
            writeRecord(postal);
            ++linesInFile;
            more = nextShipment(line);
            if (linesInFile >= job_.settings->VantorMaxInput) break;
        }
        log.FlushFmt("Format 11 file Created. %d lines", {linesInFile});
        out_.close();
    }
    wentThrough_ = !more;
    bid_.close();
    if (notShipments_ > 0) {
        std::string first;
        for (long long n : firstNotShipments_) first += (first.empty() ? "" : ", ") + std::to_string(n);
        if (static_cast<size_t>(notShipments_) > firstNotShipments_.size()) first += ", ...";
        log.FlushFmt("VTTB - %d line(s) cannot be a shipment and are not costed (too few columns, no postal code or a weight that is no number): "
                     "line(s) %s", {notShipments_, first});
    }
    return createdAny;
}

bool Format11Writer::nextShipment(std::string_view& line) {
    while (bid_.next(line)) {
        ++lineNumber_;
        const size_t found = SplitLineColumns(line, line_, cols_, kColumnsUsed);
        if (CanBeShipment(found, cols_)) return true;
        ++notShipments_;
        if (firstNotShipments_.size() < kFirstLines) firstNotShipments_.push_back(lineNumber_);
    }
    return false;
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
void Format11Writer::writeRecord(PostalTables& postal) {

    // The line's service: the first covering its zone (column 5); the letter flag (column 8)
    // and the destination class by the destination country (column 11).
    const bool letter = column(8) == "LTR";
    char destClass = rating::DestinationClassOf(column(11));
    const TServiceRec* service = rating::ServiceForZoneColumn(tables_, column(5));
    const std::string_view abbr = service ? std::string_view(service->svc_abbr) : std::string_view();

    if (!originKnown_ || column(0) != previousOrigin_) lookUpOrigin(postal);

    // Pick-up volume: the date group's sum, else column 14 for "L", else the pieces as given.
    std::string_view volume = job_.consolidation == "L" ? column(14) : column(2);
    if (!groupSum_.empty()) {
        volume_.assign(column(13));
        auto it = groupSum_.find(volume_);
        if (it != groupSum_.end()) {
            volume_ = std::to_string(it->second);
            volume = volume_;
        }
    }

    long long pieces = 0;
    const bool piecesGiven = ToWholeNumber(column(2), pieces) && pieces >= 1;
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
    if (destClass == 'D') {
        lane = "DOM";
        nonDocument = 0;
        place = centre = postal.Canada(destination);
        if (place) town = place->second;
        country = "CA";
    } else if (destClass == 'S') {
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
        destClass = 'S';
        lane = "TB";
    } else {
        nonDocument = 1;
        destClass = 'I';
        lane = "WW";
    }
    if (!letter) ++nonDocument;
    if (abbr == "JQT" || abbr == "HTK")
        ++nonDocument;
    else if (abbr == "BWQ" && destClass != 'I')
        ++nonDocument;

    double weight = 0;
    if (!ToNumber(column(3), weight)) weight = 0;
    const double perPiece = weight / static_cast<double>(pieces);
    char weightText[32];
    std::string_view weightField;
    size_t weightLen = 0;
    if (smallWeight(perPiece, fmt_settings::current().decimalSeparator, weightText, weightLen)) {
        weightField = std::string_view(weightText, weightLen);
    } else {
        weight_ = WeightPerPiece(perPiece);
        weightField = weight_;
    }

    // rrdd: "00" put in front of it (trimmed), then its last two characters.
    size_t rb = 0, re = rrdd.size();
    while (rb < re && static_cast<unsigned char>(rrdd[rb]) <= ' ') ++rb;
    while (re > rb && static_cast<unsigned char>(rrdd[re - 1]) <= ' ') --re;
    rrdd = rrdd.substr(rb, re - rb);
    char rrddText[2] = {'0', '0'};
    if (rrdd.size() >= 2) {
        rrddText[0] = rrdd[rrdd.size() - 2];
        rrddText[1] = rrdd[rrdd.size() - 1];
    } else if (rrdd.size() == 1) {
        rrddText[1] = rrdd[0];
    }
    char centreText[5];
    fiveDigits(centre ? std::string_view(centre->first) : std::string_view(), centreText);

    ++record_;
    // Room for the whole record: the fixed text, every field quoted with each byte doubled.
    // The columns are parts of the line, the pieces written up to three times.
    const size_t room = 512 + 6 * line_.size() +
                        2 * (originCentre_.size() + originTown_.size() + volume.size() + country.size() +
                             town.size() + weightField.size() + abbr.size());
    if (recordText_.size() < room) recordText_.resize(room);
    char* const start = recordText_.data();
    char* p = start;
    p = put(p, ",,,,,,,,,,,,,");                                    // 1-13
    p = put(p, originFound_ ? "3," : "1,");                         // 14
    p = field(p, column(10));                                       // 15
    p = field(p, originCentre_);                                    // 16
    p = field(p, originFound_ ? column(0) : std::string_view());    // 17
    p = field(p, originTown_);                                      // 18
    p = put(p, ",0,,");                                             // 19-21
    p = field(p, volume);                                           // 22
    p = put(p, "1,0,,");                                            // 23-25
    p = field(p, column(12));                                       // 26
    p = put(p, ",,,,,,,,");                                         // 27-34
    p = put(p, place ? "3," : "1,");                                // 35
    p = field(p, country);                                          // 36
    p = field(p, std::string_view(centreText, 5));                  // 37
    p = field(p, destPostalKept ? destination : std::string_view());   // 38
    p = field(p, town);                                             // 39
    p = field(p, std::string_view(rrddText, 2));                    // 40
    p = put(p, "1,");                                               // 41
    p = field(p, piecesText);                                       // 42
    p = put(p, "2,");                                               // 43
    p = field(p, piecesText);                                       // 44
    p = put(p, "2,");                                               // 45
    p = field(p, weightField);                                      // 46
    p = put(p, ",3,CAD,");                                          // 47-49
    p = field(p, column(7));                                        // 50
    p = field(p, column(6));                                        // 51
    p = put(p, "1,,");                                              // 52-53
    p = field(p, lane);                                             // 54
    p = field(p, abbr);                                             // 55
    p = put(p, letter ? "LTR," : "PKG,");                           // 56
    p = put(p, nonDocument == 3 ? "NDOC," : ",");                   // 57
    p = put(p, "2,,,,1,,,,,");                                      // 58-66
    p = put(p, originCountry == "CA" ? "P/P," : "F/C,");            // 67
    p = put(p, ",,,,,,,");                                          // 68-74
    p = std::to_chars(p, p + 24, lineNumber_ - 1).ptr;              // 75: the line's number
    p = put(p, ",,,,,,,,,\r\n");                                    // 76-84
    out_.buffer().append(start, static_cast<size_t>(p - start));
    out_.flushIfFull();
    if (record_ % 7 == 0) {
        context_.progress.setStatus("Fmt 9 - F:" + std::to_string(part_) + " L:" + std::to_string(record_));
        context_.progress.pumpEvents();
        context_.progress.linesDone(record_, 0);
    }
}

}  // namespace costmodel
