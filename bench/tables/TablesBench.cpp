// Records per second of the table layer on a generated table of about 20 fields, side by
// side with the limits that matter: reading the same bytes with cat, and the independent
// readers pgdbf and python3-dbfread on the same file.
//   bench_tables [records] [folder]      (default 1000000 records in /tmp)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tables/CodeBase.h"
#include "tables/Table.h"
#include "tables/Util.h"

using tables::Field;
using tables::Table;

// Times are CPU seconds (user + system) of this process or of the child command, so that
// figures stay comparable on a machine shared with other work; wall seconds are shown too.
namespace {
struct Stamp {
    std::chrono::steady_clock::time_point wall;
    double cpu;
};
double cpuOf(int who) {
    struct rusage ru;
    ::getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
Stamp now(int who = RUSAGE_SELF) { return {std::chrono::steady_clock::now(), cpuOf(who)}; }
struct Span {
    double wall, cpu;
};
Span since(const Stamp& s, int who = RUSAGE_SELF) {
    Stamp e = now(who);
    return {std::chrono::duration<double>(e.wall - s.wall).count(), std::max(1e-6, e.cpu - s.cpu)};
}

// Times of a shell command; cpu negative when it fails.
Span timeCommand(const std::string& cmd) {
    Stamp s = now(RUSAGE_CHILDREN);
    int rc = std::system(cmd.c_str());
    Span d = since(s, RUSAGE_CHILDREN);
    if (rc != 0) d.cpu = -1;
    return d;
}

void line(const char* what, long n, Span t, double reference = 0) {
    double rate = n / t.cpu;
    std::printf("%-48s %8.3f s cpu %8.3f s wall %12.0f rec/s", what, t.cpu, t.wall, rate);
    if (reference > 0) std::printf("   %7.4f x cat", rate / reference);
    std::printf("\n");
}
}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    std::string folder = argc > 2 ? argv[2] : "/tmp";
    if (folder.back() != '/') folder += '/';
    std::string stem = folder + "bench_tables_" + std::to_string(::getpid());
    std::string dbf = stem + ".dbf";

    const std::vector<tables::FieldDef> defs = {
        {"code", 'C', 8, 0},     {"name", 'C', 25, 0},   {"city", 'C', 20, 0},   {"prov", 'C', 2, 0},
        {"postal", 'C', 6, 0},   {"misc1", 'C', 10, 0},  {"zone", 'C', 3, 0},    {"products", 'C', 6, 0},
        {"pieces", 'N', 5, 0},   {"weight", 'N', 9, 2},  {"charge", 'N', 10, 2}, {"revenue", 'N', 12, 2},
        {"cost", 'N', 12, 2},    {"ratio", 'N', 8, 4},   {"shipdate", 'D', 8, 0}, {"pickup", 'D', 8, 0},
        {"letter", 'L', 1, 0},   {"count", 'N', 7, 0},   {"svc", 'C', 5, 0},     {"note", 'C', 30, 0}};
    if (!Table::create(dbf, defs)) return 1;

    // Values made up front so the append loop measures the layer only.
    std::mt19937 rng(2012);
    std::vector<std::string> codes(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        char b[16];
        std::snprintf(b, sizeof b, "%08u", static_cast<unsigned>(rng() % 100000000));
        codes[static_cast<size_t>(i)] = b;
    }
    const char* names[] = {"ACME FREIGHT", "NORTHWIND TRADERS", "TESSALY PARTS", "GLOBEX"};
    const char* cities[] = {"OTTAWA", "TORONTO", "MONTREAL", "VANCOUVER", "HALIFAX"};
    const char* dates[] = {"20120105", "20120214", "20120331", "20120415"};

    std::printf("table layer benchmark: %ld records of %zu fields (%s)\n\n", n, defs.size(), dbf.c_str());
    // The rows appended to table t, timed; streamed past the page cache when asked.
    auto appendRows = [&](const std::string& path, bool streamed, const char* what) {
        auto t = Table::open(path);
        if (streamed && !t->streamAppends()) {
            std::printf("%-44s (the file system takes no direct writes)\n", what);
            return;
        }
        Field* f[20];
        for (int i = 0; i < 20; ++i) f[i] = t->field(i);
        Stamp t0 = now();
        for (long i = 0; i < n; ++i) {
            t->appendStart();
            f[0]->assign(codes[static_cast<size_t>(i)]);
            f[1]->assign(names[i & 3]);
            f[2]->assign(cities[i % 5]);
            f[3]->assign("ON");
            f[4]->assign("K1A0B1");
            f[5]->assignLong(i + 1);
            f[6]->assignLong(i % 9 + 1);
            f[7]->assign((i & 7) ? "PKG" : "LTR");
            f[8]->assignLong(i % 20 + 1);
            f[9]->assignDouble(static_cast<double>(i % 5000) / 100.0);
            f[10]->assignDouble(12.5 + static_cast<double>(i % 100));
            f[11]->assignDouble(static_cast<double>(i % 100000) / 10.0);
            f[12]->assignDouble(static_cast<double>(i % 70000) / 10.0);
            f[13]->assignDouble(0.8125);
            f[14]->assign(dates[i & 3]);
            f[15]->assign(dates[(i + 1) & 3]);
            f[16]->assign((i & 1) ? "T" : "F");
            f[17]->assignLong(i);
            f[18]->assign("JQTW");
            f[19]->assign("shipment note");
            t->append();
        }
        t->flush();
        line(what, n, since(t0));
    };
    appendRows(dbf, false, "append (C++ class, 20 fields set)");
    {
        const std::string streamedDbf = stem + "_streamed.dbf";
        if (!Table::create(streamedDbf, defs)) return 1;
        appendRows(streamedDbf, true, "  the same, streamed past the page cache");
        std::remove(streamedDbf.c_str());
    }
    {
        // The same rows through the calls the stages use: fields by name, numbers as values.
        std::string dbf2 = stem + "_byname.dbf";
        if (!Table::create(dbf2, defs)) return 1;
        DataHandle data = OpenData();
        TableHandle t = mOpen(data, dbf2, "");
        long m = std::min<long>(n, 200000);
        Stamp t0 = now();
        for (long i = 0; i < m; ++i) {
            d4appendBlank(t);
            replace(t, "code", codes[static_cast<size_t>(i)]);
            replace(t, "name", names[i & 3]);
            replace(t, "city", cities[i % 5]);
            replace(t, "prov", "ON");
            replace(t, "postal", "K1A0B1");
            ireplace(t, "misc1", i + 1);
            ireplace(t, "zone", i % 9 + 1);
            replace(t, "products", (i & 7) ? "PKG" : "LTR");
            ireplace(t, "pieces", i % 20 + 1);
            dreplace(t, "weight", static_cast<double>(i % 5000) / 100.0);
            dreplace(t, "charge", 12.5 + static_cast<double>(i % 100));
            dreplace(t, "revenue", static_cast<double>(i % 100000) / 10.0);
            dreplace(t, "cost", static_cast<double>(i % 70000) / 10.0);
            dreplace(t, "ratio", 0.8125);
            replace(t, "shipdate", dates[i & 3]);
            replace(t, "pickup", dates[(i + 1) & 3]);
            replace(t, "letter", (i & 1) ? "T" : "F");
            ireplace(t, "count", i);
            replace(t, "svc", "JQTW");
            replace(t, "note", "shipment note");
        }
        d4close(t);
        line("append (d4appendBlank + replace by name)", m, since(t0));
        CloseData(data);
        std::remove(dbf2.c_str());
    }
    struct stat st;
    ::stat(dbf.c_str(), &st);
    std::printf("%-48s %8.1f MB\n", "file size", static_cast<double>(st.st_size) / 1e6);

    timeCommand("cat '" + dbf + "' > /dev/null");  // warm the page cache
    Span catSecs = timeCommand("cat '" + dbf + "' > /dev/null");
    double catRate = n / catSecs.cpu;
    line("cat of the same bytes", n, catSecs);

    double sum = 0;
    double scanRate = 0;
    {
        Stamp t0 = now();
        auto t = Table::open(dbf);
        Field* code = t->field("code");
        Field* weight = t->field("weight");
        Field* pieces = t->field("pieces");
        long count = 0;
        for (int rc = t->top(); rc == 0; rc = t->skip()) {
            sum += weight->number() + static_cast<double>(pieces->integer()) + code->raw()[7];
            ++count;
        }
        Span d = since(t0);
        scanRate = count / d.cpu;
        line("scan reading 3 fields (C++ class)", count, d, catRate);
    }
    {
        DataHandle data = OpenData();
        Stamp t0 = now();
        TableHandle t = mOpen(data, dbf, "");
        long count = 0;
        for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) {
            sum += dfetch(t, "weight") + static_cast<double>(ifetch(t, "pieces")) +
                   static_cast<double>(fetch(t, "code").size());
            ++count;
        }
        d4close(t);
        line("scan reading 3 fields (d4skip + fetch by name)", count, since(t0), catRate);
        CloseData(data);
    }

    DataHandle data = OpenData();
    {
        TagInfo tag[2] = {{"code", "code", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        Stamp t0 = now();
        if (CreateIndex(data, stem, tag) != 0) return 1;
        line("CreateIndex on a character key (code)", n, since(t0));
    }
    {
        TagInfo tags[3] = {{"code", "code", nullptr, 0, 0}, {"misc", "val(misc1)", nullptr, 0, 0},
                           {nullptr, nullptr, nullptr, 0, 0}};
        Stamp t0 = now();
        if (CheckForTag(data, stem, tags) != 0) return 1;
        line("CheckForTag adding a val() key (misc)", n, since(t0));
    }
    ::stat((stem + ".cdx").c_str(), &st);
    std::printf("%-48s %8.1f MB\n", "index file size (2 tags)", static_cast<double>(st.st_size) / 1e6);
    {
        Stamp t0 = now();
        TableHandle t = mOpen(data, dbf, "code");
        d4top(t);
        Span secs = since(t0);
        std::printf("%-48s %8.3f s cpu %8.3f s wall\n", "open with the 1,000,000-key tag selected", secs.cpu, secs.wall);
        std::vector<size_t> pick(static_cast<size_t>(n));
        for (auto& p : pick) p = rng() % static_cast<size_t>(n);
        long found = 0;
        t0 = now();
        for (long i = 0; i < n; ++i) found += t->seek(codes[pick[static_cast<size_t>(i)]]) == 0;
        line("random seeks (Table::seek, key text)", n, since(t0));
        t0 = now();
        for (long i = 0; i < n; ++i) found += d4seek(t, codes[pick[static_cast<size_t>(i)]]) == 0;
        line("random seeks (d4seek)", n, since(t0));
        t0 = now();
        for (long i = 0; i < n; ++i) {
            found += d4seek(t, codes[pick[static_cast<size_t>(i)]]) == 0;
            sum += static_cast<double>(fetch(t, "code").size());
        }
        line("random seeks + fetch (d4seek, fetch)", n, since(t0));
        if (found != 3 * n) std::printf("  (seeks found %ld of %ld)\n", found, 3 * n);
        long count = 0;
        t0 = now();
        for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) ++count;
        line("scan in tag order (d4skip)", count, since(t0));
        d4close(t);
    }
    CloseData(data);

    std::printf("\nindependent readers of the same file:\n");
    Span pg = timeCommand("pgdbf -P '" + dbf + "' > /dev/null 2>&1");
    if (pg.cpu > 0) {
        line("pgdbf (to SQL text)", n, pg, catRate);
        std::printf("%-48s %8.1f x pgdbf\n", "  our 3-field scan", scanRate / (n / pg.cpu));
    }
    else std::printf("pgdbf: not available\n");
    long pyN = std::min<long>(n, 100000);
    std::string py = "/usr/bin/python3 -c \"import dbfread, itertools, time, sys\n"
                     "t = time.process_time()\n"
                     "n = sum(1 for _ in itertools.islice(dbfread.DBF(sys.argv[1]), " + std::to_string(pyN) + "))\n"
                     "print(n / (time.process_time() - t))\" '" + dbf + "' > " + stem + ".py.txt 2>/dev/null";
    if (std::system(py.c_str()) == 0) {
        FILE* f = std::fopen((stem + ".py.txt").c_str(), "r");
        double rate = 0;
        if (f && std::fscanf(f, "%lf", &rate) == 1)
            std::printf("%-48s %8s     %8s          %12.0f rec/s   %7.4f x cat  (first %ld records)\n",
                        "python3-dbfread (parsing records)", "", "", rate, rate / catRate, pyN);
        if (rate > 0) std::printf("%-48s %8.1f x python3-dbfread\n", "  our 3-field scan", scanRate / rate);
        if (f) std::fclose(f);
    } else {
        std::printf("python3-dbfread: not available\n");
    }
    std::remove((stem + ".py.txt").c_str());
    std::remove(dbf.c_str());
    std::remove((stem + ".cdx").c_str());
    std::printf("\n(checksum %.0f)\n", sum);
    return 0;
}
