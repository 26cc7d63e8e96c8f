#pragma once
// Which bid lines can be a shipment, the one rule the cost model input and the raw export share.
#include <cstddef>
#include <string_view>

// Whether a bid line split by SplitLineColumns can be a shipment: it has at least the columns
// origin, destination, pieces and weight (0..3), an origin or a destination postal code, and
// a weight that is a number as ToNumber reads one (an empty weight is none). Blanks end an
// unquoted field, so a line of words has several columns and fails on its weight. The cost
// model input leaves other lines out, and the raw export with it.
constexpr size_t kShipmentColumns = 4;
bool CanBeShipment(size_t columnsFound, const std::string_view* columns);
