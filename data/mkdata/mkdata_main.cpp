// tsbids-mkdata DIR: lays out in DIR an installation for tsbids --home DIR.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "data/mkdata/InstallTables.h"
#include "data/mkdata/SourceData.h"
#include "data/mkdata/WorkbookTemplate.h"
#ifdef TSBIDS_HAVE_RATOR
#include "engines/rator/RatorTables.h"
#endif
#ifdef TSBIDS_HAVE_COSTMODEL
#include "data/mkdata/CostDatabase.h"
#endif

namespace fs = std::filesystem;

namespace {

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tsbids-mkdata [--sources DIR] [--no-template] DIR\n"
                 "Lays out in DIR everything tsbids --home DIR needs: the rating engine\n"
                 "QeltRator.so and the Data folder with the postal, zip, country, services,\n"
                 "result template and rating engine tables, the cost-model program\n"
                 "vt2bidui with its database Data/vt_local.db and data source file odbc.ini,\n"
                 "and the workbook template ResultTemplate.xls.\n"
                 "  --sources DIR  the public source data (default %s)\n"
                 "  --no-template  no workbook template ResultTemplate.xls (it takes an office start)\n",
                 TSBIDS_SOURCES_DIR);
}

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

fs::path ProgramFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    std::string sources = TSBIDS_SOURCES_DIR;
    std::string target;
    bool workbookTemplate = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") { Usage(stdout); return 0; }
        if (arg == "--sources" && i + 1 < argc) { sources = argv[++i]; continue; }
        if (arg == "--no-template") { workbookTemplate = false; continue; }
        if (!arg.empty() && arg[0] == '-') { Usage(stderr); return 2; }
        if (!target.empty()) { Usage(stderr); return 2; }
        target = arg;
    }
    if (target.empty()) { Usage(stderr); return 2; }
    sources = WithSlash(sources);
    std::string home = WithSlash(fs::absolute(target).lexically_normal().string());
    std::string dataDir = home + "Data/";

    try {
        std::error_code ec;
        fs::create_directories(dataDir, ec);
        if (ec) throw std::runtime_error("cannot create " + dataDir + ": " + ec.message());

        mkdata::SourceData source = mkdata::LoadSourceData(sources);
        mkdata::WritePostalTable(dataDir, source);
        mkdata::WriteUszipTable(dataDir, source);
        mkdata::WriteUSpostalTable(dataDir, source);
        mkdata::WriteCountryTable(dataDir, source);
        mkdata::WriteSummaryTemplate(dataDir);
        mkdata::WriteGroupTemplate(dataDir);
        mkdata::WriteDetailTemplate(dataDir);

        fs::path engine = ProgramFolder() / "QeltRator.so";
#ifdef TSBIDS_HAVE_RATOR
        std::string error;
        if (!WriteRatorTables(sources, dataDir, error))
            throw std::runtime_error("rating engine tables: " + error);
        fs::copy_file(engine, home + "QeltRator.so", fs::copy_options::overwrite_existing, ec);
        if (ec) throw std::runtime_error("cannot copy " + engine.string() + ": " + ec.message());
#else
        std::fprintf(stderr, "tsbids-mkdata: built without the rating engine: no QeltRator.so, "
                             "no services or engine tables\n");
#endif
#ifdef TSBIDS_HAVE_COSTMODEL
        mkdata::InstallCostDatabase(home, TSBIDS_COST_SQL, (ProgramFolder() / "vt2bidui").string());
#endif
        if (workbookTemplate)
            mkdata::WriteResultTemplate(home + "ResultTemplate.xls", mkdata::TemplateGroups(dataDir));
        std::printf("Installation laid out in %s (%zu areas, %zu zips, %zu countries, %zu terminals)\n",
                    home.c_str(), source.areas.size(), source.zips.size(), source.countries.size(),
                    source.terminals.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tsbids-mkdata: %s\n", e.what());
        return 1;
    }
    return 0;
}
