/*
 * Rejects a split bid line that lacks four columns, both postal codes or a numeric weight.
 */
#include "util/ShipmentLine.h"

#include "util/TextUtil.h"

bool CanBeShipment(size_t columnsFound, const std::string_view* columns) {
    if (columnsFound < kShipmentColumns) return false;
    if (columns[0].empty() && columns[1].empty()) return false;
    double weight = 0;
    return ToNumber(columns[3], weight);
}
