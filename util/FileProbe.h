#pragma once
// Is a file free, that is held open by no other program and writable by us?
// Used by the watcher's completeness test and by bid processing's probe.
#include <string>

bool fileIsFree(const std::string& path);
// SIGIO must be ignored while leases are taken; main calls this once.
void ignoreLeaseSignals();
