#pragma once
// Where the sample bids take their services and zones from: the services table "TSServices"
// of an installation, or the rating engine's own catalogue, which that table is written from.
#include <string>
#include <vector>

#include "data/mkdata/BidGenerator.h"

namespace mkdata {

// The usable records of dataDir + "TSServices" in table order; throws std::runtime_error when
// the table cannot be opened.
std::vector<ServiceChoice> LoadServiceChoices(const std::string& dataDir);

// The rating engine's catalogue.
std::vector<ServiceChoice> EngineServiceChoices();

}  // namespace mkdata
