// tsbids-mkdata DIR: lays out in DIR an installation for tsbids --home DIR.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "data/mkdata/InstallFiles.h"
#include "data/mkdata/InstallPaths.h"
#include "data/mkdata/InstallTables.h"
#include "data/mkdata/SourceData.h"
#include "data/mkdata/WorkbookTemplate.h"
#ifdef TSBIDS_HAVE_RATOR
#include "engines/rator/RatorTables.h"
#endif
#ifdef TSBIDS_HAVE_COSTMODEL
#include "util/CostPassword.h"
#include "util/Secret.h"
#include "data/mkdata/CentralCostDb.h"
#include "data/mkdata/CostDatabase.h"
#endif

namespace fs = std::filesystem;

namespace {

void Usage(std::FILE* out, const std::string& sources) {
    std::fprintf(out,
                 "usage: tsbids-mkdata [--sources DIR] [--no-template] [--cost-db CONNECTION] DIR\n"
                 "Lays out in DIR everything tsbids --home DIR needs: the rating engine\n"
                 "QeltRator.so and the Data folder with the postal, zip, country, services,\n"
                 "result template and rating engine tables, the cost-model program\n"
                 "vt2bidui with its database Data/vt_local.db and data source file odbc.ini,\n"
                 "and the workbook template ResultTemplate.xls.\n"
                 "  --sources DIR  the public source data (default %s)\n"
                 "  --no-template  no workbook template ResultTemplate.xls (it takes an office start)\n"
                 "  --cost-db CONNECTION  the cost database is on a PostgreSQL server instead:\n"
                 "                 \"host=H [port=P] dbname=D [user=U] [sslmode=M]\" (user sysop,\n"
                 "                 port 5432 unless given); the role and the database exist, the\n"
                 "                 role's password comes on standard input. The database is\n"
                 "                 loaded from the cost database script unless it is already.\n",
                 sources.c_str());
}

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    const mkdata::InstallPaths paths = mkdata::LocateInstallPaths(mkdata::ProgramFolder());
    std::string sources = paths.sources;
    std::string target, costDb;
    bool workbookTemplate = true, central = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") { Usage(stdout, paths.sources); return 0; }
        if (arg == "--sources" && i + 1 < argc) { sources = argv[++i]; continue; }
        if (arg == "--no-template") { workbookTemplate = false; continue; }
        if (arg == "--cost-db" && i + 1 < argc) { costDb = argv[++i]; central = true; continue; }
        if (!arg.empty() && arg[0] == '-') { Usage(stderr, paths.sources); return 2; }
        if (!target.empty()) { Usage(stderr, paths.sources); return 2; }
        target = arg;
    }
    if (target.empty()) { Usage(stderr, paths.sources); return 2; }
#ifdef TSBIDS_HAVE_COSTMODEL
    mkdata::PgConnection connection;
    secret::Secret costPassword;
    if (central) {
        try {
            connection = mkdata::ParsePgConnection(costDb);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tsbids-mkdata: %s\n", e.what());
            return 2;
        }
        switch (secret::ReadPasswordLine("Password of the cost database user: ", costPassword)) {
            case secret::LineRead::Ok: break;
            case secret::LineRead::Empty:
                std::fputs("tsbids-mkdata: --cost-db: no password read from standard input\n", stderr);
                return 2;
            case secret::LineRead::TooLong:
                std::fputs("tsbids-mkdata: --cost-db: the password is too long\n", stderr);
                return 2;
        }
    }
#else
    if (central) {
        std::fputs("tsbids-mkdata: built without the cost-model program: no --cost-db\n", stderr);
        return 2;
    }
#endif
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

        const std::string& engine = paths.engine;
#ifdef TSBIDS_HAVE_RATOR
        std::string error;
        if (!WriteRatorTables(sources, dataDir, error))
            throw std::runtime_error("rating engine tables: " + error);
        mkdata::PutFileCopy(engine, home + "QeltRator.so", 0755);
#else
        std::fprintf(stderr, "tsbids-mkdata: built without the rating engine: no QeltRator.so, "
                             "no services or engine tables\n");
#endif
#ifdef TSBIDS_HAVE_COSTMODEL
        if (central) {
            bool loaded = false;
            mkdata::InstallCentralCostDatabase(home, connection, costPassword.str(), paths.costSql, paths.costProgram,
                                               loaded);
            std::printf(loaded ? "Cost database %s loaded on %s\n" : "Cost database %s on %s was loaded already\n",
                        connection.dbname.c_str(), connection.host.c_str());
        } else {
            mkdata::InstallCostDatabase(home, paths.costSql, paths.costProgram);
        }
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
