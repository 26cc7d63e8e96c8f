// Rating one shipment line of a bid and completing its service, zone and charge.
#include "bid/RateLine.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "util/TextUtil.h"
#include "log/FormatSettings.h"
#include "rating/LookupIndex.h"
#include "rating/Lookups.h"
#include "rating/RatingSequence.h"

namespace {

int zoneOf(const std::string& text) {
    long long zone = 0;
    if (!ToWholeNumber(text, zone) || zone < INT_MIN || zone > INT_MAX) return 0;
    return static_cast<int>(zone);
}

// Single-rate services: the engine rates them at one price whatever the zone.
bool isSingleRate(const std::string& service) { return service == "GRVZ" || service == "KPLZ"; }

// A column is filled only when it reads empty; one beyond the end of the line cannot be.
bool wantsFill(const std::vector<std::string>& fields, size_t column) {
    if (column < fields.size()) {
        // Empty as field of line reads it: nothing but blanks and control characters.
        for (unsigned char c : fields[column])
            if (c > ' ') return false;
    }
    if (column >= fields.size()) throw RatedLineTooShort(column);
    return true;
}

}  // namespace

std::string ChargeText(double value) {
    if (value == 0 || !std::isfinite(value)) return FormatGeneral(value);
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return FormatGeneral(value);
    // d[.ddd]e[+-]xx
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[24];
    size_t n = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    int exponent = 0;
    if (p == end || std::from_chars(p + 1 + (p[1] == '+'), end, exponent).ec != std::errc())
        return FormatGeneral(value);
    // Up to 15 digits the shortest form is the value rounded to 15 digits, trailing zeros off.
    if (n > 15 || exponent >= 15 || exponent < -5) return FormatGeneral(value);
    const char sep = fmt_settings::current().decimalSeparator;
    std::string out;
    if (negative) out += '-';
    if (exponent < 0) {
        out += '0';
        out += sep;
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out.append(digits, n);
    } else {
        const size_t intDigits = static_cast<size_t>(exponent) + 1;
        if (n <= intDigits) {
            out.append(digits, n);
            out.append(intDigits - n, '0');
        } else {
            out.append(digits, intDigits);
            out += sep;
            out.append(digits + intDigits, n - intDigits);
        }
    }
    return out;
}

LineRating RateLine(const rating::RatingTables& tables, int32_t RatingHandle, std::vector<std::string>& fields) {
    const bool letter = FieldOfLine(fields, 8) == "LTR";
    std::string service = FieldOfLine(fields, 4);
    if (service.empty()) service = rating::GetZoneService(tables, zoneOf(FieldOfLine(fields, 5)), letter, true);

    const std::string origin = FieldOfLine(fields, 0);
    std::string destination = FieldOfLine(fields, 1);
    const std::string countryCode = FieldOfLine(fields, 11);

    long long count = 0;
    // Pieces are a 32-bit whole number; anything else counts as one package.
    if (!ToWholeNumber(FieldOfLine(fields, 2), count) || count < 1 || count > INT32_MAX) count = 1;
    double weight = 0.0;
    if (!ToNumber(FieldOfLine(fields, 3), weight)) weight = 0.0;
    weight /= static_cast<double>(count);

    const std::string& countryName = rating::CountryNameOf(tables, countryCode);

    rating::ShipmentRequest q;
    q.origin = origin.c_str();
    q.singleRate = isSingleRate(service);
    q.describeDestination = !countryName.empty();   // unknown country: only the origin is given
    if (q.describeDestination) {
        char destClass = 'I';
        if (countryCode == "CA") {
            // A three-character prefix stands for the whole forward sortation area.
            if (destination.size() == 3) destination += "1A1";
            q.lookup = rating::DestinationLookup::Canadian;
            destClass = 'D';
        } else if (countryCode == "US") {
            q.lookup = rating::DestinationLookup::US;
            destClass = 'S';
        }
        int level = 0;
        q.serviceCode = rating::FindServiceCode(tables, service, std::string(1, destClass), level);
        q.serviceLevel = level;
    }
    q.postal = destination.c_str();
    q.countryCode = countryCode.c_str();
    q.countryName = countryName.c_str();
    q.letter = letter;
    q.billOpt = "P/P";
    q.weight = weight;
    q.packages = count;

    const rating::RatingResult result = rating::RateShipment(RatingHandle, q);

    LineRating outcome;
    if (!q.describeDestination) {
        outcome.reason = "country " + (countryCode.empty() ? std::string("(none)") : countryCode) + " unknown";
    } else if (q.serviceCode == 0) {
        outcome.reason = "service " + (service.empty() ? std::string("(none)") : service) + " unknown";
    } else if (!result.rated) {
        outcome.reason = result.why == rating::NotRatedBecause::NoZone ? "no zone" : "not rated by the engine";
    } else {
        outcome.kind = LineRating::Kind::Priced;
    }

    if (wantsFill(fields, 4)) fields[4] = std::move(service);
    if (wantsFill(fields, 5)) fields[5] = std::to_string(result.zone);
    if (wantsFill(fields, 6)) {
        fields[6] = ChargeText(result.charge);
    } else {
        outcome.kind = LineRating::Kind::ChargedInBid;
        outcome.reason.clear();
    }
    return outcome;
}
