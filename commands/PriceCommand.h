#pragma once
// "tsbids [--home DIR] price JOB ...": a delivered job re-priced at other discounts, solved to
// a target operating ratio, saved scenarios compared. Parses, calls the pricing core, prints.
#include <iosfwd>
#include <string>
#include <vector>

extern const char* const kPriceUsage;

// args are the words after "price". Exit status as tsbids report: 0; 1 when the job has no
// per-shipment figures, a scenario cannot be read or saved, a target is not met, or out cannot
// be written; 2 for a wrong command.
int RunPriceCommand(const std::string& exeDir, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err);
