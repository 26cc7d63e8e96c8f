/*
 * Implements the price command. It parses the arguments, finds the delivered job in the
 * installation's output folder by name regardless of case, and loads its per-shipment figures. It
 * then either prints saved scenarios side by side, or re-prices the job under its own discounts, a
 * scenario file or one discount. It can also solve the discounts to a target operating ratio and
 * save the result as a scenario. Output is an aligned table, CSV with CRLF line ends or JSON, and
 * it ends with a check that the write succeeded. A wrong command returns 2; a failure to load,
 * check, solve or save returns 1.
 */
#include "commands/PriceCommand.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "commands/CommandOutput.h"
#include "commands/ReportCommand.h"
#include "pricing/Pricer.h"
#include "pricing/ScenarioFile.h"
#include "pricing/Solve.h"
#include "core/Session.h"
#include "results/ResultsListing.h"
#include "util/CommaText.h"
#include "util/TextUtil.h"

// Printed on out by --help with status 0, and on err after each usage error.
const char* const kPriceUsage =
    "Usage: tsbids [--home DIR] price JOB [--model H|M|F] [--scenario FILE | --discount PCT]\n"
    "                 [--min-charge AMOUNT] [--target OR [--per-lane]] [--solve uniform|cell|even]\n"
    "                 [--save NAME] [--csv | --json]\n"
    "       tsbids [--home DIR] price JOB --compare NAME NAME...\n"
    "  a delivered job re-priced shipment by shipment (the job's own discounts when no scenario\n"
    "  or discount is given): per model, the bid, lanes, products, services and cells\n"
    "  --target OR      solve the discounts to the operating ratio (the binding model of those shown)\n"
    "  --solve          uniform: one discount; cell: each cell at the target; even (default):\n"
    "                   the deepest offer spread as evenly as the bounds allow\n"
    "  --save NAME      save the scenario beside the job's results under NAME\n"
    "  --compare        saved scenarios side by side\n"
    "  status 1 when the job has no per-shipment figures, a scenario is wrong or a target is\n"
    "  not met; 2 for a wrong command\n";

namespace {

using namespace pricing;
using nlohmann::json;

// Filled from the arguments before any file is read; an optional stays empty when its option is
// not given, and the checks after the parse and the pricing steps test for that.
struct Options {
    std::string job, scenarioFile, saveName;
    std::optional<char> model;
    std::optional<double> discount, minCharge, target;
    bool perLane = false, csv = false, json = false;
    std::optional<SolveMethod> solve;
    std::vector<std::string> compare;
};

// Accepts only a whole string that is a finite number: "12.5" gives 12.5, but "12.5%", a value out
// of range (errno set), "inf" and "nan" are refused.
bool number(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return *end == '\0' && errno == 0 && std::isfinite(v);
}

// The figures of one line of output.
struct Row {
    std::string kind, name;
    Figures f;
};

// A model's rows in a fixed order: the whole bid, then each lane, product, service and cell with
// at least one shipment, then the unrated lines if there are any. Product index 0 is shown as PKG
// and index 1 as LTR.
std::vector<Row> rowsOf(const Pricer& p, const ModelResult& m) {
    std::vector<Row> rows;
    rows.push_back({"bid", "all", m.total});
    for (int l = 0; l < kLanes; ++l)
        if (m.lanes[l].shipments) rows.push_back({"lane", LaneName(static_cast<Lane>(l)), m.lanes[l]});
    if (m.products[0].shipments) rows.push_back({"product", "PKG", m.products[0]});
    if (m.products[1].shipments) rows.push_back({"product", "LTR", m.products[1]});
    for (size_t s = 0; s < p.services().size(); ++s)
        if (m.services[s].shipments) rows.push_back({"service", p.services()[s], m.services[s]});
    for (size_t c = 0; c < p.cells().size(); ++c)
        if (m.cells[c].shipments) rows.push_back({"cell", p.cells()[c].name(p.bandLimits()), m.cells[c]});
    if (m.unrated.shipments) rows.push_back({"unrated", "not re-priced", m.unrated});
    return rows;
}

// The three change columns are the re-priced figure minus the figure as the job priced it, for
// net, profit and operating ratio.
std::vector<std::string> cellsOf(char model, const Row& r) {
    const Figures& f = r.f;
    return {std::string(1, model), r.kind, r.name, std::to_string(f.shipments), std::to_string(f.pieces),
            Fixed(f.gross, 2), Fixed(f.net, 2), Fixed(f.expense, 2), Fixed(f.profit(), 2), Fixed(f.opRatio(), 4),
            Fixed(f.discountPct(), 2), Fixed(f.net - f.netAsPriced, 2), Fixed(f.profit() - f.profitAsPriced(), 2),
            Fixed(f.opRatio() - f.opRatioAsPriced(), 4)};
}

// Heads the text table only; CSV writes its own lower-case header, and JSON names each field.
const std::vector<std::string> kHead = {"Model", "Kind", "Name", "Shipments", "Pieces", "Gross", "Net", "Expense",
                                        "Profit", "Op ratio", "Disc %", "Net chg", "Profit chg", "OR chg"};

// Pads each column to its widest cell, with two blanks between columns. The first leftColumns
// columns are left-justified and the rest right-justified; for example, a Net column holding
// "12.50" and "3.00" shows " 3.00". Rows may differ in length, and trailing blanks are cut.
std::string aligned(const std::vector<std::vector<std::string>>& rows, size_t leftColumns) {
    std::vector<size_t> width;
    for (const auto& r : rows) {
        width.resize(std::max(width.size(), r.size()), 0);
        for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
    }
    std::string out;
    for (const auto& r : rows) {
        std::string line;
        for (size_t i = 0; i < r.size(); ++i) {
            if (i) line += "  ";
            const std::string pad(width[i] - r[i].size(), ' ');
            line += i < leftColumns ? r[i] + pad : pad + r[i];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// Each amount is rounded through Fixed to 2 decimals (4 for ratios) and read back with stod, so
// the JSON carries the same rounded numbers as the table; net_vs_tariff is net minus gross.
json figuresJson(const Figures& f) {
    return {{"shipments", f.shipments}, {"pieces", f.pieces},
            {"gross", std::stod(Fixed(f.gross, 2))}, {"net", std::stod(Fixed(f.net, 2))},
            {"expense", std::stod(Fixed(f.expense, 2))}, {"profit", std::stod(Fixed(f.profit(), 2))},
            {"op_ratio", std::stod(Fixed(f.opRatio(), 4))}, {"discount_pct", std::stod(Fixed(f.discountPct(), 2))},
            {"net_as_priced", std::stod(Fixed(f.netAsPriced, 2))},
            {"profit_as_priced", std::stod(Fixed(f.profitAsPriced(), 2))},
            {"op_ratio_as_priced", std::stod(Fixed(f.opRatioAsPriced(), 4))},
            {"net_vs_tariff", std::stod(Fixed(f.net - f.gross, 2))}};
}

// Builds the whole output as one string, keeping only the --model model when one was given;
// message is the solve's outcome and is shown only when it is not empty.
std::string report(const Pricer& p, const Evaluation& e, const Options& o, const std::string& message) {
    if (o.json) {
        json doc = {{"job", p.job().name}, {"month", p.job().month}, {"models", json::array()}};
        if (!message.empty()) doc["solve"] = message;
        for (const ModelResult& m : e.models) {
            if (o.model && *o.model != m.model) continue;
            json jm = {{"model", std::string(1, m.model)}, {"rows", json::array()}};
            for (const Row& r : rowsOf(p, m)) {
                json jr = figuresJson(r.f);
                jr["kind"] = r.kind;
                jr["name"] = r.name;
                jm["rows"].push_back(jr);
            }
            json un = json::array();
            for (const UnratedLine& u : m.unratedLines) un.push_back({{"row", u.row}, {"where", u.where}});
            jm["unrated_lines"] = un;
            doc["models"].push_back(jm);
        }
        // Indents by one blank; bytes that are not valid UTF-8 are replaced, so dump does not
        // throw on them.
        return doc.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
    }
    std::vector<std::vector<std::string>> rows;
    if (!o.csv) rows.push_back(kHead);
    std::string notes;
    for (const ModelResult& m : e.models) {
        if (o.model && *o.model != m.model) continue;
        for (const Row& r : rowsOf(p, m)) rows.push_back(cellsOf(m.model, r));
        // The unrated lines are listed after the table in the text form only; CSV and JSON show
        // them as the unrated row, and JSON also as unrated_lines.
        if (m.unrated.shipments && !o.csv) {
            notes += std::string("Model ") + m.model + ": " + std::to_string(m.unrated.shipments) +
                     " lines without a charge (not rated; not re-priced):";
            for (const UnratedLine& u : m.unratedLines) notes += " row " + std::to_string(u.row) + " (" + u.where + ")";
            // unratedLines can hold fewer entries than the unrated shipment count; the "..." marks
            // that the rest were left out.
            if (m.unratedLines.size() < static_cast<size_t>(m.unrated.shipments)) notes += " ...";
            notes += "\n";
        }
    }
    // kHead was left out of rows for CSV, so this lower-case header is the only heading; every
    // line ends in CRLF.
    if (o.csv) {
        std::string out = "model,kind,name,shipments,pieces,gross,net,expense,profit,op_ratio,discount_pct,"
                          "net_change,profit_change,op_ratio_change\r\n";
        for (const auto& r : rows) {
            AppendCommaText(out, r);
            out += "\r\n";
        }
        return out;
    }
    return "Job " + p.job().name + (p.job().month.empty() ? "" : " (" + p.job().month + ")") + "\n" +
           aligned(rows, 3) + notes + (message.empty() ? "" : "Solve: " + message + "\n");
}

// The solved or given prices as a scenario: one entry per service and lane with shipments.
Scenario scenarioOf(const Pricer& p, const Prices& prices, const Scenario& base) {
    Scenario s = base;
    // Only the cell entries are rebuilt from prices; every other part of the base scenario is kept
    // as it is.
    s.cells.clear();
    for (size_t c = 0; c < p.cells().size(); ++c) {
        const Cell& cell = p.cells()[c];
        // Each service and lane starts an entry at its band-0 cell, and band b's percentage is
        // read at c + b. The code therefore takes a service and lane's bands to follow one another
        // in order. Two band limits give three percentages, each rounded to six decimals.
        if (cell.band != 0) continue;
        CellDiscounts cd{cell.service, cell.lane, {}, 0};
        for (size_t b = 0; b < p.bandLimits().size() + 1; ++b)
            cd.pct.push_back(std::round(prices.cellPct[c + b] * 1e6) / 1e6);
        s.cells.push_back(std::move(cd));
    }
    return s;
}

int written(std::ostream& out, std::ostream& err, int status) {
    return WrittenOrFailed(out, err, "tsbids price: the output", status);
}

int usage(std::ostream& err, const std::string& why) {
    err << "tsbids price: " << why << "\n" << kPriceUsage;
    return 2;
}

}  // namespace

// Every option is checked before any file is read, so a wrong command returns 2 whatever the job.
// Then the job is looked up; --compare is answered and returns; otherwise one scenario is built,
// priced or solved, saved if asked, and reported.
int RunPriceCommand(const std::string& exeDir, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i past it; false when the option
        // is the last argument, which each caller turns into a usage error.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        double d = 0;
        // Stops the parse where it stands, so arguments after --help are not checked.
        if (a == "--help" || a == "-h") {
            out << kPriceUsage;
            return written(out, err, 0);
        } else if (a == "--model") {
            if (!value(v) || v.size() != 1 || std::string("HMF").find(v[0]) == std::string::npos)
                return usage(err, "--model takes H, M or F");
            o.model = v[0];
        } else if (a == "--scenario") {
            if (!value(o.scenarioFile)) return usage(err, "--scenario needs a file");
        } else if (a == "--discount") {
            if (!value(v) || !number(v, d)) return usage(err, "--discount needs a percentage");
            if (d < 0 || d > 100) return usage(err, "--discount " + v + " is outside 0-100 %");
            o.discount = d;
        } else if (a == "--min-charge") {
            if (!value(v) || !number(v, d)) return usage(err, "--min-charge needs an amount");
            if (d < 0) return usage(err, "--min-charge " + v + " is negative");
            o.minCharge = d;
        } else if (a == "--target") {
            if (!value(v) || !number(v, d) || d <= 0) return usage(err, "--target needs an operating ratio above 0");
            o.target = d;
        } else if (a == "--per-lane") {
            o.perLane = true;
        } else if (a == "--solve") {
            if (!value(v)) return usage(err, "--solve needs uniform, cell or even");
            if (v == "uniform") o.solve = SolveMethod::Uniform;
            else if (v == "cell") o.solve = SolveMethod::Cell;
            else if (v == "even") o.solve = SolveMethod::Even;
            else return usage(err, "--solve takes uniform, cell or even");
        } else if (a == "--save") {
            if (!value(o.saveName)) return usage(err, "--save needs a name");
            if (!ValidScenarioName(o.saveName))
                return usage(err, "\"" + o.saveName + "\" is not a scenario name (letters, digits, blanks, - _ . up to 64)");
        } else if (a == "--csv" || a == "--json") {
            // Refuses --csv together with --json, and also either one given twice.
            if (o.csv || o.json) return usage(err, "give one of --csv and --json");
            (a == "--csv" ? o.csv : o.json) = true;
        } else if (a == "--compare") {
            // Takes every following argument up to the end or the first one beginning with '-', so
            // a job name written after --compare is read as a scenario name; each name is checked
            // as it is taken.
            while (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) {
                o.compare.push_back(args[++i]);
                if (!ValidScenarioName(o.compare.back()))
                    return usage(err, "\"" + o.compare.back() + "\" is not a scenario name");
            }
            if (o.compare.empty()) return usage(err, "--compare needs saved scenario names");
        } else if (!a.empty() && a[0] == '-') {
            return usage(err, "unknown option " + a);
        } else if (o.job.empty()) {
            o.job = a;
        } else {
            return usage(err, "one job at a time (" + o.job + ", " + a + ")");
        }
    }
    // These combinations are checked only after the loop, so options may come in any order.
    if (o.job.empty()) return usage(err, "name the job");
    if (!o.scenarioFile.empty() && o.discount) return usage(err, "give one of --scenario and --discount");
    if (o.perLane && !o.target) return usage(err, "--per-lane goes with --target");
    if (o.solve && !o.target) return usage(err, "--solve goes with --target");
    if (!o.compare.empty() && (o.target || o.discount || !o.scenarioFile.empty() || !o.saveName.empty()))
        return usage(err, "--compare takes saved scenarios only");

    const std::string outputDir = core::InstalledOutputDir(exeDir);
    std::string listError;
    // The listing error is only shown when the job is not found. The job is then loaded under its
    // name as listed, not as typed.
    const std::vector<results::DeliveredJob> jobs = results::ListDeliveredJobs(outputDir, &listError);
    auto it = std::find_if(jobs.begin(), jobs.end(),
                           [&](const results::DeliveredJob& j) { return UpperAscii(j.name) == UpperAscii(o.job); });
    if (it == jobs.end()) {
        err << "tsbids price: no results for " << o.job << " in " << outputDir
            << (listError.empty() ? "" : " (" + listError + ")") << "\n";
        return 1;
    }
    std::string error;
    std::optional<PricingJob> job = LoadPricingJob(outputDir, it->name, exeDir + "/Data/TSServices", &error);
    if (!job) {
        err << "tsbids price: " << error << "\n";
        return 1;
    }
    // A note from loading is shown but does not stop the command.
    if (!job->note.empty()) err << "tsbids price: " << job->note << "\n";
    if (o.model && !job->model(*o.model)) {
        err << "tsbids price: job " << job->name << " has no results of model " << *o.model << "\n";
        return 1;
    }

    // Each saved scenario is read from beside the job's results and priced under its own band
    // limits, and cell rows are left out. The first scenario's rows are the base for the
    // difference columns, so its own differences come out as zero.
    if (!o.compare.empty()) {
        std::vector<std::vector<std::string>> rows = {{"Scenario", "Model", "Kind", "Name", "Net", "Profit", "Op ratio",
                                                       "Disc %", "Net diff", "Profit diff", "OR diff"}};
        std::vector<std::vector<Row>> first;
        for (size_t k = 0; k < o.compare.size(); ++k) {
            std::vector<std::string> errors;
            std::optional<Scenario> s = ReadScenarioFile(ScenarioPath(outputDir, job->name, o.compare[k]), &errors);
            if (!s) {
                for (const std::string& e : errors) err << "tsbids price: " << o.compare[k] << ": " << e << "\n";
                return 1;
            }
            Pricer p(*job, s->bandLimits);
            const Evaluation e = p.evaluate(p.resolve(*s));
            size_t mi = 0;
            for (const ModelResult& m : e.models) {
                if (o.model && *o.model != m.model) continue;
                std::vector<Row> rs;
                for (const Row& r : rowsOf(p, m))
                    if (r.kind != "cell") rs.push_back(r);
                if (k == 0) first.push_back(rs);
                for (const Row& r : rs) {
                    const Row* base = nullptr;
                    // mi pairs models by their place among those shown, so the scenarios are
                    // compared model by model in the order their evaluations list them; a row with
                    // no match of the same kind and name in the base gets empty difference cells.
                    if (mi < first.size())
                        for (const Row& b : first[mi])
                            if (b.kind == r.kind && b.name == r.name) base = &b;
                    auto diff = [&](double v, double bv, int dec) { return base ? Fixed(v - bv, dec) : std::string(); };
                    rows.push_back({o.compare[k], std::string(1, m.model), r.kind, r.name, Fixed(r.f.net, 2),
                                    Fixed(r.f.profit(), 2), Fixed(r.f.opRatio(), 4), Fixed(r.f.discountPct(), 2),
                                    diff(r.f.net, base ? base->f.net : 0, 2),
                                    diff(r.f.profit(), base ? base->f.profit() : 0, 2),
                                    diff(r.f.opRatio(), base ? base->f.opRatio() : 0, 4)});
                }
                ++mi;
            }
        }
        // In this CSV the heading row of rows is written too, as the first line.
        if (o.csv) {
            std::string text;
            for (const auto& r : rows) {
                AppendCommaText(text, r);
                text += "\r\n";
            }
            out << text;
        } else {
            out << aligned(rows, 4);
        }
        return written(out, err, 0);
    }

    // Without --scenario the scenario holds only the job name. A scenario file replaces it whole,
    // and a different job name in it only warns before this job's name is put in.
    Scenario scenario;
    scenario.job = job->name;
    if (!o.scenarioFile.empty()) {
        std::vector<std::string> errors;
        std::optional<Scenario> s = ReadScenarioFile(o.scenarioFile, &errors);
        if (!s) {
            for (const std::string& e : errors) err << "tsbids price: " << o.scenarioFile << ": " << e << "\n";
            return 1;
        }
        scenario = *s;
        if (!scenario.job.empty() && UpperAscii(scenario.job) != UpperAscii(job->name))
            err << "tsbids price: warning: " << o.scenarioFile << " was made for job " << scenario.job << ", not "
                << job->name << "\n";
        scenario.job = job->name;
    }
    // With neither --scenario nor --discount, the job is priced at its own discounts: the cell
    // percentages are taken from asPriced, and the rest of the resolved prices, such as a
    // --min-charge, is kept.
    const bool ownDiscounts = o.scenarioFile.empty() && !o.discount;
    if (o.discount) scenario.defaultPct = *o.discount;
    // --min-charge replaces the minimum that names no service with the amount given; minimums of
    // named services stay.
    if (o.minCharge) {
        scenario.minimums.erase(std::remove_if(scenario.minimums.begin(), scenario.minimums.end(),
                                               [](const MinimumCharge& m) { return m.service.empty(); }),
                                scenario.minimums.end());
        scenario.minimums.push_back({"", *o.minCharge, 0});
    }
    // Warnings are printed, but only errors stop the command with status 1; the check is made
    // against the loaded job.
    const Check check = CheckScenario(scenario, &*job);
    for (const std::string& w : check.warnings) err << "tsbids price: warning: " << w << "\n";
    if (!check.ok()) {
        for (const std::string& e : check.errors) err << "tsbids price: " << e << "\n";
        return 1;
    }
    Pricer pricer(*job, scenario.bandLimits);
    Prices prices = pricer.resolve(scenario);
    if (ownDiscounts) {
        const Prices own = pricer.asPriced();
        prices.cellPct = own.cellPct;
    }
    int status = 0;
    std::string message;
    Evaluation evaluation;
    // Sets one target per model of the job, or only for the --model model, and the method defaults
    // to even. The solved prices and evaluation replace the resolved ones. A target that is not
    // met still saves and prints the report, but ends with status 1.
    if (o.target) {
        SolveRequest rq;
        for (const ModelRows& m : job->models)
            if (!o.model || *o.model == m.model) rq.targets.push_back({m.model, *o.target});
        rq.perLane = o.perLane;
        rq.limits = scenario.limits;
        SolveOutcome so = SolveDiscounts(pricer, scenario, rq, o.solve.value_or(SolveMethod::Even));
        prices = so.prices;
        evaluation = std::move(so.evaluation);
        message = (so.met ? "target met" : "target not met") + std::string(so.message.empty() ? "" : ": ") + so.message;
        if (!so.met) {
            err << "tsbids price: " << message << "\n";
            status = 1;
        }
    } else {
        evaluation = pricer.evaluate(prices);
    }
    // Saves the solved prices when --target was given, otherwise the resolved or own ones. An
    // analyst already in the scenario is kept; otherwise the real user's login name is used. A
    // failed save sets status 1, but the report is still printed.
    if (!o.saveName.empty()) {
        Scenario saved = scenarioOf(pricer, prices, scenario);
        saved.name = o.saveName;
        if (saved.analyst.empty())
            if (const passwd* pw = ::getpwuid(::getuid())) saved.analyst = pw->pw_name;   // who saved it
        if (!SaveScenario(saved, outputDir, &error)) {
            err << "tsbids price: " << error << "\n";
            status = 1;
        }
    }
    // The report is written last; written() flushes it and turns a failed write into status 1.
    out << report(pricer, evaluation, o, message);
    return written(out, err, status);
}
