// A dBASE table from outside: open it, read every field of every record in every way the
// stages do (and each field as a key expression), then repair it with FixCorruptDbf and read
// it again. Input: the .dbf, optionally followed by the marker and the memo file (used as
// both .fpt and .dbt). Properties: after a repair the header's count, the records present and
// the end marker agree, and the table opens with that many records.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "tables/Bytes.h"
#include "tables/CodeBase.h"
#include "tables/Expr.h"
#include "tables/Table.h"
#include "tables/Util.h"

namespace {

using tables::Field;
using tables::Table;

// Each field's value from a copy of the record of exactly its length, so that a read past
// the record is caught.
void readRecord(Table& t) {
    std::vector<char> copy(t.record(), t.record() + t.recordLength());
    for (int j = 0; j < t.fieldCount(); ++j) {
        Field& f = *t.field(j);
        (void)f.text();
        (void)f.number();
        (void)f.integer();
        (void)f.logical();
        (void)f.memoStr();
        (void)f.textIn(copy.data());
        (void)f.numberIn(copy.data());
    }
}

// Every field alone and inside the functions of its type, compiled and evaluated.
void readAsExpressions(Table& t) {
    std::vector<std::unique_ptr<tables::Expr>> exprs;
    for (int j = 0; j < t.fieldCount() && j < 64; ++j) {
        const std::string& name = t.field(j)->name();
        for (const std::string& text : {name, "DTOS(" + name + ")", "STR(" + name + ",20,4)",
                                         "VAL(" + name + ")", "UPPER(" + name + ")"}) {
            std::string err;
            if (auto e = tables::Expr::compile(text, t, err)) exprs.push_back(std::move(e));
        }
    }
    if (exprs.empty()) return;
    std::string out;
    long n = 0;
    for (int rc = t.top(); rc == 0 && n < 64; rc = t.skip(1), ++n) {
        std::vector<char> copy(t.record(), t.record() + t.recordLength());
        for (auto& e : exprs) {
            out.clear();
            e->evalText(copy.data(), out);
            (void)e->evalNumber(copy.data());
            (void)e->evalLogical(copy.data());
        }
    }
}

void readTable(const std::string& path) {
    auto t = Table::open(path, nullptr, true);
    if (!t) return;
    const long count = t->recCount();
    long seen = 0;
    for (int rc = t->top(); rc == 0; rc = t->skip(1)) {
        FUZZ_CHECK(++seen <= count);
        readRecord(*t);
    }
    FUZZ_CHECK(seen == count);
    if (count > 0) {
        FUZZ_CHECK(t->bottom() == 0);
        readRecord(*t);
        t->skip(-1);
        t->go(count);
    }
    readRecord(*t);  // past the end: the blank record

    // The C-shaped calls by name and number.
    t->top();
    FieldInfo* info = d4fieldInfo(t.get());
    for (FieldInfo* i = info; i && i->name; ++i) {
        (void)fetch(t.get(), i->name);
        (void)dfetch(t.get(), i->name);
        (void)ifetch(t.get(), i->name);
        (void)tfetch(t.get(), i->name);
    }
    u4freeDefault(info);
    for (int j = 1; j <= t->fieldCount() + 1; ++j) (void)f4memoStr(d4fieldJ(t.get(), j));

    readAsExpressions(*t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietTables();
    const auto parts = fuzz::splitParts(fuzz::asText(data, size), 2);
    const std::string dir = fuzz::scratchDir();
    const std::string path = dir + "t.dbf";
    fuzz::writeFile(path, parts[0]);
    if (parts.size() == 2) {
        fuzz::writeFile(dir + "t.fpt", parts[1]);
        fuzz::writeFile(dir + "t.dbt", parts[1]);
    } else {
        fuzz::removeFile(dir + "t.fpt");
        fuzz::removeFile(dir + "t.dbt");
    }

    readTable(path);

    if (FixCorruptDbf(path, 0) != 0) return 0;
    std::string fixed;
    FUZZ_CHECK(fuzz::readFile(path, fixed));
    FUZZ_CHECK(fixed.size() >= 32);
    using namespace tables::bytes;
    const uint64_t count = le32(fixed.data() + 4), headerLen = le16(fixed.data() + 8),
                   recLen = le16(fixed.data() + 10);
    FUZZ_CHECK(fixed.size() == headerLen + count * recLen + 1);
    FUZZ_CHECK(fixed.back() == 0x1A);
    if (auto t = Table::open(path, nullptr, true)) FUZZ_CHECK(static_cast<uint64_t>(t->recCount()) == count);
    readTable(path);
    return 0;
}
