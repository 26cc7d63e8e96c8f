#pragma once
// The pages, scripts and style sheet of the web front end, built into the program from
// web/static/ (no files to find at run time, nothing but these names served).
#include <string_view>

namespace web {

struct Asset {
    std::string_view name;   // e.g. "jobs.html", "jobs.js"
    std::string_view body;
};
// nullptr when there is no such asset.
const Asset* FindAsset(std::string_view name);
// "text/html; charset=utf-8", "text/javascript; charset=utf-8", "text/css; charset=utf-8".
std::string_view AssetType(std::string_view name);

}  // namespace web
