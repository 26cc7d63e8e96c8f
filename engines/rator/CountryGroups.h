#pragma once
#include <string>

namespace qr {
constexpr int kFarthestGroup = 9;
// Worldwide group 1..9 of a country code of the sources; 0 for CA and US.
int WorldwideGroup(const std::string& code);
}  // namespace qr
