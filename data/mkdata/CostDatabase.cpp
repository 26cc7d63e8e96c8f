#include "data/mkdata/CostDatabase.h"

#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "util/CostPassword.h"
#include "util/Ini.h"
#include "data/mkdata/InstallFiles.h"

namespace fs = std::filesystem;

namespace mkdata {

namespace {

class Db {
public:
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot create " + path + ": " + why);
        }
    }
    ~Db() { sqlite3_close(db_); }
    void exec(const std::string& sql, const std::string& what) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string why = err ? err : "unknown error";
            sqlite3_free(err);
            throw std::runtime_error(what + ": " + why);
        }
    }
    void addUser(const std::string& user, const std::string& hash) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "INSERT INTO vt_users (user_name, pw_hash) VALUES (?, ?)", -1, &st, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error(std::string("cannot add the user: ") + sqlite3_errmsg(db_));
        sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("cannot add the user: ") + sqlite3_errmsg(db_));
    }

private:
    sqlite3* db_ = nullptr;
};

std::string randomPassword() {
    std::string pw(8, 'a');
    for (char& c : pw) c = static_cast<char>('a' + randombytes_uniform(26));
    return pw;
}

}  // namespace

void InstallCostProgram(const std::string& home, const std::string& program, const std::string& password,
                        const std::string& user) {
    PutFileCopy(program, home + "vt2bidui", 0755);
    costpw::Store(home + "TSBids.Ini", password);
    // The program reads the password from standard input: no process listing shows it. The
    // user is written always: a layout made again for another user must not keep the old one.
    IniFile settings;
    std::string why;
    if (settings.Load(home + "TSBids.Ini", why) == IniFile::LoadResult::Unreadable ||
        !settings.WriteString(costpw::kSection, "PasswordVia", "stdin") ||
        !settings.WriteString(costpw::kSection, "User", user) || !settings.Save(home + "TSBids.Ini", why))
        throw std::runtime_error("cannot write the cost-model settings to " + home + "TSBids.Ini: " + why);
}

std::string SqliteOdbcDriver() {
    std::error_code ec;
    for (const auto& lib : fs::directory_iterator("/usr/lib", ec)) {
        fs::path candidate = lib.path() / "odbc/libsqlite3odbc.so";
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    if (fs::exists("/usr/lib/odbc/libsqlite3odbc.so", ec)) return "/usr/lib/odbc/libsqlite3odbc.so";
    return "SQLite3";
}

void InstallCostDatabase(const std::string& home, const std::string& sqlScript, const std::string& program) {
    if (sodium_init() < 0) throw std::runtime_error("the encryption library could not start");
    const std::string dbPath = home + "Data/vt_local.db";
    std::error_code ec;
    fs::remove(dbPath, ec);
    std::string password = randomPassword();
    try {
        {
            Db db(dbPath);
            ::chmod(dbPath.c_str(), 0600);  // it holds the users' hashes
            db.exec("BEGIN", "cost database");
            db.exec(ReadWholeFile(sqlScript), sqlScript);
            char hash[crypto_pwhash_STRBYTES];
            if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                      crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
                throw std::runtime_error("not enough memory to hash the password");
            db.addUser("sysop", hash);
            db.exec("COMMIT", "cost database");
        }

        // The data source the bid system hands the program (ODBCINI). NoCreat keeps a missing
        // database file from being made empty behind the program's back.
        PutFileText(home + "odbc.ini",
                    std::string("[") + kCostDataSource + "]\n" + "Description=Tessaly cost database\n" +
                        "Driver=" + SqliteOdbcDriver() + "\n" + "Database=" + dbPath + "\n" + "NoCreat=1\n" +
                        "Timeout=5000\n",
                    0644);
        InstallCostProgram(home, program, password, "sysop");
    } catch (...) {
        costpw::Wipe(password);
        throw;
    }
    costpw::Wipe(password);
}

}  // namespace mkdata
