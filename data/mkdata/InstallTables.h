#pragma once
// The tables of an installation's Data folder, one function per table. dataDir ends with '/';
// each function throws std::runtime_error naming the table when it cannot be written.
#include <string>

#include "data/mkdata/SourceData.h"

namespace mkdata {

// "Postal", tag "postal": a record per forward sortation area under "FSA***" and one per
// sample place under its full code; fields postal, slic, town, province.
void WritePostalTable(const std::string& dataDir, const SourceData& source);
// "Uszip", tag "zip_code": zip_code, city_name, state.
void WriteUszipTable(const std::string& dataDir, const SourceData& source);
// "USpostal", tag "ZIP" on postal: postal, center, rrdd.
void WriteUSpostalTable(const std::string& dataDir, const SourceData& source);
// "Country", tag "code": code, name.
void WriteCountryTable(const std::string& dataDir, const SourceData& source);
// Result templates "TSsResults", "TSsResults1", "TSResults" (empty tables).
void WriteSummaryTemplate(const std::string& dataDir);
void WriteGroupTemplate(const std::string& dataDir);
void WriteDetailTemplate(const std::string& dataDir);

}  // namespace mkdata
