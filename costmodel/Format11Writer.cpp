#include "costmodel/Format11Writer.h"

#include <cerrno>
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
constexpr int kFields = 84;

// Column n of the split line as field of line reads it, into a kept string.
void readColumn(const std::vector<std::string>& fields, size_t n, std::string& out) {
    out.clear();
    if (n >= fields.size()) return;
    const std::string& f = fields[n];
    size_t b = 0, e = f.size();
    while (b < e && static_cast<unsigned char>(f[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(f[e - 1]) <= ' ') --e;
    out.assign(f, b, e - b);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

// "00000" put in front of the text, then its last five characters.
void fiveDigits(const std::string& centre, std::string& out) {
    out = "00000";
    out += centre;
    out.erase(0, out.size() - 5);
}

// Trimmed, "00" put in front, the last two characters.
void twoDigits(const std::string& rrdd, std::string& out) {
    out = "00";
    out += TrimBlanks(rrdd);
    out.erase(0, out.size() - 2);
}

}  // namespace

std::string WeightPerPiece(double value) {
    if (!std::isfinite(value)) return FormatGeneral(value);
    // Eight significant digits first: it tells the size of the whole part after rounding.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.7e", value);
    const char* e = std::strchr(buf, 'e');
    const int exponent = e ? std::atoi(e + 1) : 0;
    if (exponent >= 8) {
        std::string mantissa(buf, static_cast<size_t>(e - buf));
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
        const size_t dot = mantissa.find('.');
        if (dot != std::string::npos) mantissa[dot] = fmt_settings::current().decimalSeparator;
        return mantissa + "E" + std::to_string(exponent);
    }
    // Five to eight digits before the point: eight significant digits are coarser than three
    // decimals.
    if (exponent >= 4) return FormatFixed(std::strtod(buf, nullptr), 3);
    return FormatFixed(value, 3);
}

std::string Format11FileName(const std::string& baseName, int part) {
    return baseName + std::to_string(part) + ".txt";
}

Format11Writer::Format11Writer(TBidSystem& system, const VantorJob& job)
    : system_(system), job_(job), cols_(kColumnsUsed), row_(kFields) {
    if (job_.consolidation == "D" && job_.groupKeys && job_.groupSums) {
        const size_t n = std::min(job_.groupKeys->size(), job_.groupSums->size());
        for (size_t i = 0; i < n; ++i) groupSum_.try_emplace((*job_.groupKeys)[i], (*job_.groupSums)[i]);
    }
    // Fixed values of every record; the fields not named stay empty.
    set(20, "0");
    set(23, "1");
    set(24, "0");
    set(41, "1");
    set(43, "2");
    set(45, "2");
    set(48, "3");
    set(49, "CAD");
    set(52, "1");
    set(58, "2");
    set(62, "1");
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
    const std::string& origin = column(0);
    const std::string& country = column(10);
    originFound_ = false;
    centre_.clear();
    originTown_.clear();
    if (country == "CA") {
        originFound_ = postal.Canada(origin, centre_, originTown_);
    } else if (country == "US") {
        originFound_ = postal.UsTown(origin, originTown_);
        if (originFound_) postal.UsCentre(origin, centre_, rrdd_);
    }
    if (!originFound_) centre_.clear();
    fiveDigits(centre_, originCentre_);
    // An empty origin code is looked up again on the next line.
    originKnown_ = !origin.empty();
    previousOrigin_ = origin;
}

void Format11Writer::writeRecord(std::string_view line, PostalTables& postal) {
    SplitCommaText(line, fields_);
    for (size_t n = 0; n < kColumnsUsed; ++n) readColumn(fields_, n, cols_[n]);

    bool letter = false;
    system_.GetLineService(fields_, abbr_, svcCode_, destClass_, letter);

    // Origin.
    if (!originKnown_ || column(0) != previousOrigin_) lookUpOrigin(postal);

    // Pick-up volume: the date group's sum, else column 14 for "L", else the pieces as given.
    const std::string* volume = job_.consolidation == "L" ? &column(14) : &column(2);
    if (!groupSum_.empty()) {
        auto it = groupSum_.find(column(13));
        if (it != groupSum_.end()) {
            scratch_ = std::to_string(it->second);
            volume = &scratch_;
        }
    }

    set(14, originFound_ ? "3" : "1");
    set(15, column(10));
    set(16, originCentre_);
    set(17, originFound_ ? column(0) : std::string());
    set(18, originTown_);
    set(22, *volume);
    set(26, column(12));

    // Pieces.
    long long pieces = 0;
    const bool piecesGiven = ToWholeNumber(column(2), pieces) && pieces >= 1;
    if (!piecesGiven) pieces = 1;

    // Destination.
    const std::string& destination = column(1);
    const char* lane;
    int nonDocument;
    bool destFound = false;
    bool destPostalKept = true;
    centre_.clear();
    town_.clear();
    rrdd_.clear();
    if (destClass_ == "D") {
        lane = "DOM";
        nonDocument = 0;
        destFound = postal.Canada(destination, centre_, town_);
        set(36, "CA");
    } else if (destClass_ == "S") {
        destFound = postal.UsTown(destination, town_);
        if (destFound) {
            postal.UsCentre(destination, centre_, rrdd_);
        } else {
            destPostalKept = false;
        }
        lane = "TB";
        nonDocument = 0;
        set(36, "US");
    } else {
        lane = "WW";
        nonDocument = 1;
        set(36, column(11));
    }
    if (!destFound) centre_.clear();
    set(35, destFound ? "3" : "1");

    // The origin country overrides the destination's class and lane.
    const std::string& originCountry = column(10);
    if (originCountry == "CA") {
    } else if (originCountry == "US") {
        destClass_ = "S";
        lane = "TB";
    } else {
        nonDocument = 1;
        destClass_ = "I";
        lane = "WW";
    }

    fiveDigits(centre_, scratch_);
    set(37, scratch_);
    set(38, destPostalKept ? destination : std::string());
    set(39, town_);
    twoDigits(rrdd_, scratch_);
    set(40, scratch_);
    set(42, piecesGiven ? column(2) : std::string("1"));
    set(44, row_[41]);
    double weight = 0;
    if (!ToNumber(column(3), weight)) weight = 0;
    set(46, WeightPerPiece(weight / static_cast<double>(pieces)));
    set(50, column(7));
    set(51, column(6));
    set(54, lane);
    set(55, abbr_);
    set(56, letter ? "LTR" : "PKG");
    if (!letter) ++nonDocument;
    if (abbr_ == "JQT" || abbr_ == "HTK")
        ++nonDocument;
    else if (abbr_ == "BWQ" && destClass_ != "I")
        ++nonDocument;
    set(57, nonDocument == 3 ? "NDOC" : "");
    set(67, originCountry == "CA" ? "P/P" : "F/C");

    ++record_;
    set(75, std::to_string(record_));
    std::string& out = out_.buffer();
    AppendCommaText(out, row_);
    out += "\r\n";
    out_.flushIfFull();
    if (record_ % 7 == 0) {
        system_.shell().setStatus("Fmt 9 - F:" + std::to_string(part_) + " L:" + std::to_string(record_));
        system_.shell().pumpEvents();
    }
}

}  // namespace costmodel
