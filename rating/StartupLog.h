#pragma once
// Lines of start-up steps that run before the message log exists (loading the engine,
// the postal index): written at once when the log exists, otherwise kept until
// WritePendingStartupLines runs with the log in place.
#include <string>

namespace rating {
void StartupLogLine(const std::string& text);
void WritePendingStartupLines();
}  // namespace rating
