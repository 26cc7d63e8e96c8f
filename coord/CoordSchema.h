#pragma once
// The coordination tables, made and upgraded by the program itself. The version they have is
// recorded in the database; upgrades run in one transaction under an advisory lock, so that
// workers starting at once make them once. A program refuses tables newer than it knows.
#include <string>

#include "coord/PgConnection.h"

namespace coord {

// The version of the tables this program makes and knows.
inline constexpr int kSchemaVersion = 1;

class SchemaError : public DbError {
public:
    explicit SchemaError(const std::string& what) : DbError(what, false) {}
};

// Makes the tables or brings them up to kSchemaVersion. Throws SchemaError for tables of a
// newer version, DbError when the database fails.
void EnsureSchema(PgConnection& db);
// The version the database holds; 0 when it has no coordination tables yet.
int SchemaVersionOf(PgConnection& db);

}  // namespace coord
