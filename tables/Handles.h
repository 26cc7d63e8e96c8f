#pragma once
// Handles of the table layer as the rest of the system sees them.
#include <functional>
#include <string>
#include <vector>

namespace tables {
class DataContext;  // one per run: settings shared by every open table (error reporting)
class Table;        // an open .dbf with its current record and its .cdx tags
class Field;        // one field of an open table
}  // namespace tables

using DataHandle = tables::DataContext*;   // from OpenData
using TableHandle = tables::Table*;        // from mOpen / d4open; nullptr on failure
using FieldHandle = tables::Field*;        // from d4field / d4fieldJ; nullptr when no such field

// One tag description of a tag list; the list ends with an entry whose name is nullptr.
struct TagInfo {
    const char* name;
    const char* expression;
    const char* filter;      // nullptr or "" for none
    int unique;              // 0: not unique
    int descending;          // 0: ascending
};

// One entry of a field list; the list ends with an entry whose name is nullptr.
struct FieldInfo {
    char* name;
    char type;               // 'C', 'N', 'F', 'L', 'D', 'M', ...
    int len;
    int dec;
    int nulls;
};

namespace tables {
// Where the layer reports its errors (unknown field name, number too wide, bad file).
// The program points it at the message log; by default errors go to stderr.
void setErrorReporter(std::function<void(const std::string&)> reporter);
void reportError(const std::string& text);
// Reports of the calling thread go into `into` instead (nullptr: reported again), for work
// done ahead on a thread whose reports belong later in the log.
void holdReports(std::vector<std::string>* into);
}  // namespace tables
