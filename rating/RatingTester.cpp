// "&Rate It" of the Rating Tester page: one shipment rated as typed on the page.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "rating/RatingTester.h"
#include "util/TextUtil.h"
#include "rating/RatingSequence.h"
#include "tables/CodeBase.h"
#include "tables/Util.h"

namespace {

// A 32-bit whole number as typed, 0 when the text is not one.
int32_t wholeOrZero(const std::string& text) {
    long long value = 0;
    if (!ToWholeNumber(TrimBlanks(text), value) || value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int32_t>(value);
}

// An amount as the page shows it: 8 significant digits, then exactly three decimals.
std::string pageAmount(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 7);
    double rounded = value;
    if (ec == std::errc()) std::from_chars(buf, end, rounded, std::chars_format::scientific);
    return FormatFixed(rounded, 3);
}

// The name of a typed country code from the country table, empty when it holds none.
std::string countryNameFromTable(DataHandle data, const std::string& dataDir,
                                 const std::string& code) {
    std::string name;
    TableHandle t = mOpen(data, dataDir + "Country", "code");
    if (!t) return name;
    // A seek matches a shorter key by prefix; only the whole code names a country.
    if (!code.empty() && seek(t, code) == 0 &&
        UpperAscii(TrimBlanks(fetch(t, "code"))) == UpperAscii(code))
        name = TrimBlanks(fetch(t, "name"));
    d4close(t);
    return name;
}

}  // namespace

namespace rating {

void RateTesterShipment(DataHandle Data, const std::string& DataDir, int32_t RatingHandle,
                        TesterPage& page) {
    page.postalFrom = UpperAscii(page.postalFrom);
    page.postalTo = UpperAscii(page.postalTo);
    page.billOpt = UpperAscii(page.billOpt);
    if (!page.letter && page.weight.empty()) page.weight = "1";

    rating::ShipmentRequest q;
    const std::string origin = page.postalFrom;
    if (origin.empty()) return;
    q.origin = origin.c_str();

    const std::string& destination = page.postalTo;
    q.describeDestination = !destination.empty();
    std::string postal, countryCode, countryName;
    if (q.describeDestination) {
        q.cityFirst = true;
        if (destination[0] == '%') {
            postal = destination.substr(1);
            countryCode = "US";
            countryName = "United States";
            q.lookup = rating::DestinationLookup::US;
        } else if (destination[0] == '#') {
            postal = destination.substr(1);
            countryCode = page.countryCode;
            countryName = countryNameFromTable(Data, DataDir, countryCode);
            q.lookup = rating::DestinationLookup::None;
            q.city = page.city.c_str();
            q.state = "";
        } else {
            postal = destination;
            countryCode = "CA";
            countryName = "Canada";
            q.lookup = rating::DestinationLookup::Canadian;
        }
    }
    q.postal = postal.c_str();
    q.countryCode = countryCode.c_str();
    q.countryName = countryName.c_str();
    q.serviceLevel = wholeOrZero(page.serviceLvl);
    q.serviceCode = wholeOrZero(page.serviceCode);
    q.billOpt = page.billOpt.c_str();
    q.letter = page.letter;
    q.packages = 1;
    double weight = 0.0;
    if (!ToUserNumber(TrimBlanks(page.weight), weight)) weight = 0.0;
    q.weight = weight;

    const rating::RatingResult result = rating::RateShipment(RatingHandle, q);
    if (!q.describeDestination) return;   // only the origin was given: earlier results stay
    page.charge = pageAmount(result.charge);
    page.addCharge = pageAmount(result.additionalCharge);
    page.extAreaSurChg = pageAmount(result.extAreaSurcharge);
    page.zone = std::to_string(result.zone);
}

}  // namespace rating
