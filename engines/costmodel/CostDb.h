#pragma once
// The cost database, reached by data source name through unixODBC: logon check, the data of
// the model, and setting a user's password. Every statement is fixed text; values from
// outside travel as bound parameters.
#include <memory>
#include <string>

#include "engines/costmodel/CostModel.h"

namespace vt {

class CostDb {
public:
    enum class Status { Ok, NotReachable, LogonRefused, Broken };

    CostDb();
    ~CostDb();
    CostDb(const CostDb&) = delete;
    CostDb& operator=(const CostDb&) = delete;

    // Connects to the data source. User and password go to the driver as well, for a server
    // that checks its own logon; empty ones leave the data source's own settings in force.
    Status connect(const std::string& dataSource, const std::string& user, const std::string& password);
    // The logon check against the user's argon2id hash in vt_users, in two halves: the hash
    // (empty for an unknown user), and the check of a password against it, which touches no
    // database and may run on a thread of its own. An unknown user costs as much time as a
    // wrong password.
    Status logonHash(const std::string& user, std::string& hash);
    static Status verifyLogon(const std::string& hash, const std::string& password, std::string& error);
    Status load(CostData& data);
    // Stores the hash of a new password for the user (added when not there yet); the user's
    // job logon keys go with the old password.
    Status setPassword(const std::string& user, const std::string& password);

    // Job logon keys (engines/costmodel/LogonKey.h) in vt_logon_keys, by their digest only.
    // takeLogonKey uses the key up: taken is true when a key of that digest for the user was
    // there and not expired at time now (seconds since 1970), and it is gone afterwards,
    // whoever else tries it at the same moment. keepLogonKey stores one until expiresAt and
    // drops the expired ones (the table is made when the database lacks it).
    Status takeLogonKey(const std::string& user, const std::string& digest, long long now, bool& taken);
    Status keepLogonKey(const std::string& user, const std::string& digest, long long now, long long expiresAt);

    // Why the last call failed: text of the driver's diagnostics, never a password.
    const std::string& error() const { return error_; }

private:
    struct Handles;
    std::unique_ptr<Handles> h_;
    std::string error_;
};

}  // namespace vt
