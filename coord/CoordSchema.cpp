/*
 * Makes and upgrades the coordination tables, keeping their version in a one-row table.
 * SchemaVersionOf reads that version without locking and reports 0 while the version table is
 * absent. EnsureSchema first takes that cheap reading. Only when the version is behind does it
 * open a transaction, take the advisory lock, read the version again under the lock, and run each
 * missing upgrade script in order. It records the new version in the same transaction.
 */
#include "coord/CoordSchema.h"

#include <cstdlib>

namespace coord {

namespace {

// Any key of our own; other programs on the database use others.
const char* const kSchemaLockKey = "7308890815723471105";

// upgrades[k] brings the tables from version k to k + 1.
const char* const kUpgrades[] = {
    // 0 -> 1
    "CREATE SEQUENCE tsbids_job_order;"
    "CREATE TABLE tsbids_jobs ("
    "  id bigint PRIMARY KEY DEFAULT nextval('tsbids_job_order'),"
    "  job_name text NOT NULL,"
    "  base_name text NOT NULL,"
    "  queued_name text NOT NULL UNIQUE,"
    "  state text NOT NULL DEFAULT 'waiting'"
    "    CHECK (state IN ('waiting', 'running', 'delivered', 'superseded', 'failed')),"
    "  attempt integer NOT NULL DEFAULT 0,"
    "  token text,"
    "  lease_until timestamptz,"
    "  owner_machine text, owner_boot text, owner_pid integer, owner_installation text, owner_host text,"
    "  stage text, lines_done bigint, lines_total bigint,"
    "  error text,"
    "  entered_at timestamptz NOT NULL DEFAULT now(),"
    "  claimed_at timestamptz, finished_at timestamptz);"
    "ALTER SEQUENCE tsbids_job_order OWNED BY tsbids_jobs.id;"
    "CREATE INDEX tsbids_jobs_waiting ON tsbids_jobs (id) WHERE state = 'waiting';"
    "CREATE INDEX tsbids_jobs_running ON tsbids_jobs (lease_until) WHERE state = 'running';"
    "CREATE INDEX tsbids_jobs_unfinished ON tsbids_jobs (base_name, id) WHERE state IN ('waiting', 'running');"
    "CREATE TABLE tsbids_delivery_turns ("
    "  base_name text PRIMARY KEY,"
    "  holder_id bigint, holder_attempt integer, holder_token text, taken_at timestamptz,"
    "  delivered_id bigint NOT NULL DEFAULT 0);",
};
// Ties the array's length to kSchemaVersion: a new version without its upgrade script, or the
// reverse, does not compile.
static_assert(sizeof kUpgrades / sizeof kUpgrades[0] == kSchemaVersion, "one upgrade per version");

// No row counts as version 0, as for a version table EnsureSchema has just made. With lock, FOR
// UPDATE holds the row until the transaction ends.
int versionHeld(PgConnection& db, bool lock) {
    PgResult r = db.Exec(std::string("SELECT version FROM tsbids_coord_schema") + (lock ? " FOR UPDATE" : ""));
    return r.Rows() == 0 ? 0 : static_cast<int>(r.Number(0, 0));
}

void refuseNewer(int version) {
    if (version > kSchemaVersion)
        throw SchemaError("coordination database: its tables are of version " + std::to_string(version) +
                          ", newer than this program knows (" + std::to_string(kSchemaVersion) +
                          "); install the newer program here too");
}

}  // namespace

int SchemaVersionOf(PgConnection& db) {
    PgResult there = db.Exec("SELECT to_regclass('tsbids_coord_schema') IS NOT NULL");
    // to_regclass yields null for an absent table, and the boolean arrives as the text "t" or "f".
    // The version table is read only when it exists, since selecting from an absent table is an
    // error.
    if (there.Text(0, 0) != "t") return 0;
    return versionHeld(db, false);
}

void EnsureSchema(PgConnection& db) {
    // Most calls find the tables as they should be, without waiting for the lock.
    const int seen = SchemaVersionOf(db);
    refuseNewer(seen);
    if (seen == kSchemaVersion) return;
    PgConnection::Transaction t(db);
    // The transaction-scoped advisory lock is released at commit or rollback. A second worker
    // blocks here until the first commits.
    db.Exec(std::string("SELECT pg_advisory_xact_lock(") + kSchemaLockKey + ")");
    // The boolean key, checked to be true, allows a single row only.
    db.Exec("CREATE TABLE IF NOT EXISTS tsbids_coord_schema ("
            " one boolean PRIMARY KEY DEFAULT true CHECK (one), version integer NOT NULL)");
    // Read again under the lock: another worker may have upgraded between the unlocked reading and
    // the lock. Then the loop below runs no step.
    const int version = versionHeld(db, true);
    refuseNewer(version);
    // For example, at version 0 with kSchemaVersion 1, this runs kUpgrades[0] only. ExecScript
    // takes the script's several statements at once.
    for (int v = version; v < kSchemaVersion; ++v) db.ExecScript(kUpgrades[v]);
    // The upsert both inserts the first row and updates an existing one.
    if (version < kSchemaVersion)
        db.Exec("INSERT INTO tsbids_coord_schema (one, version) VALUES (true, $1::integer)"
                " ON CONFLICT (one) DO UPDATE SET version = EXCLUDED.version",
                {std::to_string(kSchemaVersion)});
    t.Commit();
}

}  // namespace coord
