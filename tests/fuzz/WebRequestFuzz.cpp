// What the web server reads above the HTTP library: a request target (path segments, route,
// query), a Cookie header, Host and Origin, the JSON of a sign-in and a worker's status file.
// Parts: target, cookie header, origin, JSON.
#include <string>

#include "FuzzSupport.h"
#include "web/Parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzz::splitParts(fuzz::asText(data, size), 4);
    const std::string_view target = parts.size() > 0 ? parts[0] : std::string_view();
    const std::string_view cookie = parts.size() > 1 ? parts[1] : std::string_view();
    const std::string_view origin = parts.size() > 2 ? parts[2] : std::string_view();
    const std::string_view json = parts.size() > 3 ? parts[3] : std::string_view();

    if (const auto t = web::ParseTarget(target)) {
        // No segment can name another folder, whatever its encoding was.
        for (const std::string& s : t->segments) {
            FUZZ_CHECK(!s.empty() && s != "." && s != "..");
            FUZZ_CHECK(s.find('/') == std::string::npos && s.find('\\') == std::string::npos);
            for (unsigned char c : s) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
        }
        const web::Routed r = web::RouteOf(*t);
        if (r.route == web::Route::JobFile) FUZZ_CHECK(!r.job.empty() && !r.file.empty());
        if (const auto q = web::ParseQuery(t->query)) {
            FUZZ_CHECK(q->size() <= 32);
            std::string why;
            if (const auto u = web::ParseUploadQuery(*q, &why)) {
                FUZZ_CHECK(std::string("DLN").find(u->options.group) != std::string::npos);
                FUZZ_CHECK(std::string("HMFA").find(u->options.cost) != std::string::npos);
            } else {
                FUZZ_CHECK(!why.empty());
            }
        }
    }
    if (const auto v = web::CookieValue(cookie, "tsbids_session")) FUZZ_CHECK(v->find(';') == std::string::npos);
    const std::string host(cookie.substr(0, 64));
    if (web::SameOrigin(origin, host)) FUZZ_CHECK(!host.empty() && origin.find('@') == std::string_view::npos);
    web::HostAllowed(host, {"127.0.0.1:8440", "localhost:8440"});

    if (const auto s = web::ParseSignIn(json)) FUZZ_CHECK(s->user.size() <= 64 && !s->password.empty());
    if (const auto st = web::ParseWorkerStatus(json)) {
        FUZZ_CHECK(st->linesDone >= 0 && st->linesTotal >= 0 && !st->job.empty());
        const auto again = web::ParseWorkerStatus(web::FormatWorkerStatus(*st));
        FUZZ_CHECK(again && again->job == st->job && again->stage == st->stage && again->linesDone == st->linesDone &&
                   again->linesTotal == st->linesTotal && again->updatedAt == st->updatedAt);
    }
    return 0;
}
