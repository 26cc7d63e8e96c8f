#pragma once
// Signed-in sessions and the brake on guessed passwords. Thread-safe.
//
// A session is known by a 32-byte random token in the browser's cookie; the server keeps only
// the token's hash. It ends on sign-out, after IdleSeconds without a request, when its user is
// removed or given a new password, or when the count is full and it is the least recently used.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace web {

using Clock = std::chrono::steady_clock;

struct Session {
    std::string user;
    std::string csrf;          // the token every change must carry (X-CSRF-Token)
    std::string passwordHash;  // the user's hash when signed in: a new password ends it
    Clock::time_point lastSeen;
};

class Sessions {
public:
    Sessions(std::chrono::seconds idle, size_t limit) : idle_(idle), limit_(limit) {}

    // A new session; its cookie token (returned) is never kept.
    std::string Create(const std::string& user, const std::string& passwordHash, Clock::time_point now = Clock::now());
    // The session of a cookie token, its idle time renewed; nullopt when unknown or expired.
    std::optional<Session> Touch(const std::string& token, Clock::time_point now = Clock::now());
    void End(const std::string& token);
    size_t Count();

private:
    std::mutex lock_;
    std::chrono::seconds idle_;
    size_t limit_;
    std::map<std::string, Session> byHash_;
};

// Failed sign-ins per key ("addr:1.2.3.4", "user:NAME") within a window: from the third on
// each waits longer (1, 2, 4, 8 s), from the tenth the key is refused until the window since
// its last failure has passed. A success clears the user's key (not the address's).
class Throttle {
public:
    explicit Throttle(std::chrono::seconds window = std::chrono::minutes(15), int slowAfter = 3, int refuseAfter = 10)
        : window_(window), slowAfter_(slowAfter), refuseAfter_(refuseAfter) {}

    struct Verdict {
        bool refused = false;
        std::chrono::milliseconds delay{0};
    };
    Verdict Check(const std::string& key, Clock::time_point now = Clock::now());
    void Failed(const std::string& key, Clock::time_point now = Clock::now());
    void Clear(const std::string& key);

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    std::mutex lock_;
    std::chrono::seconds window_;
    int slowAfter_, refuseAfter_;
    std::map<std::string, Record> records_;
};

}  // namespace web
