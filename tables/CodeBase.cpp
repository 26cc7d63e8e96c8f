// The engine-level calls over tables::Table. No exception leaves these functions.
#include "tables/CodeBase.h"

#include <cstdlib>
#include <cstring>

#include "tables/Guarded.h"
#include "tables/Table.h"

using tables::DataContext;
using tables::Table;
using tables::guarded;

int code4errFieldName(DataHandle data, int flag) {
    if (!data) return 0;
    int previous = data->errFieldName;
    data->errFieldName = flag;
    return previous;
}

TableHandle d4open(DataHandle data, const std::string& path) {
    return guarded<>(static_cast<TableHandle>(nullptr), [&]() -> TableHandle {
        return Table::open(path, data).release();
    });
}

int d4close(TableHandle t) {
    if (!t) return -1;
    return guarded(-1, [&] {
        int rc = t->flush();
        delete t;
        return rc;
    });
}

int d4top(TableHandle t) {
    if (!t) return -1;
    return guarded(-1, [&] { return t->top(); });
}

int d4skip(TableHandle t, long n) {
    if (!t) return -1;
    return guarded(-1, [&] { return t->skip(n); });
}

int d4seek(TableHandle t, const std::string& key) {
    if (!t) return -1;
    return guarded(-1, [&] { return t->seek(key); });
}

long d4recCountDo(TableHandle t) {
    if (!t) return -1;
    return t->recCount();
}

int d4go(TableHandle t, long recNo) {
    if (!t) return -1;
    return guarded(-1, [&] { return t->go(recNo); });
}

int d4appendBlank(TableHandle t) {
    if (!t) return -1;
    return guarded(-1, [&] { return t->appendBlank(); });
}

int d4appendStart(TableHandle t, int /*useMemoEntries*/) {
    if (!t) return -1;
    return guarded(-1, [&] { return t->appendStart(); });
}

int d4append(TableHandle t) {
    if (!t) return -1;
    return guarded(-1, [&] { return t->append(); });
}

int d4delete(TableHandle t) {
    if (!t) return -1;
    return guarded(-1, [&] { return t->deleteRecord(); });
}

int d4pack(TableHandle t) {
    if (!t) return -1;
    return guarded(-1, [&] { return t->pack(); });
}

FieldHandle d4field(TableHandle t, const std::string& name) {
    if (!t) return nullptr;
    tables::Field* f = t->field(name);
    if (!f && (!t->context() || t->context()->errFieldName))
        tables::reportError("ERROR! Unknown field name " + name + " in " + t->path());
    return f;
}

FieldHandle d4fieldJ(TableHandle t, int j) {
    if (!t) return nullptr;
    return t->field(j - 1);  // nullptr past the last field, without a report
}

char f4type(FieldHandle f) { return f ? f->type() : '\0'; }

FieldInfo* d4fieldInfo(TableHandle t) {
    if (!t) return nullptr;
    int n = t->fieldCount();
    auto* info = static_cast<FieldInfo*>(std::calloc(static_cast<size_t>(n) + 1, sizeof(FieldInfo)));
    if (!info) return nullptr;
    for (int i = 0; i < n; ++i) {
        tables::Field* f = t->field(i);
        info[i].name = strdup(f->name().c_str());
        info[i].type = f->type();
        info[i].len = f->len();
        info[i].dec = f->dec();
        info[i].nulls = 0;
    }
    return info;
}

void u4freeDefault(FieldInfo* info) {
    if (!info) return;
    for (FieldInfo* i = info; i->name; ++i) std::free(i->name);
    std::free(info);
}

std::string f4memoStr(FieldHandle f) {
    if (!f) return std::string();
    return guarded(std::string(), [&] { return f->memoStr(); });
}

int f4memoAssign(FieldHandle f, const std::string& text) {
    if (!f) return -1;
    return guarded(-1, [&] { return f->assign(text); });
}
