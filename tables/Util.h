#pragma once
// The utility calls the stages use, over the table classes of this folder.
#include <string>
#include "tables/Handles.h"

DataHandle OpenData();
void CloseData(DataHandle data);

// Opens path (".dbf" may be omitted; spelling of the file name resolved without regard
// to case) and selects tag (empty: none, record order). nullptr on failure.
TableHandle mOpen(DataHandle data, const std::string& path, const std::string& tag);
int seek(TableHandle t, const std::string& key);                 // 0 when found and current

std::string fetch(TableHandle t, const std::string& field);      // contents as text
double dfetch(TableHandle t, const std::string& field);
long ifetch(TableHandle t, const std::string& field);
bool tfetch(TableHandle t, const std::string& field);
int replace(TableHandle t, const std::string& field, const std::string& text);
int dreplace(TableHandle t, const std::string& field, double value);
int ireplace(TableHandle t, const std::string& field, long value);

// pathNoExt: table path without extension; builds pathNoExt + ".cdx" with the tags.
int CreateIndex(DataHandle data, const std::string& pathNoExt, const TagInfo* tags);
// Like CreateIndex when the .cdx exists: adds the tags it lacks (rebuilding what is wrong).
int CheckForTag(DataHandle data, const std::string& pathNoExt, const TagInfo* tags);
// Creates an empty table newPath(.dbf) with the fields of templatePath(.dbf).
int CopyStru(const std::string& templatePath, const std::string& newPath);
// flag 0: make header record count, file size and end marker agree, keeping whole records.
int FixCorruptDbf(const std::string& dbfPath, int flag);

std::string CopyLeft(const std::string& text, int n);
std::string CopyRight(const std::string& text, int n);
bool IsNumber(const std::string& text);
