#include "engines/costmodel/CostDb.h"

#include <sodium.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <vector>

namespace vt {

struct CostDb::Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    ~Handles() {
        if (connected) SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

namespace {

// Diagnostics of a handle as "SQLSTATE: message" lines; first state in state.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string* state = nullptr) {
    std::string text;
    for (SQLSMALLINT i = 1; i <= 5; ++i) {
        SQLCHAR st[6] = {0};
        SQLCHAR msg[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLRETURN r = SQLGetDiagRec(type, handle, i, st, &native, msg, sizeof msg, &len);
        if (!SQL_SUCCEEDED(r)) break;
        if (state && state->empty()) *state = reinterpret_cast<char*>(st);
        std::string m(reinterpret_cast<char*>(msg));
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
        if (!text.empty()) text += " | ";
        text += std::string(reinterpret_cast<char*>(st)) + ": " + m;
    }
    return text.empty() ? "no diagnostics from the driver" : text;
}

// A bound parameter: a text, or a whole number.
struct Param {
    explicit Param(const std::string* t) : text(t) {}
    explicit Param(long long n) : number(n) {}
    const std::string* text = nullptr;
    SQLBIGINT number = 0;
};

class Statement {
public:
    explicit Statement(SQLHDBC dbc) { ok_ = SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st_)); }
    ~Statement() {
        if (ok_) SQLFreeHandle(SQL_HANDLE_STMT, st_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return ok_; }
    SQLHSTMT handle() const { return st_; }
    std::string error() const { return diagnostics(SQL_HANDLE_STMT, st_); }

    // Binds text parameters (kept alive by the caller) and runs the statement.
    bool run(const char* sql, const std::vector<const std::string*>& params = {}) {
        std::vector<Param> all;
        for (const std::string* p : params) all.emplace_back(p);
        return run(sql, all);
    }
    // Binds text and whole-number parameters (texts kept alive by the caller) and runs it.
    bool run(const char* sql, std::vector<Param>& params) {
        if (!ok_) return false;
        lens_.assign(params.size(), 0);
        for (size_t i = 0; i < params.size(); ++i) {
            Param& p = params[i];
            SQLRETURN r;
            if (p.text) {
                lens_[i] = static_cast<SQLLEN>(p.text->size());
                r = SQLBindParameter(st_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                     std::max<SQLULEN>(1, p.text->size()), 0, const_cast<char*>(p.text->data()),
                                     static_cast<SQLLEN>(p.text->size()), &lens_[i]);
            } else {
                lens_[i] = 0;
                r = SQLBindParameter(st_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                     SQL_BIGINT, 0, 0, &p.number, 0, &lens_[i]);
            }
            if (!SQL_SUCCEEDED(r)) return false;
        }
        SQLRETURN r = SQLExecDirect(st_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
        return SQL_SUCCEEDED(r) || r == SQL_NO_DATA;
    }
    // 1 a row, 0 no more rows, -1 error.
    int fetch() {
        SQLRETURN r = SQLFetch(st_);
        if (r == SQL_NO_DATA) return 0;
        return SQL_SUCCEEDED(r) ? 1 : -1;
    }
    // Rows a DELETE, UPDATE or INSERT touched; -1 when the driver cannot tell.
    long rowsTouched() {
        SQLLEN n = -1;
        return SQL_SUCCEEDED(SQLRowCount(st_, &n)) ? static_cast<long>(n) : -1;
    }
    std::string text(SQLUSMALLINT col) {
        std::string out;
        char buf[512];
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN r = SQLGetData(st_, col, SQL_C_CHAR, buf, sizeof buf, &ind);
            if (r == SQL_NO_DATA || !SQL_SUCCEEDED(r) || ind == SQL_NULL_DATA) break;
            size_t got = std::strlen(buf);
            out.append(buf, got);
            if (r == SQL_SUCCESS) break;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();  // CHAR(n) pads
        return out;
    }
    double number(SQLUSMALLINT col) {
        double v = 0;
        SQLLEN ind = 0;
        SQLRETURN r = SQLGetData(st_, col, SQL_C_DOUBLE, &v, sizeof v, &ind);
        return SQL_SUCCEEDED(r) && ind != SQL_NULL_DATA ? v : 0.0;
    }

private:
    SQLHSTMT st_ = SQL_NULL_HSTMT;
    bool ok_ = false;
    std::vector<SQLLEN> lens_;
};

// Runs a query and calls row for every row; false with error set on failure.
bool query(SQLHDBC dbc, const char* sql, const std::function<void(Statement&)>& row, std::string& error,
           const std::vector<const std::string*>& params = {}) {
    Statement st(dbc);
    if (!st.ok()) {
        error = "cannot make a statement: " + diagnostics(SQL_HANDLE_DBC, dbc);
        return false;
    }
    if (!st.run(sql, params)) {
        error = std::string("query failed (") + sql + "): " + st.error();
        return false;
    }
    for (;;) {
        int f = st.fetch();
        if (f == 0) return true;
        if (f < 0) {
            error = std::string("reading rows failed (") + sql + "): " + st.error();
            return false;
        }
        row(st);
    }
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

CostDb::CostDb() : h_(std::make_unique<Handles>()) {}
CostDb::~CostDb() = default;

CostDb::Status CostDb::connect(const std::string& dataSource, const std::string& user,
                               const std::string& password) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env)) ||
        !SQL_SUCCEEDED(SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc))) {
        error_ = "the ODBC driver manager could not start";
        return Status::NotReachable;
    }
    SQLSetConnectAttr(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    SQLRETURN r = SQLConnect(h_->dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dataSource.c_str())), SQL_NTS,
                             reinterpret_cast<SQLCHAR*>(const_cast<char*>(user.c_str())), SQL_NTS,
                             reinterpret_cast<SQLCHAR*>(const_cast<char*>(password.c_str())), SQL_NTS);
    if (!SQL_SUCCEEDED(r)) {
        std::string state;
        error_ = diagnostics(SQL_HANDLE_DBC, h_->dbc, &state);
        // A server that refuses the user or password: SQLSTATE class 28, or the driver's
        // connection failure naming authentication.
        if (startsWith(state, "28") || error_.find("authentication failed") != std::string::npos ||
            error_.find("password") != std::string::npos)
            return Status::LogonRefused;
        return Status::NotReachable;
    }
    h_->connected = true;
    return Status::Ok;
}

CostDb::Status CostDb::logonHash(const std::string& user, std::string& hash) {
    if (sodium_init() < 0) {
        error_ = "the encryption library could not start";
        return Status::Broken;
    }
    hash.clear();
    int rows = 0;
    if (!query(h_->dbc, "SELECT pw_hash FROM vt_users WHERE user_name = ?",
               [&](Statement& st) {
                   if (rows++ == 0) hash = st.text(1);
               },
               error_, {&user}))
        return Status::Broken;
    return Status::Ok;
}

CostDb::Status CostDb::verifyLogon(const std::string& hash, const std::string& password, std::string& error) {
    if (sodium_init() < 0) {
        error = "the encryption library could not start";
        return Status::Broken;
    }
    if (hash.empty()) {
        // The same work as a real check, so a caller cannot tell unknown users by the time.
        char dummy[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str_alg(dummy, "x", 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) == 0)
            if (crypto_pwhash_str_verify(dummy, password.data(), password.size()) == 0) error.clear();
        error = "unknown user or wrong password";
        return Status::LogonRefused;
    }
    if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) {
        error = "unknown user or wrong password";
        return Status::LogonRefused;
    }
    return Status::Ok;
}

CostDb::Status CostDb::setPassword(const std::string& user, const std::string& password) {
    if (sodium_init() < 0) {
        error_ = "the encryption library could not start";
        return Status::Broken;
    }
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        error_ = "not enough memory to hash the password";
        return Status::Broken;
    }
    std::string h(hash);
    int rows = 0;
    if (!query(h_->dbc, "SELECT user_name FROM vt_users WHERE user_name = ?", [&](Statement&) { ++rows; }, error_,
               {&user}))
        return Status::Broken;
    const char* sql = rows ? "UPDATE vt_users SET pw_hash = ? WHERE user_name = ?"
                           : "INSERT INTO vt_users (pw_hash, user_name) VALUES (?, ?)";
    Statement st(h_->dbc);
    if (!st.run(sql, {&h, &user})) {
        error_ = "storing the password failed: " + st.error();
        return Status::Broken;
    }
    // Keys handed out under the old password end with it (a database without the table has none).
    Statement keys(h_->dbc);
    keys.run("DELETE FROM vt_logon_keys WHERE user_name = ?", {&user});
    return Status::Ok;
}

CostDb::Status CostDb::takeLogonKey(const std::string& user, const std::string& digest, long long now,
                                    bool& taken) {
    taken = false;
    std::vector<Param> params{Param(&digest), Param(&user), Param(now)};
    Statement st(h_->dbc);
    if (!st.run("DELETE FROM vt_logon_keys WHERE key_hash = ? AND user_name = ? AND expires_at >= ?", params)) {
        error_ = "the job logon keys cannot be read: " + st.error();
        return Status::Broken;
    }
    taken = st.rowsTouched() == 1;
    return Status::Ok;
}

CostDb::Status CostDb::keepLogonKey(const std::string& user, const std::string& digest, long long now,
                                    long long expiresAt) {
    auto attempt = [&](std::string& why) {
        std::vector<Param> expired{Param(now)};
        Statement drop(h_->dbc);
        if (!drop.run("DELETE FROM vt_logon_keys WHERE expires_at < ?", expired)) {
            why = drop.error();
            return false;
        }
        std::vector<Param> row{Param(&digest), Param(&user), Param(expiresAt)};
        Statement add(h_->dbc);
        if (!add.run("INSERT INTO vt_logon_keys (key_hash, user_name, expires_at) VALUES (?, ?, ?)", row)) {
            why = add.error();
            return false;
        }
        return true;
    };
    std::string why;
    if (attempt(why)) return Status::Ok;
    // A database made before job keys existed: the table is made once.
    Statement make(h_->dbc);
    if (!make.run("CREATE TABLE IF NOT EXISTS vt_logon_keys (key_hash VARCHAR(64) NOT NULL PRIMARY KEY, "
                  "user_name VARCHAR(64) NOT NULL, expires_at BIGINT NOT NULL)") ||
        !attempt(why)) {
        error_ = "the job logon key cannot be stored: " + why;
        return Status::Broken;
    }
    return Status::Ok;
}

CostDb::Status CostDb::load(CostData& data) {
    data = CostData();
    data.variableShare.fill(1.0);
    SQLHDBC dbc = h_->dbc;
    std::string bad;
    auto laneOf = [](const std::string& s) { return s == "DOM" ? 0 : s == "TB" ? 1 : s == "WW" ? 2 : -1; };
    auto modeOf = [](const std::string& s) { return s == "A" ? 0 : s == "G" ? 1 : -1; };

    bool ok =
        query(dbc, "SELECT model_id, name, kind, base_model FROM vt_models",
              [&](Statement& st) {
                  Model m;
                  m.id = static_cast<long>(st.number(1));
                  m.name = st.text(2);
                  std::string k = st.text(3);
                  m.kind = k.empty() ? 'H' : k[0];
                  m.base = static_cast<long>(st.number(4));
                  if (m.kind != 'H' && m.kind != 'M' && m.kind != 'F') bad = "model " + std::to_string(m.id) + " has the kind " + k;
                  data.models[m.id] = m;
              },
              error_) &&
        query(dbc,
              "SELECT model_id, component, lane, svc_mode, per_shipment, per_piece, per_kg, per_km FROM vt_unit_costs",
              [&](Statement& st) {
                  long model = static_cast<long>(st.number(1));
                  std::string comp = st.text(2), lane = st.text(3), mode = st.text(4);
                  int c = ComponentIndex(comp), l = laneOf(lane), m = modeOf(mode);
                  if (c < 0 || l < 0 || m < 0) {
                      bad = "unit cost row " + comp + "/" + lane + "/" + mode + " not understood";
                      return;
                  }
                  UnitCost& u = data.unitCosts[model][static_cast<size_t>(l)][static_cast<size_t>(m)][static_cast<size_t>(c)];
                  u.perShipment = st.number(5);
                  u.perPiece = st.number(6);
                  u.perKg = st.number(7);
                  u.perKm = st.number(8);
              },
              error_) &&
        query(dbc, "SELECT code, variable_share FROM vt_components",
              [&](Statement& st) {
                  int c = ComponentIndex(st.text(1));
                  if (c >= 0) data.variableShare[static_cast<size_t>(c)] = st.number(2);
              },
              error_) &&
        query(dbc, "SELECT model_id, component, factor FROM vt_escalation",
              [&](Statement& st) {
                  long model = static_cast<long>(st.number(1));
                  auto it = data.escalation.find(model);
                  if (it == data.escalation.end()) {
                      std::array<double, kComponents> ones;
                      ones.fill(1.0);
                      it = data.escalation.emplace(model, ones).first;
                  }
                  int c = ComponentIndex(st.text(2));
                  if (c >= 0) it->second[static_cast<size_t>(c)] = st.number(3);
              },
              error_) &&
        query(dbc, "SELECT term_no, latitude, longitude FROM vt_terminals",
              [&](Statement& st) {
                  std::string no = st.text(1);
                  data.terminals[no] = Terminal{st.number(2), st.number(3)};
              },
              error_) &&
        query(dbc, "SELECT svc_abbr, svc_mode FROM vt_services",
              [&](Statement& st) {
                  std::string abbr = st.text(1);
                  int m = modeOf(st.text(2));
                  if (m >= 0) data.services[abbr] = static_cast<Mode>(m);
              },
              error_) &&
        query(dbc, "SELECT account, discount_pct FROM vt_accounts",
              [&](Statement& st) {
                  std::string acct = st.text(1);
                  data.accountDiscountPct[acct] = st.number(2);
              },
              error_) &&
        query(dbc, "SELECT lane, default_km FROM vt_lanes",
              [&](Statement& st) {
                  int l = laneOf(st.text(1));
                  if (l >= 0) data.defaultKm[static_cast<size_t>(l)] = st.number(2);
              },
              error_) &&
        query(dbc, "SELECT setting, amount FROM vt_settings",
              [&](Statement& st) {
                  std::string name = st.text(1);
                  double v = st.number(2);
                  if (name == "circuity_air") data.circuityAir = v;
                  else if (name == "circuity_ground") data.circuityGround = v;
                  else if (name == "min_km") data.minKm = v;
                  else if (name == "density_lb_ft3") data.densityLbPerCubicFoot = v;
                  else if (name == "letter_cube") data.letterCube = v;
              },
              error_);
    if (!ok) return Status::Broken;
    if (!bad.empty()) {
        error_ = bad;
        return Status::Broken;
    }
    return Status::Ok;
}

}  // namespace vt
