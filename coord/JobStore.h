#pragma once
// The jobs table of the coordination database: what workers on several machines share about
// jobs. A job's id comes from a sequence when it enters and is its place in the order; a
// claim sets it running under a new attempt and a random token and a lease that the
// database's clock alone judges. Every write after the claim (renewal, progress, the delivery
// turn, delivery, failure) carries the id, attempt and token and changes nothing once they no
// longer hold: Fence::Lost, and the worker must stop that job and publish nothing.
// Database trouble comes out as DbError (PgConnection.h).
#include <optional>
#include <string>
#include <vector>

#include "coord/PgConnection.h"
#include "coord/WorkerIdentity.h"

namespace coord {

// A job this worker holds.
struct Claim {
    long long id = 0;
    int attempt = 0;
    std::string token;
    std::string jobName, baseName, queuedName;
};

enum class Fence { Held, Lost };

enum class TurnOutcome {
    Taken,        // this job holds its base name's delivery turn
    Busy,         // another job holds it and its lease holds: ask again shortly
    Superseded,   // a job later in the order has delivered this base name: deliver nothing
    Lost          // this claim no longer holds
};

struct TurnTaken {
    TurnOutcome outcome = TurnOutcome::Lost;
    // The turn's last holder took it and never gave it back (its worker stopped while it
    // published): what it left in the output folder is to be looked at before publishing.
    long long unfinishedHolder = 0;
};

// One row of the listing for the report and the web pages.
struct JobState {
    long long id = 0;
    std::string jobName, baseName, state;   // waiting, running, delivered, superseded, failed
    int attempt = 0;
    std::string host, machineId, installation;
    long pid = 0;
    std::string stage;
    long long linesDone = 0, linesTotal = 0;
    std::string error;
    std::string entered, finished;   // UTC, ISO 8601; finished empty while unfinished
    bool leaseExpired = false;       // running, but its lease ran out (to be returned)
};

struct Rescued {
    long long id = 0;
    std::string jobName, lastHost;
    bool failed = false;   // stopped its worker too often: failed, not returned
};

class JobStore {
public:
    explicit JobStore(PgConnection& db) : db_(db) {}

    // Enters a job (idempotent by queuedName); its id. Runs inside the caller's transaction
    // when there is one.
    long long Insert(const std::string& jobName, const std::string& baseName, const std::string& queuedName);
    bool Exists(const std::string& queuedName);
    // The state of the job entered under that name; empty when there is none.
    std::string StateOf(const std::string& queuedName);

    // Claims the first waiting job in order, in one statement. oneRunningPerName: a job
    // waits while an earlier job of its base name is unfinished.
    std::optional<Claim> ClaimNext(const WorkerIdentity& who, int leaseSeconds, bool oneRunningPerName);

    Fence Renew(const Claim& c, int leaseSeconds);
    Fence Progress(const Claim& c, const std::string& stage, long long linesDone, long long linesTotal);
    // Whether a job later in the order has delivered this base name (Held and superseded
    // set), or the claim is lost.
    Fence CheckSuperseded(const Claim& c, bool& superseded);
    TurnTaken TakeTurn(const Claim& c);
    // The results are published: the job is delivered and the turn given back, with this
    // job's id as the base name's last delivered. Lost when the claim or the turn is not held.
    // Done again after an answer that never came, it is Held.
    Fence Delivered(const Claim& c);
    // Ends the job without delivering (a later job of its name has delivered): superseded.
    Fence EndSuperseded(const Claim& c);
    Fence Fail(const Claim& c, const std::string& reason);

    // Returns every running job whose lease ran out by the database's clock to waiting,
    // keeping its id (its place in the order), in one statement; one that has been claimed
    // maxAttempts times fails instead.
    std::vector<Rescued> RescueExpired(int maxAttempts);

    // Newest first.
    std::vector<JobState> List(int limit);
    // Forgets finished jobs older than that many days.
    long long Purge(int days);

private:
    Fence finish(const Claim& c, const char* state, const std::string& error);
    PgConnection& db_;
};

}  // namespace coord
