#pragma once
// Rating one shipment line of a bid through the engine and completing its service, zone and
// charge columns where they are empty.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "rating/ReferenceTables.h"

// What RateLine raises for a rated line too short to take a column it fills.
class RatedLineTooShort : public std::out_of_range {
public:
    explicit RatedLineTooShort(size_t column)
        : std::out_of_range("List index out of bounds (" + std::to_string(column) + ")") {}
};

// The charge in general number format, as FormatGeneral writes it; a fast path for values
// whose shortest exact form has at most 15 digits and that are written without an exponent.
std::string ChargeText(double value);

// How a line's charge came about.
struct LineRating {
    enum class Kind { Priced, ChargedInBid, NotRated };
    Kind kind = Kind::NotRated;
    std::string reason;   // why not rated, e.g. "service GRX unknown"; empty otherwise
};

// Rates the line through the engine of ratingHandle and fills its empty service (4), zone (5)
// and charge (6) columns; throws RatedLineTooShort for a line too short to take one of them.
// A line whose charge column was filled already is charged in the bid, whatever the engine
// says; otherwise a line the engine could not rate keeps its zeros and is not rated.
LineRating RateLine(const rating::RatingTables& tables, int32_t ratingHandle, std::vector<std::string>& fields);
