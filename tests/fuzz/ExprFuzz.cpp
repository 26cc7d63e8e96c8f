// Key and filter expressions. Input: an expression, optionally followed by the marker and a
// filter. Both are compiled against a small table of every field type we create and evaluated
// on each of its records; when they make a tag, the tag is built, walked and sought.
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "tables/Expr.h"
#include "tables/Table.h"
#include "tables/Tag.h"

namespace {

using tables::Table;

Table& sampleTable() {
    static std::unique_ptr<Table> table = [] {
        fuzz::quietTables();
        const std::string path = fuzz::scratchDir() + "expr.dbf";
        const std::vector<tables::FieldDef> defs = {
            {"NAME", 'C', 12, 0}, {"CODE", 'C', 4, 0},  {"QTY", 'N', 6, 0},  {"PRICE", 'N', 10, 2},
            {"RATE", 'F', 8, 3},  {"DUE", 'D', 8, 0},   {"OK", 'L', 1, 0},   {"NOTE", 'M', 10, 0},
            {"CNT", 'I', 4, 0},   {"AMT", 'B', 8, 2},   {"CUR", 'Y', 8, 4},  {"WIDE", 'C', 300, 0},
        };
        FUZZ_CHECK(Table::create(path, defs));
        auto t = Table::open(path);
        FUZZ_CHECK(t);
        struct Row {
            const char *name, *code, *qty, *price, *rate, *due, *ok, *note;
            double cnt, amt, cur;
        };
        const Row rows[] = {
            {"Acme Freight", "M5V", "12", "1234.50", "0.125", "20120315", "T", "first", 3, 2.5, 10.25},
            {"", "", "", "", "", "", "", "", 0, 0, 0},
            {"zeta", "H0H", "-7", "-0.01", "-99.999", "19000101", "F", "", -2147483648.0, -1e300, -922337203685.0},
            {"  lead", "A1A", "999999", "9999999.99", "9999.999", "99991231", "?", "memo text", 2147483647.0, 1e-300, 0.0001},
            {"ACME FREIGHT", "m5v", "0", "0", "0", "20120229", "Y", "x", 1, -0.0, -1},
            {"\xe9t\xe9", "\x01\x7f", "1", "1.5", "1e3", "20121301", "n", "", 7, 3.25, 5},
        };
        for (const Row& r : rows) {
            t->appendBlank();
            t->field("NAME")->assign(r.name);
            t->field("CODE")->assign(r.code);
            t->field("QTY")->assign(r.qty);
            t->field("PRICE")->assign(r.price);
            t->field("RATE")->assign(r.rate);
            t->field("DUE")->assign(r.due);
            t->field("OK")->assign(r.ok);
            t->field("NOTE")->assign(r.note);
            t->field("CNT")->assignDouble(r.cnt);
            t->field("AMT")->assignDouble(r.amt);
            t->field("CUR")->assignDouble(r.cur);
            t->field("WIDE")->assign(std::string(r.name) + std::string(280, '.') + r.code);
        }
        t->go(3);
        t->deleteRecord();
        t->flush();
        return t;
    }();
    return *table;
}

void evaluate(const tables::Expr& e, Table& t) {
    std::string out;
    for (int rc = t.top(); rc == 0; rc = t.skip(1)) {
        std::vector<char> copy(t.record(), t.record() + t.recordLength());
        out.clear();
        e.evalText(copy.data(), out);
        (void)e.evalNumber(copy.data());
        (void)e.evalLogical(copy.data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Table& t = sampleTable();
    const auto parts = fuzz::splitParts(fuzz::asText(data, size), 2);
    const std::string expr(parts[0]);
    const std::string filter = parts.size() == 2 ? std::string(parts[1]) : std::string();

    std::string err;
    auto e = tables::Expr::compile(expr, t, err);
    if (!e) return 0;
    FUZZ_CHECK(std::string("CNDL").find(e->type()) != std::string::npos);
    evaluate(*e, t);
    if (!filter.empty()) {
        if (auto f = tables::Expr::compile(filter, t, err)) evaluate(*f, t);
    }

    const bool flip = size % 2 == 1;
    auto tag = tables::Tag::make(t, "FUZZ", expr, filter, flip, !flip, err);
    if (!tag) return 0;
    FUZZ_CHECK(tag->keyLen() >= 1 && tag->keyLen() <= 240);
    tag->build(t);
    size_t n = 0;
    for (size_t pos = tag->first(); pos != tables::Tag::npos; pos = tag->next(pos)) FUZZ_CHECK(++n <= 16);
    uint8_t key[256];
    for (int rc = t.top(); rc == 0; rc = t.skip(1))
        if (tag->makeKey(t.record(), key)) {
            FUZZ_CHECK(tag->lowerBound(key, static_cast<size_t>(tag->keyLen())) != tables::Tag::npos);
            uint8_t sought[256];
            (void)tag->seekKey(std::string_view(reinterpret_cast<const char*>(key), static_cast<size_t>(tag->keyLen())), sought);
        }
    return 0;
}
