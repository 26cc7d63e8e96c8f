#pragma once
// How a shipment is priced, to the cent, as the cost model prices it: the charge less the
// discount, rounded half away from zero to cents; a minimum net charge lifts it, but never
// above the tariff charge.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace pricing {

inline double RoundCents(double v) {
    const double scaled = (v < 0 ? -v : v) * 100.0;
    const int64_t i = static_cast<int64_t>(scaled);
    const int64_t u = i + (scaled - static_cast<double>(i) >= 0.5);
    const double r = static_cast<double>(u) / 100.0;
    return v < 0 ? -r : r;
}

// minimum: the minimum net charge of the whole shipment (per piece times pieces), 0 for none.
inline double NetCharge(double gross, double pct, double minimum, bool* atMinimum = nullptr) {
    double net = RoundCents(gross * (1 - pct / 100));
    if (minimum > net) {
        const double lifted = minimum < gross ? minimum : gross;
        if (lifted > net) {
            net = lifted;
            if (atMinimum) *atMinimum = true;
        }
    }
    return net;
}

inline double OperatingRatio(double net, double expense) { return net == 0 ? 0 : expense / net; }

inline std::string Fixed(double v, int decimals) {
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    std::string s(buffer, r.ptr);
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
    return s;
}

}  // namespace pricing
