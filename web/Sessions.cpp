/*
 * Keeps sessions in a map keyed by the hash of their cookie token, and counts failed sign-ins per
 * key; each class has its own mutex. Create drops idle sessions and evicts the least recently seen
 * ones before it adds a session. Touch renews a session on use or removes it if it has expired.
 * Throttle's Check turns a key's failure count into a delay or a refusal, and Failed and Clear
 * update that count.
 */
#include "web/Sessions.h"

#include <algorithm>

#include "web/Users.h"

namespace web {

std::string Sessions::Create(const std::string& user, const std::string& passwordHash, Clock::time_point now) {
    // The token is made before the lock is taken. Only its hash becomes the map key, and a second
    // token from NewToken becomes the session's CSRF value.
    const std::string token = NewToken();
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = byHash_.begin(); it != byHash_.end();)
        it = now - it->second.lastSeen > idle_ ? byHash_.erase(it) : std::next(it);
    // Evicts the least recently seen sessions until a slot is free. The emptiness test ends the
    // loop when limit_ is 0, so one session is still stored then.
    while (byHash_.size() >= limit_ && !byHash_.empty()) {
        auto oldest = std::min_element(byHash_.begin(), byHash_.end(), [](const auto& a, const auto& b) {
            return a.second.lastSeen < b.second.lastSeen;
        });
        byHash_.erase(oldest);
    }
    byHash_[TokenHash(token)] = Session{user, NewToken(), passwordHash, now};
    return token;
}

std::optional<Session> Sessions::Touch(const std::string& token, Clock::time_point now) {
    // NewToken always yields 43 characters, so any other length is refused without hashing.
    if (token.size() != 43) return std::nullopt;
    const std::string key = TokenHash(token);
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = byHash_.find(key);
    if (it == byHash_.end()) return std::nullopt;
    // An expired session is removed when it is first looked up, not only when Create prunes the
    // map.
    if (now - it->second.lastSeen > idle_) {
        byHash_.erase(it);
        return std::nullopt;
    }
    it->second.lastSeen = now;
    return it->second;
}

void Sessions::End(const std::string& token) {
    const std::string key = TokenHash(token);
    std::lock_guard<std::mutex> hold(lock_);
    byHash_.erase(key);
}

size_t Sessions::Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return byHash_.size();
}

Throttle::Verdict Throttle::Check(const std::string& key, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = records_.find(key);
    Verdict v;
    if (it == records_.end()) return v;
    if (now - it->second.last > window_) {
        records_.erase(it);
        return v;
    }
    const int f = it->second.failures;
    if (f >= refuseAfter_) v.refused = true;
    else if (f >= slowAfter_) v.delay = std::chrono::milliseconds(1000 << std::min(f - slowAfter_, 3));
    return v;
}

void Throttle::Failed(const std::string& key, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(lock_);
    if (records_.size() > 100000) {
        // A flood of addresses: forget those whose window has passed, else the oldest half.
        for (auto it = records_.begin(); it != records_.end();)
            it = now - it->second.last > window_ ? records_.erase(it) : std::next(it);
        while (records_.size() > 50000) records_.erase(records_.begin());
    }
    Record& r = records_[key];
    // A count whose window has passed restarts from zero. A new record has failures 0 and skips
    // this test, so its default last time is never compared.
    if (r.failures > 0 && now - r.last > window_) r.failures = 0;
    ++r.failures;
    r.last = now;
}

void Throttle::Clear(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    records_.erase(key);
}

}  // namespace web
