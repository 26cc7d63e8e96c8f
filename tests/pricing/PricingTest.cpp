// The pricing core on a job delivered by the real pipeline (tsbids-mkbid, tsbids --once,
// vt2bidui), its figures recomputed by reprice.py from the detail tables with dbfread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "pricing/CompactFile.h"
#include "pricing/Pricer.h"
#include "pricing/Solve.h"

namespace fs = std::filesystem;
using namespace pricing;

namespace {

// g_home and g_output are set once by Environment::SetUp and then read by every test; g_output
// ends in a slash because the tests build paths by appending file names to it.
std::string g_home, g_output;

// Runs the command through the shell and returns its exit status, or -1 when it did not exit
// normally (for example when a signal killed it), so a test can compare the result with a plain
// status number.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns everything the command wrote to standard output. If popen fails, the result is empty, so
// a later find on it fails the check rather than crashing.
std::string outputOf(const std::string& command) {
    std::string text;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
        ::pclose(p);
    }
    return text;
}

// Builds one job for the whole suite before any test runs: it installs the demo data, makes two
// bids with fixed seeds so the figures repeat from run to run, and runs one pass of the pipeline
// over them.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/tsbids-pricing-XXXXXX";
        // Everything lives under this fresh root; TearDown removes the parent of g_home, which is
        // this directory.
        const std::string root = ::mkdtemp(tmpl);
        g_home = root + "/home";
        g_output = g_home + "/output/";
        ::setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
        ASSERT_EQ(shell(std::string("sh ") + INSTALL_SH + " " + MKDATA + " '" + g_home + "'"), 0);
        // The bid is written to a staging path and renamed into input afterwards; the input name
        // makes the later tests look the job up as ACME.
        ASSERT_EQ(shell(std::string(MKBID) + " --lines 400 --seed 7 --out '" + g_home + "/staged' >/dev/null"), 0);
        fs::rename(g_home + "/staged", g_home + "/input/ACME_1226_DAR.TXT");
        // A bid left unrated: its lines carry no charge.
        ASSERT_EQ(shell(std::string(MKBID) + " --lines 30 --seed 8 --out '" + g_home + "/staged' >/dev/null"), 0);
        fs::rename(g_home + "/staged", g_home + "/input/NORATE_1226_DHN.TXT");
        // --once must run the pipeline a single time and exit 0; the cd makes the temporary home
        // its working directory.
        ASSERT_EQ(shell("cd '" + g_home + "' && " TSBIDS " --once --home '" + g_home + "' >/dev/null 2>&1"), 0);
    }
    void TearDown() override {
        std::error_code ec;
        // The guard means a SetUp that failed before setting g_home removes nothing; errors from
        // the removal are dropped into ec.
        if (!g_home.empty()) fs::remove_all(fs::path(g_home).parent_path(), ec);
    }
};
// Registering through a namespace-scope initializer makes gtest run SetUp before the first test
// and TearDown after the last; gtest takes ownership of the Environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// reprice.py's figures of one model at a discount and minimum per piece.
std::map<std::string, double> recomputed(char model, double pct, double minimum) {
    // Runs reprice.py on the model's detail table ACME<model>I.dbf and reads its output as
    // whitespace-separated name and value pairs, so "net 1234.56 expense 987.65" becomes {net:
    // 1234.56, expense: 987.65}. A repeated name keeps its last value, and a name that is absent
    // makes the callers' at() throw; std::to_string passes 55.5 as "55.500000".
    std::istringstream in(outputOf("/usr/bin/python3 " REPRICE_PY " '" + g_output + "ACME" + model + "I.dbf' " +
                                   std::to_string(pct) + " " + std::to_string(minimum)));
    std::map<std::string, double> f;
    std::string name;
    double v;
    while (in >> name >> v) f[name] = v;
    return f;
}

// Loads the ACME job once, on first use, and hands every test the same object; by then the
// Environment has already produced the pipeline output. A failed load is recorded with its error
// text.
const PricingJob& job() {
    static std::optional<PricingJob> j = [] {
        std::string error;
        auto loaded = LoadPricingJob(g_output, "ACME", g_home + "/Data/TSServices", &error);
        EXPECT_TRUE(loaded) << error;
        return loaded;
    }();
    return *j;
}

// Builds an ACME scenario with one default discount for every cell. A minimum above zero adds a
// single per-piece minimum with an empty service name; a minimum of 0 adds none.
Scenario flat(double pct, double minimum = 0) {
    Scenario s;
    s.job = "ACME";
    s.defaultPct = pct;
    if (minimum > 0) s.minimums.push_back({"", minimum, 0});
    return s;
}

}  // namespace

// With no band limits and the job's own discounts, the re-evaluated net must equal both the net
// the job was priced at and reprice.py's net at 28 %, to half a cent.
TEST(Pricing, OwnDiscountsGiveTheJobsFiguresToTheCent) {
    ASSERT_EQ(job().models.size(), 3u);
    Pricer p(job(), {});
    const Evaluation e = p.evaluate(p.asPriced());
    for (const ModelResult& m : e.models) {
        const auto py = recomputed(m.model, 28, 0);   // the demo account's discount
        SCOPED_TRACE(m.model);
        EXPECT_NEAR(m.total.net, m.total.netAsPriced, 0.005);
        EXPECT_NEAR(m.total.net, py.at("net"), 0.005);
        // The profit is checked as net less expense, both taken from reprice.py.
        EXPECT_NEAR(m.total.profit(), py.at("net") - py.at("expense"), 0.005);
        EXPECT_GT(m.total.shipments, 0);
    }
}

// Each scenario against the independent recomputation; the expense never moves.
TEST(Pricing, ScenariosAgreeWithAnIndependentRecomputation) {
    // The cases span no discount through full discount, each with and without a per-piece minimum.
    struct Case {
        double pct, minimum;
    } cases[] = {{0, 0}, {30, 0}, {30, 9.0}, {55.5, 12.5}, {100, 0}, {100, 4.0}};
    Pricer p(job(), {});
    for (const Case& c : cases) {
        const Evaluation e = p.evaluate(p.resolve(flat(c.pct, c.minimum)));
        for (const ModelResult& m : e.models) {
            SCOPED_TRACE(std::string(1, m.model) + " at " + std::to_string(c.pct) + " % min " + std::to_string(c.minimum));
            const auto py = recomputed(m.model, c.pct, c.minimum);
            EXPECT_NEAR(m.total.net, py.at("net"), 0.005);
            EXPECT_NEAR(m.total.expense, py.at("expense"), 0.005);
            // Compared with the as-priced evaluation: discounts and minimums may move the net, but
            // the expense must stay the same to 1e-6.
            EXPECT_NEAR(m.total.expense, p.evaluate(p.asPriced()).model(m.model)->total.expense, 1e-6);
            // With neither a discount nor a minimum, nothing is taken off, so the net must equal
            // the gross.
            if (c.pct == 0 && c.minimum == 0) EXPECT_NEAR(m.total.net, m.total.gross, 0.005);
        }
    }
}

// Every line lands in exactly one cell, lane, product and service, so each breakdown plus the
// unrated lines must sum to the model's total, in net and in shipment count.
TEST(Pricing, CellsLanesProductsAndServicesAddUpToTheBid) {
    Scenario s = flat(20, 6);
    s.bandLimits = {2, 10};
    // The Pricer gets the scenario's band limits, so its cells are split by weight at 2 and at 10,
    // giving three bands.
    Pricer p(job(), s.bandLimits);
    const Evaluation e = p.evaluate(p.resolve(s));
    const ModelResult& m = e.models[0];
    Figures cells, lanes, products, services;
    for (const Figures& f : m.cells) cells.add(f);
    for (const Figures& f : m.lanes) lanes.add(f);
    for (const Figures& f : m.products) products.add(f);
    for (const Figures& f : m.services) services.add(f);
    for (const Figures* f : {&cells, &lanes, &products, &services}) {
        EXPECT_NEAR(f->net + m.unrated.net, m.total.net, 1e-6);
        EXPECT_EQ(f->shipments + m.unrated.shipments, m.total.shipments);
    }
    // lanes is indexed by the Lane enum cast to int, so its order follows the enum.
    EXPECT_GT(m.lanes[static_cast<int>(Lane::Domestic)].shipments, 0);
}

// A compact file written from the loaded job must price exactly like the job itself (exact
// equality, not nearness), and it is read back only while current.
TEST(Pricing, CompactFileLoadsTheSameJob) {
    std::string error;
    ASSERT_TRUE(WriteCompactFile(job(), g_output, &error)) << error;
    std::string note;
    auto compact = ReadCompactFileIfCurrent(g_output, "ACME", &note);
    ASSERT_TRUE(compact) << note;
    Pricer a(job(), {}), b(*compact, {});
    const Scenario s = flat(33, 7);
    EXPECT_EQ(a.evaluate(a.resolve(s)).models[2].total.net, b.evaluate(b.resolve(s)).models[2].total.net);
    // A file cut short is passed over, never half read.
    fs::resize_file(CompactFilePath(g_output, "ACME"), fs::file_size(CompactFilePath(g_output, "ACME")) - 3);
    EXPECT_FALSE(ReadCompactFileIfCurrent(g_output, "ACME", &note));
    EXPECT_NE(note.find("not a whole compact file"), std::string::npos);
    // Removed so the later tests start without the compact file.
    fs::remove(CompactFilePath(g_output, "ACME"));
}

// Solves reach the target on the exact re-pricing; the even offer is never less even than
// the uniform one within the same bounds.
TEST(Pricing, SolvesMeetTheTarget) {
    // Each case names the model to solve, its target operating ratio, a per-piece minimum for the
    // base scenario, and whether the target holds per lane.
    struct Case {
        char model;
        double target;
        double minimum;
        bool perLane;
    } cases[] = {{'H', 0.95, 0, false}, {'F', 0.98, 8, false}, {'M', 0.70, 0, false}, {'H', 0.97, 0, true}};
    Scenario bands = flat(0);
    bands.bandLimits = {3, 15};
    Pricer p(job(), bands.bandLimits);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.model) + " " + std::to_string(c.target));
        SolveRequest rq;
        rq.targets = {{c.model, c.target}};
        rq.perLane = c.perLane;
        // No discount chosen by any method may exceed 60 %.
        rq.limits.deepestPct = 60;
        const Scenario base = flat(0, c.minimum);
        const SolveOutcome uniform = SolveDiscounts(p, base, rq, SolveMethod::Uniform);
        const SolveOutcome even = SolveDiscounts(p, base, rq, SolveMethod::Even);
        ASSERT_TRUE(uniform.met) << uniform.message;
        ASSERT_TRUE(even.met) << even.message;
        // A per-lane solve aims each lane at the target, so the model total is not compared with
        // it.
        if (!c.perLane) {
            EXPECT_NEAR(uniform.evaluation.model(c.model)->total.opRatio(), c.target, 0.0005);
            EXPECT_NEAR(even.evaluation.model(c.model)->total.opRatio(), c.target, 0.0005);
        }
        // Scored by Spread, the even method's discounts must be no more spread out than the
        // uniform method's.
        EXPECT_LE(Spread(p, even.prices), Spread(p, uniform.prices) + 1e-3);   // a thousandth of a point
        // The Cell method is only required to produce an evaluation; whether it meets the target
        // is not checked.
        const SolveOutcome cell = SolveDiscounts(p, base, rq, SolveMethod::Cell);
        EXPECT_FALSE(cell.evaluation.models.empty());
    }
}

// With a 0.95 target on all three models, the even solve must leave every model at or below 0.95.
// The model needing most revenue decides, and the others land under their target.
TEST(Pricing, SeveralModelsBindByTheOneNeedingMostRevenue) {
    Pricer p(job(), {});
    SolveRequest rq;
    rq.targets = {{'H', 0.95}, {'F', 0.95}, {'M', 0.95}};
    const SolveOutcome even = SolveDiscounts(p, flat(0), rq, SolveMethod::Even);
    ASSERT_TRUE(even.met) << even.message;
    for (const ModelResult& m : even.evaluation.models) EXPECT_LE(m.total.opRatio(), 0.95 + 0.0005) << m.model;
}

// Each block asks for something the solver cannot reach, and the message must name the limit that
// binds, quoting ranges and targets with two decimals.
TEST(Pricing, InfeasibleTargetsNameWhatBinds) {
    Pricer p(job(), {});
    {
        SolveRequest rq;
        rq.targets = {{'F', 0.30}};   // below the cost of the tariff itself
        rq.limits.deepestPct = 40;
        const SolveOutcome o = SolveDiscounts(p, flat(0), rq, SolveMethod::Even);
        EXPECT_FALSE(o.met);
        EXPECT_NE(o.message.find("the bid costs"), std::string::npos) << o.message;
        EXPECT_NE(o.message.find("no discount within 0-40 % meets 0.30"), std::string::npos) << o.message;
    }
    {
        SolveRequest rq;
        rq.targets = {{'H', 0.95}};
        rq.limits.ceiling = 0.5;   // some cell costs more than half its tariff
        const SolveOutcome o = SolveDiscounts(p, flat(0), rq, SolveMethod::Even);
        EXPECT_FALSE(o.met);
        EXPECT_NE(o.message.find("meets the ceiling 0.50"), std::string::npos) << o.message;
    }
    {
        SolveRequest rq;
        rq.targets = {{'H', 0.95}};
        // Its low end of 30 lies above its high end of 20, so no discount fits, whatever the
        // target.
        rq.limits.bounds = {{"", std::nullopt, std::nullopt, 30, 20, 0}};
        const SolveOutcome o = SolveDiscounts(p, flat(0), rq, SolveMethod::Uniform);
        EXPECT_FALSE(o.met);
        EXPECT_NE(o.message.find("no discount lies within its bounds 30-20 %"), std::string::npos) << o.message;
    }
}

TEST(PriceCommand, AJobWithoutPerShipmentFiguresIsOneMessageAndStatusOne) {
    // A second home holds the output without the per-shipment tables (files named with I.dbf), so
    // pricing there must fail with a single line and status 1.
    const std::string copy = g_home + "/copy";
    fs::create_directories(copy + "/output");
    for (const auto& e : fs::directory_iterator(g_output))
        if (e.path().filename().string().find("I.dbf") == std::string::npos)
            fs::copy(e.path(), copy + "/output/" + e.path().filename().string());
    // The data is shared through a symlink rather than copied.
    fs::create_directory_symlink(g_home + "/Data", copy + "/Data");
    // A minimal TSBids.Ini, with CRLF line ends, that points OutputDir at the copy.
    std::ofstream(copy + "/TSBids.Ini") << "[Settings]\r\nOutputDir=" << copy << "/output\r\n";
    // The order 2>&1 >/dev/null sends standard error into the pipe and standard output away, so
    // err holds only standard error.
    const std::string err = outputOf(TSBIDS " --home '" + copy + "' price ACME 2>&1 >/dev/null");
    EXPECT_EQ(shell(TSBIDS " --home '" + copy + "' price ACME >/dev/null 2>&1"), 1);
    EXPECT_NE(err.find("no per-shipment figures for ACME"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The rest runs against the real home. A discount over 100 is a usage error (2); two scenarios
    // are saved and then compared by name; a name containing ../ is refused with 2.
    EXPECT_EQ(shell(TSBIDS " --home '" + g_home + "' price ACME --discount 120 >/dev/null 2>&1"), 2);
    EXPECT_EQ(shell(TSBIDS " --home '" + g_home + "' price ACME --target 0.9 --save 'first offer' >/dev/null 2>&1"), 0);
    EXPECT_EQ(shell(TSBIDS " --home '" + g_home + "' price ACME --discount 25 --save second >/dev/null 2>&1"), 0);
    const std::string compared = outputOf(TSBIDS " --home '" + g_home + "' price ACME --compare 'first offer' second");
    EXPECT_NE(compared.find("second"), std::string::npos) << compared;
    EXPECT_EQ(shell(TSBIDS " --home '" + g_home + "' price ACME --save ../escape >/dev/null 2>&1"), 2);
}

// The even offer keeps its couplings: a limit on the change from today's discounts, discounts
// that never fall as the weight rises, and a ceiling on every cell's operating ratio.
TEST(Pricing, EvenOfferKeepsBandsChangeLimitAndCeiling) {
    const std::vector<double> bands = {3, 15};
    Pricer p(job(), bands);
    // The job's own per-cell discounts, which the change limit is measured from.
    const Prices today = p.asPriced();
    // The ceiling just above the worst cell at the least discount the change limit allows.
    const Evaluation atLeast = p.evaluate(p.resolve(flat(20)));
    // Only cells with gross count toward the worst operating ratio; empty cells are skipped.
    double worst = 0;
    for (const Figures& f : atLeast.model('H')->cells)
        if (f.gross > 0) worst = std::max(worst, f.opRatio());
    SolveRequest rq;
    rq.targets = {{'H', 0.96}};
    rq.limits.maxChangePts = 8;
    rq.limits.monotoneBands = true;
    rq.limits.ceiling = worst + 0.002;
    const SolveOutcome o = SolveDiscounts(p, flat(0), rq, SolveMethod::Even);
    ASSERT_TRUE(o.met) << o.message;
    EXPECT_NEAR(o.evaluation.model('H')->total.opRatio(), 0.96, 0.0005);
    const auto& cells = p.cells();
    // Every cell with gross must lie within 8 points of today's discount and under the ceiling,
    // each with a small slack for rounding.
    for (size_t c = 0; c < cells.size(); ++c) {
        const Figures& f = o.evaluation.model('H')->cells[c];
        if (f.gross <= 0) continue;
        SCOPED_TRACE(cells[c].name(bands));
        EXPECT_GE(o.prices.cellPct[c], today.cellPct[c] - 8 - 1e-6);
        EXPECT_LE(o.prices.cellPct[c], today.cellPct[c] + 8 + 1e-6);
        EXPECT_LE(f.opRatio(), *rq.limits.ceiling + 0.0005);
        // Relies on the cells of one service and lane being adjacent and in ascending weight. Each
        // cell is compared only with the first later cell that has gross, which must not carry a
        // smaller discount.
        for (size_t d = c + 1; d < cells.size() && cells[d].service == cells[c].service && cells[d].lane == cells[c].lane; ++d)
            if (o.evaluation.model('H')->cells[d].gross > 0) {
                EXPECT_GE(o.prices.cellPct[d], o.prices.cellPct[c] - 1e-6) << cells[d].name(bands);
                break;
            }
    }
}

// Bounds each cell can meet alone but that rising discounts by weight cannot: the elastic
// phase says which constraint gives way and by how much.
TEST(Pricing, CouplingsThatCannotHoldAreNamedByTheElasticPhase) {
    Pricer p(job(), {3, 15});
    SolveRequest rq;
    rq.targets = {{'H', 0.95}};
    rq.limits.monotoneBands = true;
    rq.limits.bounds = {{"", std::nullopt, 0, 30, 60, 0}, {"", std::nullopt, 2, 0, 10, 0}};
    const SolveOutcome o = SolveDiscounts(p, flat(0), rq, SolveMethod::Even);
    EXPECT_FALSE(o.met);
    EXPECT_NE(o.message.find("the constraints cannot all hold: "), std::string::npos) << o.message;
    // The pair named is the coupling that gives way, written as service, lane and band, such as
    // 3-15 and 15+.
    EXPECT_NE(o.message.find("rising discounts by weight in Ground Domestic domestic 3-15 and Ground Domestic domestic 15+"),
              std::string::npos)
        << o.message;
    EXPECT_NE(o.message.find("gives way by"), std::string::npos) << o.message;
}

// Lines without a charge are counted and named, never priced as free, and cannot be solved.
TEST(Pricing, LinesWithoutAChargeAreNotRepriced) {
    std::string error;
    // NORATE is the 30-line bid that SetUp left unrated.
    auto unrated = LoadPricingJob(g_output, "NORATE", g_home + "/Data/TSServices", &error);
    ASSERT_TRUE(unrated) << error;
    Pricer p(*unrated, {});
    const Evaluation e = p.evaluate(p.resolve(flat(30, 5)));
    for (const ModelResult& m : e.models) {
        // All 30 lines of each model are unrated, so even at 30 % with a minimum of 5 the net
        // stays exactly the as-priced net.
        EXPECT_EQ(m.unrated.shipments, 30) << m.model;
        EXPECT_EQ(m.total.net, m.total.netAsPriced);
        ASSERT_FALSE(m.unratedLines.empty());
        // Rows are numbered from 1.
        EXPECT_EQ(m.unratedLines[0].row, 1u);
    }
    SolveRequest rq;
    rq.targets = {{e.models[0].model, 0.9}};
    // A solve on a model with no charged shipments fails, and its message says so.
    EXPECT_NE(SolveDiscounts(p, flat(0), rq, SolveMethod::Even).message.find("no shipments with a charge"),
              std::string::npos);
    const std::string shown = outputOf(TSBIDS " --home '" + g_home + "' price NORATE --discount 30");
    // The command prints the count of lines without a charge and the first such row.
    EXPECT_NE(shown.find("30 lines without a charge (not rated; not re-priced): row 1 ("), std::string::npos) << shown;
}

// The command's exit statuses and messages, as tsbids report's: 2 for a wrong command, 1 for
// what cannot be priced or met, 0 otherwise.
TEST(PriceCommand, StatusesAndMessages) {
    const std::string dir = g_home + "/scenarios/";
    fs::create_directories(dir);
    std::ofstream(dir + "bad.json") << "{\"format\": \"tsbids-scenario-1\",\n \"default_discount_pct\": 120}\n";
    std::ofstream(dir + "warn.json") << "{\"format\": \"tsbids-scenario-1\",\n \"discounts\": [\n"
                                        "  {\"service\": \"Moon Express\", \"discount_pct\": 5}]}\n";
    struct Case {
        std::string args;
        int status;
        std::string said;   // in standard error, or in standard output when status is 0
    } cases[] = {
        {"", 2, "name the job"},
        {"ACME --discount 120", 2, "--discount 120 is outside 0-100 %"},
        {"ACME --min-charge -1", 2, "--min-charge -1 is negative"},
        {"ACME --model X", 2, "--model takes H, M or F"},
        {"ACME --per-lane", 2, "--per-lane goes with --target"},
        {"ACME --csv --json", 2, "give one of --csv and --json"},
        {"ACME --compare ../x", 2, "is not a scenario name"},
        {"ACME --bogus", 2, "unknown option --bogus"},
        {"NOSUCH", 1, "no results for NOSUCH"},
        {"ACME --scenario '" + dir + "bad.json'", 1, "line 2, key \"default_discount_pct\": 120.00 % is outside 0-100 %"},
        {"ACME --scenario '" + dir + "missing.json'", 1, "cannot open"},
        {"ACME --scenario '" + dir + "warn.json'", 0, "H      bid"},
        {"ACME --target 0.2", 1, "no discount within 0-100 % meets 0.20"},
        {"ACME --target 0.95 --solve uniform --model M", 0, "Solve: target met"},
        {"ACME --target 0.95 --per-lane", 0, "Solve: target met"},
    };
    // Each command runs three times: once to capture standard error, once for standard output, and
    // once for the status. For status 0 the expected text is looked for in standard output,
    // otherwise in standard error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command = TSBIDS " --home '" + g_home + "' price " + c.args;
        const std::string err = outputOf(command + " 2>&1 >/dev/null");
        const std::string out = outputOf(command + " 2>/dev/null");
        EXPECT_EQ(shell(command + " >/dev/null 2>&1"), c.status);
        EXPECT_NE((c.status == 0 ? out : err).find(c.said), std::string::npos) << err << out;
    }
    // The warning for warn.json goes to standard error even though that run succeeds.
    EXPECT_NE(outputOf(TSBIDS " --home '" + g_home + "' price ACME --scenario '" + dir + "warn.json' 2>&1 >/dev/null")
                  .find("warning: line 3: service \"Moon Express\" is not in job ACME"),
              std::string::npos);
}

// --json reads with Python's json module and its bid figures are reprice.py's.
TEST(PriceCommand, JsonAgreesWithTheRecomputation) {
    const std::string json = g_home + "/price.json";
    ASSERT_EQ(shell(TSBIDS " --home '" + g_home + "' price ACME --discount 31 --min-charge 8.5 --json > '" + json + "'"), 0);
    // For each model in the JSON, Python prints its letter and the net of its first row of kind
    // "bid".
    std::istringstream in(outputOf("/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                                   "[print(m['model'], [r for r in m['rows'] if r['kind']=='bid'][0]['net']) "
                                   "for m in d['models']]\" '" + json + "'"));
    char model;
    double net;
    int models = 0;
    // Each letter and net pair must match reprice.py at 31 % with a minimum of 8.5, and exactly
    // three models must appear.
    while (in >> model >> net) {
        ++models;
        EXPECT_NEAR(net, recomputed(model, 31, 8.5).at("net"), 0.005) << model;
    }
    EXPECT_EQ(models, 3);
}
