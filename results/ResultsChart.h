#pragma once
// What the Results page draws for one job: the operating ratio of each cost model by lane
// and product, and the target operating ratio its workbook prices to.
//
// By lane and product rather than by group: a job of a few hundred lines already falls into
// some ninety products-and-zone groups, too many bars to read, while lane (the destination
// class of the zone's service: Canada, United States, elsewhere) and product (packages,
// letters) give at most six, the split an analyst prices by.
#include <optional>
#include <string>
#include <vector>

#include "rating/ReferenceTables.h"
#include "results/ResultsListing.h"

namespace results {

struct ChartSeries {
    char model = 'H';
    std::vector<double> ratios;    // per category; 0 where the model has no volume there
};

struct JobChart {
    std::vector<std::string> categories;   // "CA PKG", "US LTR", "Intl PKG", "Other LTR"
    std::vector<ChartSeries> series;       // one per readable model, in the order H, M, F
    std::optional<double> target;          // the workbook's target operating ratio
    std::string note;                      // why something is missing, empty when nothing is
};

// The lane of a zone: the destination class of the first service whose zone range holds it
// (letter services for letters); "" when none does.
std::string LaneOfZone(const std::string& zone, bool letter, const std::vector<TServiceRec>& services);
// "CA" (Canada), "US" and "Intl" for the destination classes D, S and I; "Other" for zones that
// no service holds. Short, so that six fit under a small chart.
std::string LaneName(const std::string& destinationClass);

// The job's chart. The target comes from the job's first workbook that holds one, else from
// the template at templatePath.
JobChart ChartOfJob(const DeliveredJob& job, const std::vector<TServiceRec>& services,
                    const std::string& templatePath);

}  // namespace results
