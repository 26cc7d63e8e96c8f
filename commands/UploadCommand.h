#pragma once
// "tsbids [--home DIR] upload ...": the upload page's upload from the command line, for
// machines without a desktop.
#include <string>
#include <vector>

extern const char* const kUploadUsage;

// args are the words after "upload". Returns the exit status: 0 when every file was moved
// into the input folder, 1 when one could not be, 2 when the command itself is incomplete
// or wrong (nothing is moved then).
int RunUploadCommand(const std::string& exeDir, const std::vector<std::string>& args);
