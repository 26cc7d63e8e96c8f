/*
 * Keeps the shared job table and the per-base-name delivery turns in PostgreSQL for workers on
 * several machines. A job enters through Insert, is claimed by ClaimNext, and then passes through
 * Renew and Progress, CheckSuperseded, TakeTurn and Delivered, or ends through EndSuperseded or
 * Fail. Every write after the claim adds kFence to its WHERE clause, so zero affected or returned
 * rows means the claim is gone and the caller sees Fence::Lost. RescueExpired returns jobs whose
 * leases expired, and List and Purge serve the report. Statements that must change both tables
 * open a PgConnection::Transaction, which rolls back on any early return.
 */
#include "coord/JobStore.h"

namespace coord {

namespace {

// The fence every write after a claim carries: $1 id, $2 attempt, $3 token, and the lease
// still holding by the database's clock.
const char* const kFence =
    " id = $1::bigint AND attempt = $2::integer AND token = $3 AND state = 'running' AND lease_until >= now()";

// Yields parameters $1..$3 in the order kFence uses them, so callers append their own values
// starting at $4.
std::vector<std::string> fenceParams(const Claim& c) {
    return {std::to_string(c.id), std::to_string(c.attempt), c.token};
}

// Already quoted as an SQL literal and pasted straight into to_char, giving, for example,
// 2024-01-02T03:04:05Z.
const char* const kUtc = "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'";

}  // namespace

long long JobStore::Insert(const std::string& jobName, const std::string& baseName, const std::string& queuedName) {
    // On a conflict, ON CONFLICT DO NOTHING with RETURNING yields zero rows, so the entry's id
    // must be read separately.
    PgResult r = db_.Exec(
        "INSERT INTO tsbids_jobs (job_name, base_name, queued_name) VALUES ($1, $2, $3)"
        " ON CONFLICT (queued_name) DO NOTHING RETURNING id",
        {jobName, baseName, queuedName});
    if (r.Rows() == 1) return r.Number(0, 0);
    PgResult again = db_.Exec("SELECT id FROM tsbids_jobs WHERE queued_name = $1", {queuedName});
    // 0 when neither statement sees the row, for example when it was deleted between the two
    // statements.
    return again.Rows() == 1 ? again.Number(0, 0) : 0;
}

// Relies on StateOf returning an empty string when there is no row.
bool JobStore::Exists(const std::string& queuedName) { return !StateOf(queuedName).empty(); }

std::string JobStore::StateOf(const std::string& queuedName) {
    PgResult r = db_.Exec("SELECT state FROM tsbids_jobs WHERE queued_name = $1", {queuedName});
    return r.Rows() == 1 ? r.Text(0, 0) : std::string();
}

std::optional<Claim> JobStore::ClaimNext(const WorkerIdentity& who, int leaseSeconds, bool oneRunningPerName) {
    // The CTE takes one row, skipping rows other claimers hold locked; the UPDATE claims it.
    PgResult r = db_.Exec(
        "WITH next AS ("
        "  SELECT j.id FROM tsbids_jobs j"
        "  WHERE j.state = 'waiting'"
        "    AND (NOT $7::boolean OR NOT EXISTS ("
        "      SELECT 1 FROM tsbids_jobs e WHERE e.base_name = j.base_name AND e.id < j.id"
        "        AND e.state IN ('waiting', 'running')))"
        "  ORDER BY j.id LIMIT 1 FOR UPDATE SKIP LOCKED)"
        " UPDATE tsbids_jobs j SET state = 'running', attempt = j.attempt + 1,"
        "  token = gen_random_uuid()::text, lease_until = now() + make_interval(secs => $1::integer),"
        "  owner_machine = $2, owner_boot = $3, owner_pid = $4::integer, owner_installation = $5,"
        "  owner_host = $6, claimed_at = now(), stage = NULL, lines_done = NULL, lines_total = NULL, error = NULL"
        " FROM next WHERE j.id = next.id"
        " RETURNING j.id, j.attempt, j.token, j.job_name, j.base_name, j.queued_name",
        {std::to_string(leaseSeconds), who.machineId, who.bootId, std::to_string(who.pid), who.installation,
         who.host, oneRunningPerName ? "true" : "false"});
    // No waiting job qualified, or every one that did was locked by another claimer's transaction.
    if (r.Rows() == 0) return std::nullopt;
    Claim c;
    c.id = r.Number(0, 0);
    // attempt was raised by the UPDATE, so the first claim returns 1; together with the new token
    // it tells this claim apart from earlier ones of the same job.
    c.attempt = static_cast<int>(r.Number(0, 1));
    c.token = r.Text(0, 2);
    c.jobName = r.Text(0, 3);
    c.baseName = r.Text(0, 4);
    c.queuedName = r.Text(0, 5);
    return c;
}

// Lost when the token changed (rescued and claimed again), the lease already ran out, or the job
// is no longer running; a lost lease is never extended.
Fence JobStore::Renew(const Claim& c, int leaseSeconds) {
    auto p = fenceParams(c);
    p.push_back(std::to_string(leaseSeconds));
    PgResult r = db_.Exec(std::string("UPDATE tsbids_jobs SET lease_until = now() + make_interval(secs => $4::integer)"
                                      " WHERE") + kFence, p);
    return r.Affected() == 1 ? Fence::Held : Fence::Lost;
}

// $4..$6 follow the three fence parameters; the row changes only while the claim holds.
Fence JobStore::Progress(const Claim& c, const std::string& stage, long long linesDone, long long linesTotal) {
    auto p = fenceParams(c);
    p.insert(p.end(), {stage, std::to_string(linesDone), std::to_string(linesTotal)});
    PgResult r = db_.Exec(std::string("UPDATE tsbids_jobs SET stage = $4, lines_done = $5::bigint,"
                                      " lines_total = $6::bigint WHERE") + kFence, p);
    return r.Affected() == 1 ? Fence::Held : Fence::Lost;
}

// With no turn row yet, COALESCE makes delivered_id 0, so superseded is false; with delivered_id
// 12 and c.id 10 it is true. A boolean column arrives from libpq as text, either "t" or "f".
Fence JobStore::CheckSuperseded(const Claim& c, bool& superseded) {
    PgResult r = db_.Exec(
        std::string("SELECT COALESCE((SELECT t.delivered_id FROM tsbids_delivery_turns t"
                    " WHERE t.base_name = j.base_name), 0) > j.id FROM tsbids_jobs j WHERE") + kFence,
        fenceParams(c));
    // No row means the fence did not match; superseded is then left untouched.
    if (r.Rows() != 1) return Fence::Lost;
    superseded = r.Text(0, 0) == "t";
    return Fence::Held;
}

TurnTaken JobStore::TakeTurn(const Claim& c) {
    TurnTaken out;
    PgConnection::Transaction t(db_);
    // The job's row first, then the turn's, in every transaction that takes both.
    PgResult job = db_.Exec(std::string("SELECT base_name FROM tsbids_jobs WHERE") + kFence + " FOR UPDATE",
                            fenceParams(c));
    // Returning without Commit lets the Transaction destructor roll back, which releases any locks
    // taken.
    if (job.Rows() != 1) return out;   // Lost
    const std::string base = job.Text(0, 0);
    // Makes sure the turn row exists so that the following FOR UPDATE select always finds exactly
    // one row to lock.
    db_.Exec("INSERT INTO tsbids_delivery_turns (base_name) VALUES ($1) ON CONFLICT DO NOTHING", {base});
    // The holder holds while its own claim and lease hold: never expired by time alone.
    PgResult turn = db_.Exec(
        "SELECT t.delivered_id, t.holder_id, t.holder_id = $2::bigint AND t.holder_attempt = $3::integer"
        "  AND t.holder_token = $4,"
        " EXISTS (SELECT 1 FROM tsbids_jobs h WHERE h.id = t.holder_id AND h.attempt = t.holder_attempt"
        "  AND h.token = t.holder_token AND h.state = 'running' AND h.lease_until >= now())"
        " FROM tsbids_delivery_turns t WHERE t.base_name = $1 FOR UPDATE",
        {base, std::to_string(c.id), std::to_string(c.attempt), c.token});
    const long long delivered = turn.Number(0, 0);
    const long long holder = turn.Number(0, 1);
    // While holder_id is NULL, the comparison yields NULL, which comes back as empty text, so mine
    // is false; the EXISTS test is false as well, so the turn is free.
    const bool mine = turn.Text(0, 2) == "t";
    const bool holderAlive = turn.Text(0, 3) == "t";
    // Checked before mine: even a job that already holds the turn delivers nothing once a later id
    // has been delivered. For example, delivered_id 12 with c.id 10 gives Superseded.
    if (delivered > c.id) {
        out.outcome = TurnOutcome::Superseded;
        return out;
    }
    // Calling TakeTurn again under the same claim is harmless and changes nothing.
    if (mine) {
        out.outcome = TurnOutcome::Taken;
        t.Commit();
        return out;
    }
    // Busy leaves the turn with its holder; the caller has to ask again.
    if (holderAlive) {
        out.outcome = TurnOutcome::Busy;
        return out;
    }
    db_.Exec("UPDATE tsbids_delivery_turns SET holder_id = $2::bigint, holder_attempt = $3::integer,"
             " holder_token = $4, taken_at = now() WHERE base_name = $1",
             {base, std::to_string(c.id), std::to_string(c.attempt), c.token});
    t.Commit();
    out.outcome = TurnOutcome::Taken;
    // Number reads a NULL holder as 0, so this field is nonzero only when a previous holder took
    // the turn and never gave it back.
    out.unfinishedHolder = holder;
    return out;
}

Fence JobStore::Delivered(const Claim& c) {
    PgConnection::Transaction t(db_);
    const auto p = fenceParams(c);
    // Done again after a lost answer: already delivered under this very claim.
    PgResult again = db_.Exec("SELECT 1 FROM tsbids_jobs WHERE id = $1::bigint AND attempt = $2::integer"
                              " AND token = $3 AND state = 'delivered'", p);
    // A repeated call after the first COMMIT whose answer was lost reports Held instead of Lost,
    // because the fence no longer matches a delivered row.
    if (again.Rows() == 1) return Fence::Held;
    PgResult job = db_.Exec(std::string("SELECT base_name FROM tsbids_jobs WHERE") + kFence + " FOR UPDATE", p);
    if (job.Rows() != 1) return Fence::Lost;
    // Releases the turn only if this claim holds it. GREATEST keeps delivered_id from ever moving
    // backwards.
    PgResult turn = db_.Exec(
        "UPDATE tsbids_delivery_turns SET holder_id = NULL, holder_attempt = NULL, holder_token = NULL,"
        " taken_at = NULL, delivered_id = GREATEST(delivered_id, $2::bigint)"
        " WHERE base_name = $1 AND holder_id = $2::bigint AND holder_attempt = $3::integer AND holder_token = $4",
        {job.Text(0, 0), std::to_string(c.id), std::to_string(c.attempt), c.token});
    // This claim did not hold the turn; the rollback undoes nothing, because nothing has been
    // written yet.
    if (turn.Affected() != 1) return Fence::Lost;
    // Matching on id alone is enough here: the row was checked against the fence and locked FOR
    // UPDATE earlier in the same transaction.
    db_.Exec("UPDATE tsbids_jobs SET state = 'delivered', finished_at = now(), lease_until = NULL"
             " WHERE id = $1::bigint", {std::to_string(c.id)});
    t.Commit();
    return Fence::Held;
}

// The second half of the WHERE clause matches a row already moved to this state under this same
// claim, so a repeated call returns Held. NULLIF stores an empty error as NULL, which is what
// EndSuperseded passes.
Fence JobStore::finish(const Claim& c, const char* state, const std::string& error) {
    auto p = fenceParams(c);
    p.insert(p.end(), {state, error});
    PgConnection::Transaction t(db_);
    PgResult r = db_.Exec(
        std::string("UPDATE tsbids_jobs SET state = $4, error = NULLIF($5, ''), finished_at = now(),"
                    " lease_until = NULL WHERE (") + kFence +
            ") OR (id = $1::bigint AND attempt = $2::integer AND token = $3 AND state = $4)"
            " RETURNING base_name",
        p);
    // Neither running under the fence nor already finished in this state under this claim.
    if (r.Rows() != 1) return Fence::Lost;
    // A turn this job held is given back without a delivery.
    db_.Exec("UPDATE tsbids_delivery_turns SET holder_id = NULL, holder_attempt = NULL, holder_token = NULL,"
             " taken_at = NULL WHERE base_name = $1 AND holder_id = $2::bigint AND holder_attempt = $3::integer"
             " AND holder_token = $4",
             {r.Text(0, 0), std::to_string(c.id), std::to_string(c.attempt), c.token});
    // The turn update matches zero rows when the job held no turn, and that case is not treated as
    // an error.
    t.Commit();
    return Fence::Held;
}

Fence JobStore::EndSuperseded(const Claim& c) { return finish(c, "superseded", ""); }
Fence JobStore::Fail(const Claim& c, const std::string& reason) {
    // An empty reason is replaced so that a failed job always carries some error text.
    return finish(c, "failed", reason.empty() ? std::string("failed") : reason);
}

std::vector<Rescued> JobStore::RescueExpired(int maxAttempts) {
    // The CASE expressions without ELSE yield NULL for error and finished_at on jobs that go back
    // to waiting. With maxAttempts 3, a job at attempt 3 fails with "its worker stopped 3 times",
    // while one at attempt 2 waits again and keeps its attempt count for the next claim.
    PgResult r = db_.Exec(
        "UPDATE tsbids_jobs SET state = CASE WHEN attempt >= $1::integer THEN 'failed' ELSE 'waiting' END,"
        " error = CASE WHEN attempt >= $1::integer THEN 'its worker stopped ' || attempt || ' times' END,"
        " finished_at = CASE WHEN attempt >= $1::integer THEN now() END,"
        " token = NULL, lease_until = NULL, stage = NULL, lines_done = NULL, lines_total = NULL"
        " WHERE state = 'running' AND lease_until < now()"
        " RETURNING id, job_name, owner_host, state",
        {std::to_string(maxAttempts)});
    std::vector<Rescued> out;
    for (int i = 0; i < r.Rows(); ++i)
        out.push_back({r.Number(i, 0), r.Text(i, 1), r.Text(i, 2), r.Text(i, 3) == "failed"});
    return out;
}

std::vector<JobState> JobStore::List(int limit) {
    // COALESCE maps NULL columns to empty text or 0. leaseExpired is computed by the database's
    // clock, not the caller's.
    PgResult r = db_.Exec(
        std::string("SELECT id, job_name, base_name, state, attempt, COALESCE(owner_host, ''),"
                    " COALESCE(owner_machine, ''), COALESCE(owner_installation, ''), COALESCE(owner_pid, 0),"
                    " COALESCE(stage, ''), COALESCE(lines_done, 0), COALESCE(lines_total, 0), COALESCE(error, ''),"
                    " to_char(entered_at AT TIME ZONE 'UTC', ") + kUtc + "),"
                    " COALESCE(to_char(finished_at AT TIME ZONE 'UTC', " + kUtc + "), ''),"
                    " state = 'running' AND lease_until < now()"
                    " FROM tsbids_jobs ORDER BY id DESC LIMIT $1::integer",
        {std::to_string(limit)});
    std::vector<JobState> out;
    for (int i = 0; i < r.Rows(); ++i) {
        JobState s;
        s.id = r.Number(i, 0);
        s.jobName = r.Text(i, 1);
        s.baseName = r.Text(i, 2);
        s.state = r.Text(i, 3);
        s.attempt = static_cast<int>(r.Number(i, 4));
        s.host = r.Text(i, 5);
        s.machineId = r.Text(i, 6);
        s.installation = r.Text(i, 7);
        s.pid = static_cast<long>(r.Number(i, 8));
        s.stage = r.Text(i, 9);
        s.linesDone = r.Number(i, 10);
        s.linesTotal = r.Number(i, 11);
        s.error = r.Text(i, 12);
        s.entered = r.Text(i, 13);
        s.finished = r.Text(i, 14);
        s.leaseExpired = r.Text(i, 15) == "t";
        out.push_back(std::move(s));
    }
    return out;
}

long long JobStore::Purge(int days) {
    // Only finished jobs are deleted; waiting and running rows stay whatever their age.
    PgResult r = db_.Exec("DELETE FROM tsbids_jobs WHERE state IN ('delivered', 'superseded', 'failed')"
                          " AND finished_at < now() - make_interval(days => $1::integer)",
                          {std::to_string(days)});
    return r.Affected();
}

}  // namespace coord
