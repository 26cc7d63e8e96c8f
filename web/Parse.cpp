/*
 * Parses and validates the pieces of an HTTP request for the web front end, keeping no state. It
 * covers percent-decoded text, query fields, one cookie, the request target split into path
 * segments, and the route and methods a target maps to. It also checks Host and Origin values and
 * parses the JSON sign-in body and the upload query. Each parser returns an empty optional (or
 * false) for malformed input rather than a partial result. ParseTarget's segments feed RouteOf,
 * and ParseQuery's Fields feed ParseUploadQuery.
 */
#include "web/Parse.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace web {

namespace {

// Value of one hex digit in either case, or -1 for anything else.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ASCII lower-casing through unsigned char, so a byte above 0x7f never reaches tolower as a
// negative value.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips only spaces and tabs, the optional whitespace HTTP allows around header values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// True for any C0 control byte or DEL.
bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

}  // namespace

// A '%' needs two hex digits after it, else the whole text is refused; e.g. "a%2Fb" gives "a/b"
// and "50%" gives nothing. A NUL, literal or decoded, is also refused. plusIsSpace is for
// form-encoded queries, while paths keep '+'.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digit positions, i + 1 and i + 2, must lie inside the text.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

// Splits on '&' and skips empty pairs, as in "a=1&&b=2"; a pair without '=' gets an empty value.
// An empty name, a bad escape, a repeated name or more than maxFields fields refuses the whole
// query.
std::optional<Fields> ParseQuery(std::string_view query, size_t maxFields) {
    Fields fields;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        const auto name = PercentDecode(pair.substr(0, eq), true);
        const auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (!name || !value || name->empty()) return std::nullopt;
        if (fields.size() >= maxFields || !fields.emplace(*name, *value).second) return std::nullopt;
    }
    return fields;
}

// Splits on ';', trims each part and ignores parts without '='. A value wrapped in double quotes
// loses them. An absent cookie and a duplicated one both return an empty optional.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
    std::optional<std::string> found;
    while (!header.empty()) {
        const size_t semi = header.find(';');
        const std::string_view part = trim(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(part.substr(0, eq)) != name) continue;
        std::string_view value = trim(part.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (found) return std::nullopt;   // two cookies of one name: neither is trusted
        found = std::string(value);
    }
    return found;
}

// Accepts only targets starting with '/', at most 4096 characters long, with no backslash or
// fragment. The query is kept undecoded for ParseQuery, and each path segment is percent-decoded
// without plus handling. "/" gives no segments, one trailing slash is allowed, and
// "/api/jobs/A%20B" gives api, jobs and "A B".
std::optional<Target> ParseTarget(std::string_view target) {
    if (target.empty() || target[0] != '/' || target.size() > 4096) return std::nullopt;
    if (target.find('\\') != std::string_view::npos || target.find('#') != std::string_view::npos) return std::nullopt;
    Target t;
    const size_t q = target.find('?');
    if (q != std::string_view::npos) t.query = std::string(target.substr(q + 1));
    std::string_view path = target.substr(0, q);
    // Controls and spaces are refused before decoding; the per-segment check below catches ones
    // that arrive encoded.
    if (hasControl(path) || path.find(' ') != std::string_view::npos) return std::nullopt;
    path.remove_prefix(1);
    if (path.empty()) return t;
    while (true) {
        const size_t slash = path.find('/');
        const std::string_view raw = path.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (raw.empty() && !last) return std::nullopt;   // "//"
        if (!raw.empty()) {
            const auto segment = PercentDecode(raw, false);
            // Decoded dot segments and encoded separators such as %2F are refused, so each segment
            // is one plain name.
            if (!segment || *segment == "." || *segment == ".." || hasControl(*segment) ||
                segment->find('/') != std::string::npos || segment->find('\\') != std::string::npos)
                return std::nullopt;
            t.segments.push_back(*segment);
        }
        if (last) break;
        path.remove_prefix(slash + 1);
    }
    return t;
}

// Maps segments to a route and the methods it takes. A target matching no branch returns the
// default-constructed Routed. The GET routes also take HEAD.
Routed RouteOf(const Target& target) {
    Routed r;
    const auto& s = target.segments;
    const auto get = std::vector<std::string>{"GET", "HEAD"};
    const auto post = std::vector<std::string>{"POST"};
    auto is = [&](std::initializer_list<const char*> words) {
        if (s.size() != words.size()) return false;
        size_t i = 0;
        for (const char* w : words)
            if (s[i++] != w) return false;
        return true;
    };
    if (s.empty()) {
        r.route = Route::Root;
        r.methods = get;
    } else if (s.size() == 1 && (s[0] == "signin" || s[0] == "upload" || s[0] == "jobs" || s[0] == "results" ||
                                 s[0] == "audit" || s[0] == "pricing")) {
        r.route = s[0] == "pricing" ? Route::Pricing : Route::Page;
        r.page = s[0];
        r.methods = get;
    } else if (s.size() == 2 && s[0] == "static") {
        // chart.min.js gets its own route; any other static name is passed on as page.
        r.route = s[1] == "chart.min.js" ? Route::Chart : Route::Static;
        r.page = s[1];
        r.methods = get;
    } else if (is({"api", "signin"})) {
        r.route = Route::SignIn;
        r.methods = post;
    } else if (is({"api", "signout"})) {
        r.route = Route::SignOut;
        r.methods = post;
    } else if (is({"api", "session"})) {
        r.route = Route::Session;
        r.methods = get;
    } else if (is({"api", "jobs"})) {
        r.route = Route::Jobs;
        r.methods = get;
    } else if (is({"api", "events"})) {
        r.route = Route::Events;
        r.methods = get;
    } else if (is({"api", "upload"})) {
        r.route = Route::Upload;
        r.methods = {"PUT"};
    } else if (is({"api", "audit"})) {
        r.route = Route::Audit;
        r.methods = get;
    } else if (s.size() >= 2 && s[0] == "api" && s[1] == "pricing") {
        r.route = Route::Pricing;
        r.methods = {"GET", "HEAD", "POST", "PUT", "DELETE"};
    } else if (s.size() == 3 && s[0] == "api" && s[1] == "jobs") {
        r.route = Route::Job;
        r.job = s[2];
        r.methods = get;
    } else if (s.size() == 4 && s[0] == "api" && s[1] == "jobs" && s[3] == "chart") {
        r.route = Route::JobChart;
        r.job = s[2];
        r.methods = get;
    } else if (s.size() == 5 && s[0] == "api" && s[1] == "jobs" && s[3] == "files") {
        r.route = Route::JobFile;
        r.job = s[2];
        r.file = s[4];
        r.methods = get;
    }
    return r;
}

// Case-insensitive exact match of the trimmed Host value against the allowed list, port included.
// A value that is empty, over 300 characters long or holds controls is refused.
bool HostAllowed(std::string_view host, const std::vector<std::string>& allowed) {
    host = trim(host);
    if (host.empty() || host.size() > 300 || hasControl(host)) return false;
    const std::string h = lower(host);
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return lower(a) == h; });
}

bool SameOrigin(std::string_view url, std::string_view host) {
    url = trim(url);
    host = trim(host);
    size_t start;
    if (url.rfind("https://", 0) == 0) start = 8;
    else if (url.rfind("http://", 0) == 0) start = 7;
    else return false;
    const size_t end = url.find_first_of("/?#", start);
    const std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    return !host.empty() && lower(authority) == lower(host);
}

std::optional<SignInRequest> ParseSignIn(std::string_view json) {
    // Parses without exceptions, so malformed JSON yields a discarded value, which is checked
    // next.
    const nlohmann::json j = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto user = j.find("user"), password = j.find("password");
    if (user == j.end() || password == j.end() || !user->is_string() || !password->is_string()) return std::nullopt;
    SignInRequest r{user->get<std::string>(), password->get<std::string>()};
    // The user name may be empty here and is capped at 64; the password must be 1 to 4096
    // characters.
    if (r.user.size() > 64 || r.password.empty() || r.password.size() > 4096) return std::nullopt;
    return r;
}

// All five fields are required, and name and month pass through unchecked here. Group and cost are
// single letters in either case, stored upper-cased. rate takes exactly 1, true, 0 or false.
std::optional<UploadRequest> ParseUploadQuery(const Fields& q, std::string* why) {
    auto fail = [&](const char* text) -> std::optional<UploadRequest> {
        if (why) *why = text;
        return std::nullopt;
    };
    auto field = [&](const char* key) -> const std::string* {
        const auto it = q.find(key);
        return it == q.end() ? nullptr : &it->second;
    };
    const std::string *name = field("name"), *month = field("month"), *group = field("group"),
                      *cost = field("cost"), *rate = field("rate");
    if (!name || !month || !group || !cost || !rate) return fail("name, month, group, cost and rate are needed");
    UploadRequest r;
    r.name = *name;
    r.options.month = *month;
    if (group->size() != 1 || std::string("DLN").find(static_cast<char>(std::toupper((*group)[0]))) == std::string::npos)
        return fail("group takes D, L or N");
    if (cost->size() != 1 || std::string("HMFA").find(static_cast<char>(std::toupper((*cost)[0]))) == std::string::npos)
        return fail("cost takes H, M, F or A");
    r.options.group = static_cast<char>(std::toupper((*group)[0]));
    r.options.cost = static_cast<char>(std::toupper((*cost)[0]));
    if (*rate == "1" || *rate == "true") r.options.rate = true;
    else if (*rate == "0" || *rate == "false") r.options.rate = false;
    else return fail("rate takes 1 or 0");
    return r;
}

// 1 to 64 characters of ASCII letters, digits, '.', '_' and '-', not starting with '.' or '-'.
bool UserNameValid(std::string_view name) {
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

}  // namespace web
