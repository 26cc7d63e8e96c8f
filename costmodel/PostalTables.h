#pragma once
// The three postal tables of the cost model input, open for one bid: "Postal" (Canadian
// codes: centre "slic", "town"), "Uszip" (US ZIP: "city_name") and "Uspostal" (US ZIP:
// "center", "rrdd"). A table that cannot be opened is reported once; every lookup in it
// then counts as not found.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tables/Handles.h"

class TMessLog;

namespace costmodel {

class PostalTables {
public:
    // The two fields a lookup gives, trimmed of trailing blanks.
    struct Found {
        std::string first, second;
    };

    PostalTables(DataHandle data, const std::string& dataDir, TMessLog& log);
    ~PostalTables();   // closes the tables
    PostalTables(const PostalTables&) = delete;
    PostalTables& operator=(const PostalTables&) = delete;

    // Each gives nullptr when the code is not found; what it gives stays valid while the
    // tables are open.
    // Canadian lookup: first three + last three characters, then first three + "***", then
    // first five + "0"; the first key found gives "slic" (first) and "town" (second).
    const Found* Canada(std::string_view code);
    // "Uszip" by the first five characters of a US code: "city_name" (first).
    const Found* UsTown(std::string_view code);
    // "Uspostal" by the first five characters of a US code: "center" (first), "rrdd" (second).
    const Found* UsCentre(std::string_view code);

private:
    // Answers of recent seeks by their key (of up to 8 bytes), in slots picked by the key's
    // hash, one set of slots per kind of key (so that the many codes in full do not push out
    // the few areas): the tables do not change while they are open, so an answer holds.
    struct Remembered {
        uint64_t key = 0;
        uint8_t len = 0xFF;          // 0xFF: the slot is empty
        bool hit = false;
        const Found* found = nullptr;
    };
    static constexpr size_t kRememberedBits = 12;

    struct Source {
        TableHandle table = nullptr;
        FieldHandle a = nullptr, b = nullptr;   // the fields read on a hit
        std::string padded;                     // the key being sought, blank-padded
        // Fields of the records met so far: slot of each record number (0: not met yet).
        std::vector<uint32_t> slotOf;
        std::deque<Found> met;                  // slot - 1; references stay valid as it grows
        std::vector<Remembered> remembered;     // kinds of key << kRememberedBits
    };
    void open(Source& s, DataHandle data, const std::string& path, const char* tag,
              const char* fieldA, const char* fieldB, int keyKinds, TMessLog& log);
    bool seek(Source& s, std::string_view key);
    // seek, then current when found.
    bool find(Source& s, int kind, std::string_view key, const Found*& found);
    // The fields of the record a seek found, read once per record and kept.
    const Found* current(Source& s);
    static void read(FieldHandle f, std::string& out);

    Source postal_, uszip_, uspostal_;
    std::string key_;
};

}  // namespace costmodel
