#pragma once
// The parameter file "ts_dde.txt": one line of 27 comma-separated fields, nothing quoted.
// The fields the program uses: 3 the Format 11 file, 9 to 11 the model numbers, 17 the output
// folder, 23 the cost table name and 27 the import table name.
#include <string>
#include <string_view>
#include <vector>

namespace vt {

inline constexpr int kParamFields = 27;

struct Params {
    std::string format11Path;     // field 3
    std::vector<long> models;     // fields 9, 10, 11 that are not empty, in that order
    std::string outputFolder;     // field 17
    std::string costTable;        // field 23 (no folder, no extension)
    std::string importTable;      // field 27
};

// Reads the file's content. false with the reason in why when it is not one line of 27
// fields, a model number is not a positive whole number, no model is asked for, a required
// field is empty, or a table name is not a plain file name (no folder parts).
bool ParseParamFile(std::string_view content, Params& out, std::string& why);

}  // namespace vt
