#pragma once
// One shipment rated as typed on the Rating Tester page.
#include <cstdint>
#include <string>

#include "tables/Handles.h"

// Texts of the Rating Tester page's controls. The rating takes them as typed, rewrites the
// ones the user sees changed (upper case, weight "1") and fills the four results.
struct TesterPage {
    std::string postalFrom, postalTo, city, countryCode, billOpt;
    std::string serviceLvl, serviceCode, weight;
    bool letter = false;
    std::string charge, addCharge, extAreaSurChg, zone;   // results
};

namespace rating {
// Rates the page's shipment through the engine of ratingHandle; the country of a "#" postal
// code is looked up in DATADIR/Country. Throws RatingEngineUnavailable (RatingSequence.h)
// when an entry point it needs is missing.
void RateTesterShipment(DataHandle data, const std::string& dataDir, int32_t ratingHandle,
                        TesterPage& page);
}  // namespace rating
