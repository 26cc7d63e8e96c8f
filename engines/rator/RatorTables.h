#pragma once
// The engine's tables in Data/ (dBASE with .cdx indexes) and the system's services table.
#include <string>
#include <vector>

#include "engines/rator/Tariff.h"

// Builds the tariff from the public sources and writes every table of the engine and the
// services table "TSServices" into dataDir. false with a message on failure.
bool WriteRatorTables(const std::string& sourcesDir, const std::string& dataDir, std::string& error);

namespace qr {

// Names of the engine's own tables (without TSServices).
const std::vector<std::string>& RatorTableNames();

bool WriteTariffTables(const TariffRows& rows, const std::string& dataDir, std::string& error);
// Reads the engine's tables and TSServices (records with szone 0 left out).
bool ReadRatorTables(const std::string& dataDir, TariffRows& rows, std::string& error);
// Builds the index of every engine table whose .cdx is missing or lacks a tag.
bool CheckRatorIndexes(const std::string& dataDir);

}  // namespace qr
