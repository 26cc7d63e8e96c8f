#pragma once
// What the web server reads out of a request above the HTTP library: the target's path and
// query, cookies, the Host and Origin headers, and the JSON of API calls. Pure functions: no
// state, nothing thrown; whatever does not parse is refused (nullopt / false).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/Backend.h"

namespace web {

// %XX decoded (and '+' as a blank when plusIsSpace, as forms write it). nullopt for a broken
// escape or a NUL.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// "a=1&b=two" into fields; nullopt for a broken escape, a name given twice or more than
// maxFields fields.
using Fields = std::map<std::string, std::string>;
std::optional<Fields> ParseQuery(std::string_view query, size_t maxFields = 32);

// The value of one cookie of a Cookie header; nullopt when it is not there (or given twice).
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);

// A request target in origin form: "/" segments, each decoded. Refused: anything not starting
// with "/", an empty segment inside, "." and ".." segments, a decoded segment holding '/',
// '\', NUL or another control character, a raw backslash.
struct Target {
    std::vector<std::string> segments;
    std::string query;   // after '?', still encoded
};
std::optional<Target> ParseTarget(std::string_view target);

enum class Route {
    NotFound, Root, Page, Static, Chart,
    SignIn, SignOut, Session, Jobs, Events, Job, JobChart, JobFile, Upload, Audit, Pricing
};
struct Routed {
    Route route = Route::NotFound;
    std::string page;          // Page: signin, upload, jobs, results, audit, pricing; Static: file
    std::string job, file;     // Job, JobChart, JobFile
    std::vector<std::string> methods;   // the methods the route takes
};
Routed RouteOf(const Target& target);

// Host header "name[:port]" against the names the server answers to (each "name:port", or a
// bracketed IPv6 address with its port). Case-blind for names.
bool HostAllowed(std::string_view host, const std::vector<std::string>& allowed);
// Whether an Origin ("scheme://host[:port]") or a Referer (a whole URL) names the Host.
bool SameOrigin(std::string_view originOrReferer, std::string_view host);

struct SignInRequest {
    std::string user, password;
};
std::optional<SignInRequest> ParseSignIn(std::string_view json);

// The options of an upload from its query: name, month, group (D/L/N), cost (H/M/F/A),
// rate (1/0, true/false).
struct UploadRequest {
    std::string name;
    JobOptions options;
};
std::optional<UploadRequest> ParseUploadQuery(const Fields& query, std::string* why = nullptr);

// A user name of the users file: 1 to 64 of A-Z a-z 0-9 . _ - , not starting with '.' or '-'.
bool UserNameValid(std::string_view name);

}  // namespace web
