#pragma once
// File names are compared without regard to case: a path whose exact spelling does not
// exist resolves to the one entry of its folder that matches it without regard to case.
#include <string>

namespace tables {
// The existing spelling of path, or path itself when nothing matches.
std::string resolvePathNoCase(const std::string& path);
bool fileExistsNoCase(const std::string& path);
}  // namespace tables
