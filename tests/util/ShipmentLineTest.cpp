#include <gtest/gtest.h>
#include <array>
#include <string>
#include "util/CommaText.h"
#include "util/ShipmentLine.h"

namespace {

// Which lines can be a shipment: origin, destination, pieces and weight at least, one postal
// code, and a weight that reads as a number.
TEST(ShipmentLine, WhichLinesCanBeAShipment) {
    struct Case {
        const char* line;
        bool shipment;
    };
    const Case cases[] = {
        {"K1A0B1,M5V9Z9,1,1", true},            // the four columns the cost model needs
        {"K1A0B1,M5V9Z9,1,12.5,GRD,,,,,,CA,CA", true},
        {",M5V9Z9,1,1", true},                  // one postal code is enough
        {"K1A0B1,,1,1", true},
        {"K1A0B1,M5V9Z9,1,\" 2.5 \"", true},    // blanks around a quoted number
        {"K1A0B1,M5V9Z9,1,-1E2", true},
        {"K1A0B1,M5V9Z9,1", false},             // no weight column
        {"K1A0B1,M5V9Z9,1,", false},            // an empty weight is no number
        {"K1A0B1,M5V9Z9,1,1KG", false},
        {"K1A0B1,M5V9Z9,1,1,5", true},          // the comma ends the weight at 1
        {"K1A0B1,M5V9Z9,1,\"1,5\"", false},     // a decimal comma is not read
        {",,1,1", false},                       // neither postal code
        {"this is not a bid", false},           // five columns; its weight "a" is no number
        {"nor is this", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string copy;
        std::array<std::string_view, 15> columns;
        const size_t found = SplitLineColumns(c.line, copy, columns.data(), columns.size());
        EXPECT_EQ(CanBeShipment(found, columns.data()), c.shipment) << c.line;
    }
}

}  // namespace
