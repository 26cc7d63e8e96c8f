#pragma once
// --headless and --once: the job cycle without a window, on the console shell.
#include <string>

// once: one job cycle, then shutdown; otherwise the cycle every 10 s until SIGINT/SIGTERM.
// Returns the exit status: 0 when every job found went through (--once) or the loop was
// closed, 1 when start-up or a job failed.
int RunConsole(const std::string& exeDir, bool once);
