#pragma once
// The compact file of a delivered job, base + "Price.bin" beside its results: the columns of
// PricingJob for every model, so that a job of a million shipments loads in a fraction of
// the time its detail tables take to parse. Post-processing writes it when it delivers the
// job (WriteCompactFile); LoadPricingJob reads it when it is not older than any detail table.
//
// Layout (little-endian): "TSPRICE1", u32 groups, per group u8 lane, u8 letter, u16 length and
// the service bytes; u16 month length and bytes; u32 models; per model u8 letter, u64 rows,
// the columns gross, net, expense (f64), weight (f32), pieces (i32), group (u16); u64 and the
// unrated row numbers (u32). A file that does not parse whole is passed over, never half read.
#include <optional>
#include <string>

#include "pricing/PricingJob.h"

namespace pricing {

std::string CompactFilePath(const std::string& outputDir, const std::string& base);

// Writes the job's compact file under a fresh name and renames it into place; false, with
// the reason in error, when it cannot be written (nothing is left behind then).
bool WriteCompactFile(const PricingJob& job, const std::string& outputDir, std::string* error);

// Reads the detail tables of base in outputDir and writes their compact file: the call for
// post-processing once the detail tables are delivered.
bool WriteCompactFileOfJob(const std::string& outputDir, const std::string& base, const std::string& servicesPath,
                           std::string* error);

// The job from its compact file; nullopt when there is none, it is older than a detail table
// of the job, or it does not parse (why in note, empty when there simply is none).
std::optional<PricingJob> ReadCompactFileIfCurrent(const std::string& outputDir, const std::string& base,
                                                   std::string* note);

}  // namespace pricing
