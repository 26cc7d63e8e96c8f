/*
 * Wraps one libpq connection: it reconnects on demand, turns failed statements into DbError, and
 * marks the start and end of an outage with one log line each. connect opens the connection and
 * runs the OnConnect hook. ExecNullable reconnects only outside a transaction and outside the
 * hook, because statements already sent would otherwise be lost halfway. transactionDepth_ and
 * inHook_ are the shared state that blocks those reconnects. fail sorts errors into outages, which
 * mark the connection down, and ordinary statement errors.
 */
#include "coord/PgConnection.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

namespace coord {

namespace {

// The volatile pointer keeps the zeroing from being optimised away. Writing up to capacity() also
// clears bytes beyond size() that once held longer contents.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.capacity(); ++i) p[i] = 0;
    s.clear();
}

// libpq messages end with a newline and may span lines. For example, "ERROR: x\nDETAIL: y\n"
// becomes "ERROR: x DETAIL: y".
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// States of a broken connection, or of a server going down, restarting or refusing logons
// for the while: the call may succeed later.
bool outageState(const char* state) {
    // A result without an SQLSTATE is treated as an outage.
    if (!state) return true;
    return std::strncmp(state, "08", 2) == 0 ||   // connection exception
           std::strcmp(state, "57P01") == 0 ||    // admin shutdown
           std::strcmp(state, "57P02") == 0 ||    // crash shutdown
           std::strcmp(state, "57P03") == 0;      // cannot connect now
}

}  // namespace

PgResult::PgResult(pg_result* r) : r_(r) {}
PgResult::~PgResult() {
    if (r_) PQclear(r_);
}
int PgResult::Rows() const { return r_ ? PQntuples(r_) : 0; }
long long PgResult::Affected() const {
    // PQcmdTuples gives an empty string for commands that report no count, so the result is 0.
    const char* n = r_ ? PQcmdTuples(r_) : "";
    return *n ? std::atoll(n) : 0;
}
bool PgResult::IsNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
std::string PgResult::Text(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col)));
}
long long PgResult::Number(int row, int col) const {
    // NULL reads as 0. Otherwise the text is parsed by atoll.
    return IsNull(row, col) ? 0 : std::atoll(PQgetvalue(r_, row, col));
}

PgConnection::PgConnection(const std::string& conninfo, std::string password, LogFn log)
    : conninfo_(conninfo), password_(std::move(password)), log_(std::move(log)) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo_.c_str(), &err);
    // Rejected before connecting, so a malformed string fails at construction rather than on the
    // first statement.
    if (!opts) {
        std::string why = err ? oneLine(err) : "out of memory";
        if (err) PQfreemem(err);
        // A constructor that throws never runs the destructor body, so the password has to be
        // wiped here.
        wipe(password_);
        throw std::invalid_argument("coordination database: unreadable connection string: " + why);
    }
    bool hasPassword = false;
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) hasPassword = true;
    PQconninfoFree(opts);
    if (hasPassword) {
        wipe(password_);
        throw std::invalid_argument(
            "coordination database: the connection string holds a password; keep it sealed instead");
    }
    // A no-op logger, so lost and up can call log_ without checking it.
    if (!log_) log_ = [](const std::string&) {};
}

PgConnection::~PgConnection() {
    if (conn_) PQfinish(conn_);
    wipe(password_);
}

bool PgConnection::connect(std::string& error) {
    if (conn_) PQfinish(conn_);
    // Defaults before the connection string (which may set them otherwise), the password
    // after it (it holds none).
    const char* keys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                          "keepalives_count", "tcp_user_timeout", "fallback_application_name",
                          "dbname", "password", nullptr};
    const char* values[] = {"5", "1", "10", "5", "3", "15000", "tsbids", conninfo_.c_str(),
                            password_.empty() ? nullptr : password_.c_str(), nullptr};
    // With expand_dbname set to 1, the dbname value is read as a full connection string. Later
    // entries override earlier ones, and a null value, such as an empty password, is skipped.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        error = conn_ ? oneLine(PQerrorMessage(conn_)) : "out of memory";
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        return false;
    }
    if (onConnect_) {
        // While the hook runs, ExecNullable refuses to reconnect: a reconnect would rerun the hook
        // in the middle of itself.
        inHook_ = true;
        try {
            onConnect_(*this);
        } catch (...) {
            inHook_ = false;
            // Dropping the connection makes the next call reconnect and run the hook again.
            PQfinish(conn_);
            conn_ = nullptr;
            throw;
        }
        inHook_ = false;
    }
    return true;
}

void PgConnection::lost(const std::string& why) {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    // Only the first loss of an outage is logged and sets downSince_. Repeated failures stay
    // silent.
    if (!down_) {
        down_ = true;
        downSince_ = std::chrono::steady_clock::now();
        log_("Coordination database unreachable, jobs wait until it answers: " + why);
    }
}

void PgConnection::up() {
    if (!down_) return;
    down_ = false;
    // Truncated to whole seconds, so an outage of 0.7 s is logged as 0 s.
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - downSince_);
    log_("Coordination database answers again after " + std::to_string(s.count()) + " s");
}

std::chrono::steady_clock::duration PgConnection::DownFor() const {
    return down_ ? std::chrono::steady_clock::now() - downSince_ : std::chrono::steady_clock::duration::zero();
}

bool PgConnection::Reachable() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
        try {
            Exec("SELECT 1");
            return true;
        } catch (const DbError& e) {
            // Errors other than outages, such as a failed statement on a live connection, reach
            // the caller.
            if (!e.Unreachable()) throw;
            // Broken (a restarted server): one new connection is tried at once.
        }
    }
    // Reconnecting would discard the open transaction's statements, so the connection is reported
    // unreachable instead.
    if (transactionDepth_ > 0) return false;
    std::string error;
    if (!connect(error)) {
        lost(error);
        return false;
    }
    up();
    return true;
}

void PgConnection::fail(pg_result* r, const std::string& sql) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = oneLine(r ? PQresultErrorMessage(r) : "");
    // Falls back to the connection's message when the result carries none, for example when the
    // result is null.
    if (message.empty()) message = oneLine(PQerrorMessage(conn_));
    const std::string code = state ? state : "";
    const bool broken = PQstatus(conn_) != CONNECTION_OK || outageState(state);
    // The result is cleared here because it never becomes a PgResult that would free it.
    if (r) PQclear(r);
    if (broken) {
        lost(message);
        // Outage errors omit the code from the message, though it is still kept in SqlState.
        throw DbError("coordination database: " + message, true, code);
    }
    throw DbError("coordination database: " + message + " (" + code + ")", false, code);
}

void PgConnection::ExecScript(const std::string& sql) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        lost("connection lost");
        throw DbError("coordination database: connection lost", true);
    }
    pg_result* r = PQexec(conn_, sql.c_str());
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    // A null result from libpq counts as a fatal error.
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r, sql);
    PQclear(r);
}

PgResult PgConnection::ExecNullable(const std::string& sql, const std::vector<std::string>& params,
                                    const std::vector<bool>& present) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        // Inside a transaction the statements before are gone with the connection: the
        // transaction fails as a whole, never half of it on a new connection.
        if (transactionDepth_ > 0 || inHook_) {
            lost("connection lost inside a transaction");
            throw DbError("coordination database: connection lost", true);
        }
        std::string error;
        if (!connect(error)) {
            lost(error);
            throw DbError("coordination database: " + error, true);
        }
        up();
    }
    std::vector<const char*> values(params.size());
    for (size_t i = 0; i < params.size(); ++i)
        values[i] = i < present.size() && !present[i] ? nullptr : params[i].c_str();
    pg_result* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                nullptr, nullptr, 0);
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r, sql);
    return PgResult(r);
}

PgResult PgConnection::Exec(const std::string& sql, const std::vector<std::string>& params) {
    return ExecNullable(sql, params, {});
}

PgConnection::Transaction::Transaction(PgConnection& c) : c_(c) {
    // BEGIN may still reconnect, because the depth is raised only after it succeeds. A failed
    // BEGIN throws before the depth changes, and the destructor never runs.
    c_.Exec("BEGIN");
    ++c_.transactionDepth_;
}

PgConnection::Transaction::~Transaction() {
    if (!open_) return;
    --c_.transactionDepth_;
    // On a broken connection, the server has already dropped the transaction. The ROLLBACK result
    // is discarded.
    if (c_.conn_ && PQstatus(c_.conn_) == CONNECTION_OK) {
        pg_result* r = PQexec(c_.conn_, "ROLLBACK");
        if (r) PQclear(r);
    }
}

void PgConnection::Transaction::Commit() {
    // Closed and uncounted before COMMIT is sent, so if COMMIT throws, the destructor does not
    // lower the depth a second time. After a break, whether the COMMIT took effect is not known.
    open_ = false;
    --c_.transactionDepth_;
    c_.Exec("COMMIT");
}

}  // namespace coord
