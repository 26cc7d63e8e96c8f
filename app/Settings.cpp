// STUB: replaced by the settings file reader and writer.
#include "app/BidSystem.h"
void TBidSystem::LoadSettings(const std::string& folder) {
    if (InputDir.empty()) InputDir = folder + "/";
    if (OutputDir.empty()) OutputDir = folder + "/";
}
bool TBidSystem::SaveSettings(const SetupTexts&, std::string&) { return true; }
