#pragma once
// Loading the rating engine library and filling the program-wide table of its entry points
// (RatingEngine.h).
#include <string>

namespace rating {
// dlopen of the library; nullptr when it cannot be loaded, with the text the user is shown in
// fault (the log has it already, with the loader's reason). fault is cleared on success.
void* LoadRatingEngine(const std::string& path, std::string& fault);
// Every entry point the library exports, in the engine's table order; all missing for nullptr.
void LookUpEntryPoints(void* module);
}  // namespace rating
