#pragma once
// The three postal tables of the cost model input, open for one bid: "Postal" (Canadian
// codes: centre "slic", "town"), "Uszip" (US ZIP: "city_name") and "Uspostal" (US ZIP:
// "center", "rrdd"). A table that cannot be opened is reported once; every lookup in it
// then counts as not found.
#include <string>
#include <string_view>

#include "tables/Handles.h"

class TMessLog;

namespace costmodel {

class PostalTables {
public:
    PostalTables(DataHandle data, const std::string& dataDir, TMessLog& log);
    ~PostalTables();   // closes the tables
    PostalTables(const PostalTables&) = delete;
    PostalTables& operator=(const PostalTables&) = delete;

    // Canadian lookup of a postal code: first three + last three characters, then first three
    // + "***", then first five + "0"; the first key found gives centre and town.
    bool Canada(const std::string& code, std::string& centre, std::string& town);
    // "Uszip" by the first five characters of a US code: the town.
    bool UsTown(const std::string& code, std::string& town);
    // "Uspostal" by the first five characters of a US code: centre and rrdd.
    bool UsCentre(const std::string& code, std::string& centre, std::string& rrdd);

private:
    struct Source {
        TableHandle table = nullptr;
        FieldHandle a = nullptr, b = nullptr;   // the fields read on a hit
        std::string padded;                     // the key being sought, blank-padded
    };
    void open(Source& s, DataHandle data, const std::string& path, const char* tag,
              const char* fieldA, const char* fieldB, TMessLog& log);
    bool seek(Source& s, std::string_view key);
    static void read(FieldHandle f, std::string& out);

    Source postal_, uszip_, uspostal_;
    std::string key_;
};

}  // namespace costmodel
