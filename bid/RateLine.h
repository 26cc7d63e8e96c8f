#pragma once
// What RateLine raises for a rated line too short to take a column it fills.
#include <stdexcept>
#include <string>

class RatedLineTooShort : public std::out_of_range {
public:
    explicit RatedLineTooShort(size_t column)
        : std::out_of_range("List index out of bounds (" + std::to_string(column) + ")") {}
};
