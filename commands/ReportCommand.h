#pragma once
// "tsbids [--home DIR] report [--csv | --json] [JOB...]": the delivered jobs' figures on a
// terminal (an aligned table) or for scripts (CSV, JSON).
#include <iosfwd>
#include <string>
#include <vector>

#include "results/ResultsListing.h"

extern const char* const kReportUsage;

enum class ReportFormat { Table, Csv, Json };
std::string FormatReport(const std::vector<results::DeliveredJob>& jobs, ReportFormat format);

// args are the words after "report". Returns the exit status: 0, 1 when a job named has no
// results (the others are shown), there is no output folder or it cannot be listed, or out
// cannot be written; 2 for a wrong command (nothing is shown).
int RunReportCommand(const std::string& exeDir, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err);
