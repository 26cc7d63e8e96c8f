#include "costmodel/PostalTables.h"

#include <cstring>

#include "log/MessLog.h"
#include "tables/CodeBase.h"
#include "tables/Table.h"
#include "tables/Tag.h"
#include "tables/Util.h"

namespace costmodel {

PostalTables::PostalTables(DataHandle data, const std::string& dataDir, TMessLog& log) {
    open(postal_, data, dataDir + "Postal", "postal", "slic", "town", 3, log);
    open(uszip_, data, dataDir + "Uszip", "zip_code", "city_name", nullptr, 1, log);
    open(uspostal_, data, dataDir + "Uspostal", "zip", "center", "rrdd", 1, log);
}

PostalTables::~PostalTables() {
    for (Source* s : {&postal_, &uszip_, &uspostal_})
        if (s->table) d4close(s->table);
}

void PostalTables::open(Source& s, DataHandle data, const std::string& path, const char* tag,
                        const char* fieldA, const char* fieldB, int keyKinds, TMessLog& log) {
    s.table = mOpen(data, path, tag);
    if (!s.table) {
        log.FlushFmt("ERROR opening %s !", {path});
        return;
    }
    // Unknown field names are reported by the table layer; such a field reads empty.
    s.a = d4field(s.table, fieldA);
    if (fieldB) s.b = d4field(s.table, fieldB);
    s.slotOf.assign(static_cast<size_t>(s.table->recCount()) + 1, 0);
    s.remembered.resize(static_cast<size_t>(keyKinds) << kRememberedBits);
}

bool PostalTables::find(Source& s, int kind, std::string_view key, const Found*& found) {
    found = nullptr;
    if (!s.table) return false;
    if (key.size() > 8) {
        if (!seek(s, key)) return false;
        found = current(s);
        return true;
    }
    uint64_t packed = 0;
    if (!key.empty()) std::memcpy(&packed, key.data(), key.size());
    const uint64_t h = (packed ^ (uint64_t{key.size()} << 59)) * 0x9E3779B97F4A7C15ull;
    Remembered& slot = s.remembered[(static_cast<size_t>(kind) << kRememberedBits) | (h >> (64 - kRememberedBits))];
    if (slot.len != key.size() || slot.key != packed) {
        slot.key = packed;
        slot.len = static_cast<uint8_t>(key.size());
        slot.hit = seek(s, key);
        slot.found = slot.hit ? current(s) : nullptr;
    }
    found = slot.found;
    return slot.hit;
}

const PostalTables::Found* PostalTables::current(Source& s) {
    const long rec = s.table->recNo();
    if (rec < 1 || static_cast<size_t>(rec) >= s.slotOf.size()) return nullptr;
    uint32_t& slot = s.slotOf[static_cast<size_t>(rec)];
    if (slot == 0) {
        Found& v = s.met.emplace_back();
        read(s.a, v.first);
        read(s.b, v.second);
        slot = static_cast<uint32_t>(s.met.size());
    }
    return &s.met[slot - 1];
}

// A key is found when a record's key equals it in full: a shorter key is padded with blanks,
// so an empty or partial code never lands on whatever record its prefix reaches first.
bool PostalTables::seek(Source& s, std::string_view key) {
    if (!s.table) return false;
    const tables::Tag* tag = s.table->selectedTag();
    if (tag && tag->keyType() == 'C' && key.size() < static_cast<size_t>(tag->keyLen())) {
        s.padded.assign(key);
        s.padded.resize(static_cast<size_t>(tag->keyLen()), ' ');
        key = s.padded;
    }
    return s.table->seek(key) == tables::r4success;
}

void PostalTables::read(FieldHandle f, std::string& out) {
    if (!f) {
        out.clear();
        return;
    }
    if (f->type() != 'C') {
        out = f->text();
        return;
    }
    std::string_view raw = f->raw();
    size_t e = raw.size();
    while (e > 0 && (raw[e - 1] == ' ' || raw[e - 1] == '\0')) --e;
    out.assign(raw.data(), e);
}

const PostalTables::Found* PostalTables::Canada(std::string_view c) {
    const Found* found = nullptr;
    const std::string_view first3 = c.substr(0, 3);
    key_.assign(first3);
    key_.append(c.size() <= 3 ? c : c.substr(c.size() - 3));
    if (find(postal_, 0, key_, found)) return found;
    key_.assign(first3);
    key_.append("***");
    if (find(postal_, 1, key_, found)) return found;
    key_.assign(c.substr(0, 5));
    key_.push_back('0');
    find(postal_, 2, key_, found);
    return found;
}

const PostalTables::Found* PostalTables::UsTown(std::string_view code) {
    const Found* found = nullptr;
    find(uszip_, 0, code.substr(0, 5), found);
    return found;
}

const PostalTables::Found* PostalTables::UsCentre(std::string_view code) {
    const Found* found = nullptr;
    find(uspostal_, 0, code.substr(0, 5), found);
    return found;
}

}  // namespace costmodel
