#include "data/mkdata/CentralCostDb.h"

#include <sodium.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "util/CostPassword.h"
#include "util/Ini.h"
#include "data/mkdata/CostDatabase.h"
#include "data/mkdata/InstallFiles.h"
#include "tables/FreshFile.h"

namespace fs = std::filesystem;

namespace mkdata {

PgConnection ParsePgConnection(const std::string& text) {
    PgConnection c;
    bool haveHost = false, haveDb = false;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    while (true) {
        skipBlanks();
        if (i >= text.size()) break;
        size_t start = i;
        while (i < text.size() && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::string key = text.substr(start, i - start);
        skipBlanks();
        if (i >= text.size() || text[i] != '=') throw std::runtime_error("--cost-db: \"" + key + "\" without a value");
        ++i;
        skipBlanks();
        std::string value;
        if (i < text.size() && text[i] == '\'') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char ch = text[i++];
                if (ch == '\\' && i < text.size()) { value += text[i++]; continue; }
                if (ch == '\'') { closed = true; break; }
                value += ch;
            }
            if (!closed) throw std::runtime_error("--cost-db: the value of " + key + " has no closing quote");
        } else {
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) value += text[i++];
        }
        for (unsigned char ch : value)
            if (ch < 0x20 || ch == 0x7F) throw std::runtime_error("--cost-db: a control character in " + key);
        if (value.empty()) throw std::runtime_error("--cost-db: " + key + " is empty");
        if (key == "host") { c.host = value; haveHost = true; }
        else if (key == "port") {
            if (value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) < 1 || std::stoi(value) > 65535)
                throw std::runtime_error("--cost-db: port " + value + " is not a port number");
            c.port = value;
        }
        else if (key == "dbname") { c.dbname = value; haveDb = true; }
        else if (key == "user") c.user = value;
        else if (key == "sslmode") c.sslmode = value;
        else throw std::runtime_error("--cost-db: unknown keyword \"" + key + "\" (host, port, dbname, user, sslmode)");
    }
    if (!haveHost) throw std::runtime_error("--cost-db: no host (a server name or the folder of its socket)");
    if (!haveDb) throw std::runtime_error("--cost-db: no dbname");
    return c;
}

std::string PostgresOdbcDriver() {
    std::error_code ec;
    for (const auto& lib : fs::directory_iterator("/usr/lib", ec)) {
        fs::path candidate = lib.path() / "odbc/psqlodbcw.so";
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    return "PostgreSQL Unicode";
}

std::vector<std::string> SplitSqlScript(const std::string& script) {
    std::vector<std::string> statements;
    std::string current;
    auto finish = [&] {
        size_t b = current.find_first_not_of(" \t\r\n");
        if (b != std::string::npos) {
            size_t e = current.find_last_not_of(" \t\r\n");
            statements.push_back(current.substr(b, e - b + 1));
        }
        current.clear();
    };
    bool quoted = false;
    for (size_t i = 0; i < script.size(); ++i) {
        char ch = script[i];
        if (quoted) {
            current += ch;
            if (ch == '\'') quoted = false;   // a doubled quote closes and reopens
        } else if (ch == '\'') {
            quoted = true;
            current += ch;
        } else if (ch == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            while (i < script.size() && script[i] != '\n') ++i;
            current += '\n';
        } else if (ch == ';') {
            finish();
        } else {
            current += ch;
        }
    }
    finish();
    return statements;
}

namespace {

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    SQLCHAR state[6], message[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    for (SQLSMALLINT rec = 1; rec <= 3; ++rec) {
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, rec, state, &native, message, sizeof message, &len))) break;
        if (!text.empty()) text += "; ";
        text += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }
    return text.empty() ? "no diagnostics" : text;
}

// One connection with autocommit off: everything up to commit() is one transaction.
class Connection {
public:
    Connection(const std::string& dataSource, const std::string& user, const std::string& password) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)) ||
            !SQL_SUCCEEDED(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
            !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_)))
            throw std::runtime_error("the ODBC driver manager could not start");
        SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
        SQLRETURN r = SQLConnect(dbc_, sqlText(dataSource), SQL_NTS, sqlText(user), SQL_NTS, sqlText(password), SQL_NTS);
        if (!SQL_SUCCEEDED(r)) throw std::runtime_error("cannot connect to the cost database: " + diagnostics(SQL_HANDLE_DBC, dbc_));
        connected_ = true;
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    }
    ~Connection() {
        if (connected_) {
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);   // nothing left when commit() was not reached
            SQLDisconnect(dbc_);
        }
        if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs sql with the text parameters bound in order; the first column of each row goes to
    // rows. what names the statement in a failure.
    void run(const std::string& sql, const std::vector<std::string>& params, const std::string& what,
             std::vector<std::string>* rows = nullptr) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st)))
            throw std::runtime_error(what + ": " + diagnostics(SQL_HANDLE_DBC, dbc_));
        struct Free {
            SQLHSTMT s;
            ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, s); }
        } free{st};
        std::vector<SQLLEN> lengths(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            lengths[i] = static_cast<SQLLEN>(params[i].size());
            SQLBindParameter(st, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                             params[i].size() + 1, 0, const_cast<char*>(params[i].data()),
                             static_cast<SQLLEN>(params[i].size()), &lengths[i]);
        }
        SQLRETURN r = params.empty() ? SQLExecDirect(st, sqlText(sql), SQL_NTS)
                                     : (SQLPrepare(st, sqlText(sql), SQL_NTS) == SQL_ERROR ? SQL_ERROR : SQLExecute(st));
        if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA)
            throw std::runtime_error(what + ": " + diagnostics(SQL_HANDLE_STMT, st));
        if (!rows) return;
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            char buf[512];
            SQLLEN len = 0;
            if (!SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &len)) || len == SQL_NULL_DATA)
                rows->emplace_back();
            else
                rows->emplace_back(buf);
        }
    }
    void commit() {
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT)))
            throw std::runtime_error("cannot commit: " + diagnostics(SQL_HANDLE_DBC, dbc_));
    }

private:
    static SQLCHAR* sqlText(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

// Any number: installations of one database agree on it.
constexpr const char* kLoadLock = "SELECT pg_advisory_xact_lock(7305120026)";

}  // namespace

void InstallCentralCostDatabase(const std::string& home, const PgConnection& c, const std::string& password,
                                const std::string& sqlScript, const std::string& program, bool& loaded) {
    if (sodium_init() < 0) throw std::runtime_error("the encryption library could not start");
    loaded = false;
    const std::string iniPath = home + "odbc.ini";
    std::string text = std::string("[") + kCostDataSource + "]\n" + "Description=Tessaly cost database (central)\n" +
                       "Driver=" + PostgresOdbcDriver() + "\n" + "Servername=" + c.host + "\n" + "Port=" + c.port +
                       "\n" + "Database=" + c.dbname + "\n";
    if (!c.sslmode.empty()) text += "SSLmode=" + c.sslmode + "\n";
    // The connection goes through the data source as the cost program's will, written under a
    // fresh name: odbc.ini takes it only once the database is there, so a server that cannot
    // be reached or a wrong password leaves the installation as it was.
    std::string fresh;
    const int fd = tables::CreateBeside(iniPath, fresh, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + iniPath + ": " + std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !written) {
        ::unlink(fresh.c_str());
        throw std::runtime_error("cannot write " + iniPath);
    }
    struct FreshIni {
        std::string path;
        ~FreshIni() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } pending{fresh};
    ::setenv("ODBCINI", fresh.c_str(), 1);
    Connection db(kCostDataSource, c.user, password);
    db.run(kLoadLock, {}, "cannot lock the cost database");
    std::vector<std::string> found;
    db.run("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
           "AND table_name = 'vt_models'",
           {}, "cannot look at the cost database", &found);
    if (found.empty()) {
        for (const std::string& statement : SplitSqlScript(ReadWholeFile(sqlScript)))
            db.run(statement, {}, sqlScript);
        loaded = true;
    }
    std::vector<std::string> hashes;
    db.run("SELECT pw_hash FROM vt_users WHERE user_name = ?", {c.user}, "cannot read the users", &hashes);
    const bool matches = !hashes.empty() &&
                         crypto_pwhash_str_verify(hashes[0].c_str(), password.data(), password.size()) == 0;
    if (!matches) {
        char hash[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
            throw std::runtime_error("not enough memory to hash the password");
        db.run(hashes.empty() ? "INSERT INTO vt_users (pw_hash, user_name) VALUES (?, ?)"
                              : "UPDATE vt_users SET pw_hash = ? WHERE user_name = ?",
               {hash, c.user}, "cannot store the user's password");
    }
    db.commit();

    InstallCostProgram(home, program, password, c.user);
    if (!tables::PutInPlace(fresh, iniPath)) throw std::runtime_error("cannot write " + iniPath + ": " + std::strerror(errno));
    pending.path.clear();
    ::setenv("ODBCINI", iniPath.c_str(), 1);
    std::error_code ec;
    fs::remove(home + "Data/vt_local.db", ec);   // a local database of an earlier layout is not used
}

}  // namespace mkdata
