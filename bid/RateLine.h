#pragma once
// What RateLine raises for a rated line too short to take a column it fills.
#include <stdexcept>
#include <string>

class RatedLineTooShort : public std::out_of_range {
public:
    explicit RatedLineTooShort(size_t column)
        : std::out_of_range("List index out of bounds (" + std::to_string(column) + ")") {}
};

// The charge in general number format, as FormatGeneral writes it; a fast path for values
// whose shortest exact form has at most 15 digits and that are written without an exponent.
std::string ChargeText(double value);
