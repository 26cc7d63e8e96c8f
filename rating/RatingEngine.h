#pragma once
// The program-wide table of the rating engine's entry points: filled once at start-up,
// each slot the function found in the library or nullptr ("missing").
#include "rating/RatorApi.h"

struct RatorEntryPoints {
    rator::StartQeltRating_t StartQeltRating = nullptr;
    rator::CloseQeltRating_t CloseQeltRating = nullptr;
    rator::NewSource_t NewSource = nullptr;
    rator::SetSingleRateOn_t SetSingleRateOn = nullptr;
    rator::NewShipment_t NewShipment = nullptr;
    rator::SetShipPkgDetails_t SetShipPkgDetails = nullptr;
    rator::SetShipPakDetails_t SetShipPakDetails = nullptr;
    rator::SetShipENVDetails_t SetShipENVDetails = nullptr;
    rator::AddPackage_t AddPackage = nullptr;
    rator::ClearPackages_t ClearPackages = nullptr;
    rator::Calculate_t Calculate = nullptr;
    rator::GetShipmentCharges_t GetShipmentCharges = nullptr;
    rator::GetShipmentZone_t GetShipmentZone = nullptr;
    rator::Lookup_t GetCdnProv = nullptr;
    rator::Lookup_t GetUSState = nullptr;
    rator::Lookup_t GetCdnCity = nullptr;
    rator::Lookup_t GetUSCity = nullptr;
    rator::SetQeltRateDir_t SetQeltRateDir = nullptr;
    rator::CheckIndexes_t CheckIndexes = nullptr;
    rator::EasyZone_t EasyZone = nullptr;
};

RatorEntryPoints& Rator();   // the program-wide table
