// What a job's results say of how it was run, through `tsbids --once` with the real cost-model
// program: the lines the engine could not rate and those charged in the bid counted in the log
// and the job record (read back by Python's json module), `tsbids report`'s notes, a file that
// is not a bid delivering nothing, and two months of one base name listed apart.
#include <string>
#include <vector>

#include "tests/pipeline/SmallInstallation.h"
#include "util/CommaText.h"

using namespace pipelinetest;

namespace {

class JobRecord : public SmallInstallation {
protected:
    // The bid with each line n (counted after the header) changed by edit(n, fields).
    template <class Edit>
    static std::string edited(const std::string& bid, Edit&& edit) {
        std::string out;
        size_t start = 0;
        long n = -1;
        while (start < bid.size()) {
            size_t end = bid.find('\n', start);
            if (end == std::string::npos) end = bid.size();
            std::string line = bid.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (++n > 0) {
                std::vector<std::string> fields = SplitCommaText(line);
                edit(n, fields);
                line.clear();
                AppendCommaText(line, fields);
            }
            out += line + "\r\n";
            start = end + 1;
        }
        return out;
    }
    // A value of the record by a Python expression over it (r).
    std::string recordValue(const std::string& base, const std::string& expression) {
        return Output("/usr/bin/python3 -c \"import json,sys; r=json.load(open(sys.argv[1])); print(" + expression +
                      ")\" '" + home.path("output/" + base + ".job.json") + "'");
    }
    std::string report(const std::string& format) {
        return Output("cd '" + home.dir() + "' && " TSBIDS " --home '" + home.dir() + "' report " + format + " 2>&1");
    }
};

}  // namespace

// Every tenth line with an unknown service and no zone: those lines keep the zeros in the
// files and are counted, with their first line numbers, as not rated.
TEST_F(JobRecord, UnknownServiceLinesAreCountedAndNoted) {
    settings("");
    const std::string bid = edited(this->bid(200, 7), [](long n, std::vector<std::string>& f) {
        if (n % 10 == 0) {
            f[4] = "GRX";
            f[5] = "";
        }
    });
    ASSERT_EQ(runJob("ACME_1226_NHR.TXT", bid), 0) << logText();
    const std::string log = logText();
    EXPECT_NE(log.find("Closed: Groups: 0  Rated: 200  Total Lines: 200"), std::string::npos) << log;
    EXPECT_NE(log.find(" charged in the bid, 20 not rated (service GRX unknown: lines 11, 21, 31, 41, 51, ...)"),
              std::string::npos) << log;

    EXPECT_EQ(recordValue("ACME", "r['lines']['not_rated'], r['lines']['read'], r['options']['rated'], "
                                  "r['options']['cost_model'], r['month'], r['job_file']"),
              "20 200 True H 1226 ACME_1226_NHR.TXT\n");
    EXPECT_EQ(recordValue("ACME", "r['lines']['first_not_rated'][0], r['lines']['not_rated_by']"),
              "{'line': 11, 'why': 'service GRX unknown'} [{'lines': 20, 'why': 'service GRX unknown'}]\n");
    EXPECT_EQ(recordValue("ACME", "[m['model'] for m in r['models']], r['models'][0]['files'][0], "
                                  "r['delivered_at'].endswith('Z'), r['installation']['folder'] != ''"),
              "['H'] ACMEH.dbf True True\n");
    EXPECT_EQ(recordValue("ACME", "r['lines']['priced'] + r['lines']['charged_in_bid']"), "180\n");
    // The record's totals are the summary table's.
    const Figures summary = FiguresOf(home.path("output/ACMEH.dbf"));
    EXPECT_EQ(recordValue("ACME", "r['models'][0]['volume']"), std::to_string(static_cast<long>(summary.vol)) + "\n");

    const std::string json = report("--json");
    EXPECT_NE(json.find("20 of 200 lines not rated (service GRX unknown): their revenue is 0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"options\": \"grouping N, model H, rated\""), std::string::npos) << json;
}

// Charges that came with the bid are counted as such, not as priced by the engine.
TEST_F(JobRecord, ChargesInTheBidAreCounted) {
    settings("");
    const std::string bid = edited(this->bid(40, 8), [](long n, std::vector<std::string>& f) {
        if (n % 2 == 0) f[6] = "1.00";
    });
    ASSERT_EQ(runJob("ACME_1226_NHR.TXT", bid), 0) << logText();
    EXPECT_EQ(recordValue("ACME", "r['lines']['charged_in_bid'], r['lines']['priced'] + r['lines']['not_rated']"),
              "20 20\n");
    EXPECT_NE(logText().find("Rated: "), std::string::npos);
    EXPECT_NE(report("--json").find("20 of 40 lines charged in the bid"), std::string::npos);
}

// A file that is not a bid: no line can be a shipment, nothing is delivered and --once says so.
TEST_F(JobRecord, AFileOfJunkLinesDeliversNothing) {
    settings("");
    EXPECT_EQ(runJob("JUNK3_1226_NHN.TXT", "header\r\nthis is not a bid\r\nnor is this\r\n"), 256) << logText();
    const std::string log = logText();
    EXPECT_NE(log.find("no line of the bid is a shipment"), std::string::npos) << log;
    EXPECT_NE(log.find("2 line(s) cannot be a shipment and are not costed"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(home.path("output/JUNK3H.dbf")));
    EXPECT_FALSE(fs::exists(home.path("output/JUNK3.job.json")));
}

// A bid of January after December's of the same base name, with another model: December's H
// tables stay beside January's M ones, and the listing shows them as two jobs.
TEST_F(JobRecord, TwoMonthsOfOneBaseNameAreListedApart) {
    settings("");
    ASSERT_EQ(runJob("BASE_1226_NHR.TXT", bid(20, 9)), 0) << logText();
    ASSERT_EQ(runJob("BASE_0127_NMR.TXT", bid(15, 10)), 0) << logText();
    ASSERT_TRUE(fs::exists(home.path("output/BASEH.dbf")));
    const std::string json = report("--json");
    EXPECT_NE(json.find("\"earlier_job\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("from an earlier job"), std::string::npos) << json;
    EXPECT_EQ(Output("cd '" + home.dir() + "' && " TSBIDS " --home '" + home.dir() +
                     "' report --json | /usr/bin/python3 -c \"import json,sys; j=json.load(sys.stdin); "
                     "print(sorted((x['month'], [m['model'] for m in x['models']], x['earlier_job']) for x in j))\""),
              "[('0127', ['M'], False), ('1226', ['H'], True)]\n");
}
