#pragma once
// One connection to the coordination database through libpq. It is made from a connection
// string without a password and the password handed in (kept only in this object's memory,
// wiped when it goes, never logged). A call finding the connection lost reconnects by itself;
// an outage is logged once when it begins and once when it ends, through the caller's log.
// Not for use by two threads at once: each thread keeps a connection of its own.
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace coord {

using LogFn = std::function<void(const std::string&)>;

// A statement that failed. unreachable: the server could not be reached or the connection
// broke (the call may be tried again later; whether a statement sent before the break took
// effect is not known). sqlState is the server's five-character code where there is one.
class DbError : public std::runtime_error {
public:
    DbError(const std::string& what, bool unreachable, std::string sqlState = "")
        : std::runtime_error(what), unreachable_(unreachable), sqlState_(std::move(sqlState)) {}
    bool Unreachable() const { return unreachable_; }
    const std::string& SqlState() const { return sqlState_; }

private:
    bool unreachable_;
    std::string sqlState_;
};

// The rows a statement returned, as text.
class PgResult {
public:
    explicit PgResult(pg_result* r);
    ~PgResult();
    PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    PgResult& operator=(PgResult&&) = delete;

    int Rows() const;
    long long Affected() const;   // rows changed by an INSERT, UPDATE or DELETE
    bool IsNull(int row, int col) const;
    std::string Text(int row, int col) const;
    long long Number(int row, int col) const;   // 0 for NULL

private:
    pg_result* r_;
};

class PgConnection {
public:
    // Refuses (std::invalid_argument) a connection string libpq cannot read or one that
    // holds a password: the password is handed in on its own.
    PgConnection(const std::string& conninfo, std::string password, LogFn log);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Whether the database answers now, connecting again where the connection was lost.
    bool Reachable();
    // Runs one statement with text parameters (none NULL). Throws DbError.
    PgResult Exec(const std::string& sql, const std::vector<std::string>& params = {});
    // The same, a NULL where a parameter's flag is false.
    PgResult ExecNullable(const std::string& sql, const std::vector<std::string>& params,
                          const std::vector<bool>& present);

    // Several statements separated by ';', without parameters (the tables' upgrades).
    void ExecScript(const std::string& sql);

    // A transaction: rolled back by the destructor unless committed. Throws DbError.
    class Transaction {
    public:
        explicit Transaction(PgConnection& c);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void Commit();

    private:
        PgConnection& c_;
        bool open_ = true;
    };

    // Called once after every connection made (the first and each after an outage), before
    // any statement runs on it: the schema check. It may throw DbError.
    void OnConnect(std::function<void(PgConnection&)> hook) { onConnect_ = std::move(hook); }
    // How long since the outage began, zero while connected.
    std::chrono::steady_clock::duration DownFor() const;

private:
    bool connect(std::string& error);
    void lost(const std::string& why);
    void up();
    [[noreturn]] void fail(pg_result* r, const std::string& sql);

    std::string conninfo_, password_;
    LogFn log_;
    pg_conn* conn_ = nullptr;
    bool down_ = false;            // an outage is under way (and was logged)
    bool inHook_ = false;
    int transactionDepth_ = 0;
    std::chrono::steady_clock::time_point downSince_{};
    std::function<void(PgConnection&)> onConnect_;
};

}  // namespace coord
