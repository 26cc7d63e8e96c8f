// Rating one shipment line of a bid and completing its service, zone and charge.
#include "bid/RateLine.h"

#include <climits>

#include "app/BidSystem.h"
#include "app/TextUtil.h"
#include "rating/LookupIndex.h"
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
    if (!FieldOfLine(fields, column).empty()) return false;
    if (column >= fields.size()) throw RatedLineTooShort(column);
    return true;
}

}  // namespace

void TBidSystem::RateLine(std::vector<std::string>& fields) {
    const bool letter = FieldOfLine(fields, 8) == "LTR";
    std::string service = FieldOfLine(fields, 4);
    if (service.empty()) service = GetZoneService(zoneOf(FieldOfLine(fields, 5)), letter, true);

    const std::string origin = FieldOfLine(fields, 0);
    std::string destination = FieldOfLine(fields, 1);
    const std::string countryCode = FieldOfLine(fields, 11);

    long long count = 0;
    if (!ToWholeNumber(FieldOfLine(fields, 2), count) || count < 1) count = 1;
    double weight = 0.0;
    if (!ToNumber(FieldOfLine(fields, 3), weight)) weight = 0.0;
    weight /= static_cast<double>(count);

    const std::string& countryName = rating::CountryNameOf(*this, countryCode);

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
        q.serviceCode = FindServiceCode(service, std::string(1, destClass), level);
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

    if (wantsFill(fields, 4)) fields[4] = std::move(service);
    if (wantsFill(fields, 5)) fields[5] = std::to_string(result.zone);
    if (wantsFill(fields, 6)) fields[6] = FormatGeneral(result.charge);
}
