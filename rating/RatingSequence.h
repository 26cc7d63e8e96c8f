#pragma once
// The one rating: the order of engine calls that rates a described shipment. The Rating
// Tester and bid line rating both go through RateShipment; what differs between them is
// carried by ShipmentRequest.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace rating {

// Raised before the first engine call when the engine lacks an entry point the rating needs
// (no library loaded, or an old library): nothing is called through a missing slot.
class RatingEngineUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Which lookups give the destination's city and state or province.
enum class DestinationLookup { None, Canadian, US };

struct ShipmentRequest {
    const char* origin = "";
    bool singleRate = false;           // SetSingleRateOn after NewSource
    // false: the engine is given only the origin; nothing is rated and the results stay 0.
    bool describeDestination = true;
    const char* postal = "";
    const char* city = "";             // used when lookup is None
    const char* state = "";            // used when lookup is None
    const char* countryCode = "";
    const char* countryName = "";
    DestinationLookup lookup = DestinationLookup::None;
    bool cityFirst = false;            // order of the two lookups
    bool letter = false;
    int32_t serviceLevel = 0;
    int32_t serviceCode = 0;           // given to EasyZone
    const char* billOpt = "P/P";
    double weight = 0.0;               // of one package
    long long packages = 1;            // AddPackage calls of a package shipment
};

// Why a shipment was not rated.
enum class NotRatedBecause {
    Nothing,                  // it was rated
    DestinationNotDescribed,  // the request gave the engine only the origin
    NotCalculated,            // the engine's Calculate said no
    NoZone,                   // the engine found no zone (-1)
};

struct RatingResult {
    bool rated = false;       // the engine calculated a charge and a zone for it
    NotRatedBecause why = NotRatedBecause::DestinationNotDescribed;
    double charge = 0.0;
    double additionalCharge = 0.0;
    int32_t extAreaSurcharge = 0;
    int32_t zone = 0;
};

// Rates through the program-wide entry point table with the given engine handle.
// Throws RatingEngineUnavailable, before any call, when a needed entry point is missing.
RatingResult RateShipment(int32_t handle, const ShipmentRequest& request);

}  // namespace rating
