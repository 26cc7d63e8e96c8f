#pragma once
// The log's printf-style formatting: "%s" for a text, "%d" for a whole number, "%%" for a
// percent sign, each with optional "N:" argument index, "-" (left-justify), width ("*" takes
// it from a number argument) and ".precision". Checked against the arguments first: a format
// that does not fit them gives false and an error text instead of a line.
#include <cstddef>
#include <string>

#include "log/MessLog.h"

namespace logfmt {

bool Format(const std::string& format, const LogArg* args, size_t count, std::string& out,
            std::string& error);

}  // namespace logfmt
