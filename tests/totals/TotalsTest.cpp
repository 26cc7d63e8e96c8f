// One total everywhere: a generated bid of 100,000 lines (several hundred groups), consolidated
// by date and costed for every model, run through `tsbids --once` on an installation of
// tsbids-mkdata; the detail table, the summary table, the workbook (read by dbfread and xlrd through totals.py), the
// Results page's figures (results/ResultsListing) and `tsbids report --json` give each model's
// and each group's revenue and expense to the cent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "pipeline/SmallInstallation.h"
#include "results/ResultsListing.h"

namespace {

using pipelinetest::Output;

struct Totals {
    long volume = 0;
    double revenue = 0, expense = 0;
};
using Key = std::pair<std::string, std::string>;   // products and zone; ("ALL", "-") the model's
using Place = std::map<Key, Totals>;
// model letter -> place (detail, summary, workbook, results page, report) -> groups
using Figures = std::map<char, std::map<std::string, Place>>;

const Key kAll{"ALL", "-"};
const char* const kPlaces[] = {"summary", "workbook", "results page", "report"};

// Half a cent: two totals that differ by less give the same cents (but on a half cent).
constexpr double kCent = 0.005;

Figures ReadFiles(const std::string& output, const std::string& base, const std::string& reportJson) {
    std::istringstream in(Output("/usr/bin/python3 " TOTALS_PY " '" + output + "' " + base + " '" + reportJson + "'"));
    Figures figures;
    std::string model, place, products, zone;
    Totals t;
    while (in >> model >> place >> products >> zone >> t.volume >> t.revenue >> t.expense)
        figures[model.at(0)][place][{products, zone}] = t;
    return figures;
}

// What the Results page shows: the job's figures per model, and the groups of its summary tables.
void ReadResultsPage(const std::string& output, const std::string& base, Figures& figures) {
    std::string error;
    for (const results::DeliveredJob& job : results::ListDeliveredJobs(output, &error)) {
        if (job.name != base) continue;
        for (const results::ModelFigures& m : job.models) {
            ASSERT_TRUE(m.readable) << m.note;
            Place& page = figures[m.model]["results page"];
            page[kAll] = {m.volume, m.revenue, m.expense};
            const auto groups = results::ReadGroups(m.summaryPath, &error);
            ASSERT_TRUE(groups) << error;
            for (const results::GroupFigures& g : *groups)
                page[{g.products, g.zone.empty() ? "-" : g.zone}] = {g.volume, g.revenue, g.expense};
        }
    }
    EXPECT_EQ(error, "");
}

std::string Money(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Every third line that names a zone gets one of 150 zones from 400 on, which the service
// catalogue does not hold (a customer's own zones, a bid rated elsewhere): with the catalogue's
// groups the bid has several hundred, many of them in the workbook's "Other groups" row. The
// zone is the sixth column; the five before it hold no comma.
std::string SpreadZones(const std::string& bid) {
    std::istringstream in(bid);
    std::string out, line;
    long n = 0;
    while (std::getline(in, line)) {
        size_t start = 0;
        for (int commas = 0; commas < 5 && start != std::string::npos; ++commas) {
            start = line.find(',', start);
            if (start != std::string::npos) ++start;
        }
        const size_t end = start == std::string::npos ? start : line.find(',', start);
        if (n++ > 0 && end != std::string::npos && end > start && n % 3 == 0)
            line.replace(start, end - start, std::to_string(400 + (n / 3 * 7) % 150));
        out += line + "\n";
    }
    return out;
}

class TotalsTest : public pipelinetest::SmallInstallation {};

TEST_F(TotalsTest, DetailSummaryWorkbookResultsPageAndReportGiveOneTotal) {
    settings("");
    const std::string base = "TOTALS";
    ASSERT_EQ(runJob(base + "_1226_DAR.TXT", SpreadZones(bid(100000, 32))), 0) << logText();
    const std::string output = home.path("output/");
    const std::string report = home.path("report.json");
    ASSERT_EQ(std::system(("cd '" + home.dir() + "' && " TSBIDS " --home '" + home.dir() + "' report --json >'" +
                           report + "'")
                              .c_str()),
              0);
    Figures figures = ReadFiles(output, base, report);
    ReadResultsPage(output, base, figures);

    ASSERT_EQ(figures.size(), 3u) << "the three models, each with its files";
    for (auto& [model, places] : figures) {
        SCOPED_TRACE(std::string("model ") + model);
        const Place& detail = places["detail"];
        ASSERT_GT(detail.size(), 300u) << "several hundred groups";   // and the model's ALL
        // The five totals of the model, for the test's output.
        std::cout << model << "  revenue / expense:";
        for (const char* place : {"detail", "summary", "workbook", "results page", "report"}) {
            const Totals& t = places[place][kAll];
            std::cout << "  " << place << " " << Money(t.revenue) << " / " << Money(t.expense);
        }
        std::cout << "\n";

        for (const char* place : kPlaces) {
            SCOPED_TRACE(place);
            Place& there = places[place];
            ASSERT_TRUE(there.count(kAll)) << "no totals";
            int compared = 0;
            double farthest = 0;   // the largest difference of a group's expense, for the output
            for (const auto& [key, want] : detail) {
                if (!there.count(key)) continue;   // the report and the workbook's groups: below
                const Totals& got = there.at(key);
                if (key != kAll) farthest = std::max(farthest, std::fabs(got.expense - want.expense));
                EXPECT_EQ(got.volume, want.volume) << key.first << " " << key.second;
                // The report writes two decimals: its rounding is the half cent.
                const double cent = std::string(place) == "report" ? kCent + 1e-6 : kCent;
                EXPECT_NEAR(got.revenue, want.revenue, cent) << key.first << " " << key.second;
                EXPECT_NEAR(got.expense, want.expense, cent) << key.first << " " << key.second;
                ++compared;
            }
            std::cout << model << "  " << place << ": " << compared << " totals compared, groups' expense at most "
                      << farthest << " off\n";
            if (std::string(place) == "summary" || std::string(place) == "results page") {
                EXPECT_EQ(there.size(), detail.size()) << "every group, and no other";
            }
            if (std::string(place) == "workbook") {
                // The groups of the bid that the template has no row for are in one row.
                Totals rest;
                for (const auto& [key, t] : detail)
                    if (key != kAll && !there.count(key)) {
                        rest.volume += t.volume;
                        rest.revenue += t.revenue;
                        rest.expense += t.expense;
                    }
                ASSERT_TRUE(there.count({"OTHER", "-"}));
                const Totals& other = there.at({"OTHER", "-"});
                EXPECT_EQ(other.volume, rest.volume);
                EXPECT_NEAR(other.revenue, rest.revenue, kCent);
                EXPECT_NEAR(other.expense, rest.expense, kCent);
                // Template rows without a group of the bid hold zeros.
                for (const auto& [key, t] : there)
                    if (!detail.count(key) && key.first != "OTHER") {
                        EXPECT_EQ(t.volume, 0) << key.first << " " << key.second;
                        EXPECT_EQ(t.expense, 0) << key.first << " " << key.second;
                    }
                EXPECT_GT(compared, 100);
            }
        }
    }
}

}  // namespace
