// The settings file. Input: the file's content, optionally followed by the marker and lines
// "section<TAB>key<TAB>value" of writes to make. Properties: reading never crashes; the text
// written reads back as the same lines; a value written reads back the same, in the object and
// from the written text; keys not written keep their values.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "util/Ini.h"

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

bool edgeBlank(const std::string& s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    return !s.empty() && (blank(s.front()) || blank(s.back()));
}

bool hasBreak(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Names and values that an INI file can hold so that they read back as written: no line
// breaks, no blanks at either end (they are ignored on reading), a section name without "]",
// a key without "=" that does not start like a section or a comment, a value not enclosed in
// matching quotes (they are taken off on reading).
bool writable(const std::string& section, const std::string& key, const std::string& value) {
    if (section.empty() || key.empty()) return false;
    if (hasBreak(section) || hasBreak(key) || hasBreak(value)) return false;
    if (edgeBlank(section) || edgeBlank(key) || edgeBlank(value)) return false;
    if (section.find(']') != std::string::npos) return false;
    if (key.find('=') != std::string::npos || key[0] == '[' || key[0] == ';') return false;
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) return false;
    return true;
}

using Key = std::pair<std::string, std::string>;  // upper-cased section and key

// Every key of every section as the reader finds it.
std::map<Key, std::pair<Key, std::string>> valuesOf(const IniFile& ini) {
    std::map<Key, std::pair<Key, std::string>> out;
    std::string section;
    bool inSection = false;
    for (const std::string& raw : ini.Lines()) {
        std::string_view line(raw);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
        if (!line.empty() && line[0] == '[') {
            size_t close = line.find(']');
            if (close != std::string_view::npos) {
                std::string_view name = line.substr(1, close - 1);
                while (!name.empty() && (name.front() == ' ' || name.front() == '\t' || name.front() == '\r')) name.remove_prefix(1);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.remove_suffix(1);
                section = std::string(name);
                inSection = true;
                continue;
            }
        }
        if (!inSection) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || line.empty() || line[0] == ';' || line[0] == '[') continue;
        std::string_view k = line.substr(0, eq);
        while (!k.empty() && (k.back() == ' ' || k.back() == '\t' || k.back() == '\r')) k.remove_suffix(1);
        if (k.empty()) continue;
        Key id{upper(section), upper(std::string(k))};
        if (out.count(id)) continue;
        if (out.size() >= 256) break;   // each look-up reads the file from the top
        auto v = ini.Read(section, std::string(k));
        if (v) out[id] = {{section, std::string(k)}, *v};
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzz::splitParts(fuzz::asText(data, size), 2);
    IniFile ini;
    ini.Parse(std::string(parts[0]));

    // The settings the program reads.
    (void)ini.ReadString("Settings", "InputDir", "");
    (void)ini.ReadString("Settings", "OutputDir", "");
    (void)ini.ReadInteger("Settings", "Vantor MaxInput", 80000);
    for (const char* k : {"historical", "marginal", "future"}) (void)ini.ReadInteger("VANTOR", k, 0);

    // What it wrote reads back as the same lines.
    {
        IniFile again;
        again.Parse(ini.Text());
        FUZZ_CHECK(again.Lines() == ini.Lines());
    }

    const auto before = valuesOf(ini);
    for (const auto& [id, entry] : before) {
        (void)ini.ReadInteger(entry.first.first, entry.first.second, 0);
    }

    std::map<Key, std::string> writes;
    bool wild = false;
    if (parts.size() == 2) {
        std::string_view w = parts[1];
        for (int count = 0; !w.empty() && count < 256; ++count) {
            size_t lf = w.find('\n');
            std::string_view line = w.substr(0, lf);
            w.remove_prefix(lf == std::string_view::npos ? w.size() : lf + 1);
            size_t t1 = line.find('\t');
            size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
            if (t2 == std::string_view::npos) continue;
            std::string section(line.substr(0, t1)), key(line.substr(t1 + 1, t2 - t1 - 1)),
                value(line.substr(t2 + 1));
            const bool ok = ini.WriteString(section, key, value);
            if (hasBreak(value)) FUZZ_CHECK(!ok);
            const Key id{upper(section), upper(key)};
            if (!writable(section, key, value)) {
                // Written all the same, but a name like that (a key "[X]", a section "A]")
                // may change how the lines around it read: no more checks of the others.
                if (ok) wild = true;
                continue;
            }
            FUZZ_CHECK(ok);
            writes[id] = value;
            FUZZ_CHECK(ini.Read(section, key) == value);
        }
    }

    if (wild) return 0;
    IniFile written;
    written.Parse(ini.Text());
    for (const auto& [id, value] : writes) {
        FUZZ_CHECK(ini.Read(id.first, id.second) == value);
        FUZZ_CHECK(written.Read(id.first, id.second) == value);
    }
    for (const auto& [id, entry] : before) {
        if (writes.count(id)) continue;
        FUZZ_CHECK(written.Read(entry.first.first, entry.first.second) == entry.second);
    }
    return 0;
}
