// Boost 1.74's Asio needs <utility> before it under g++ 12 and C++20 (std::exchange).
#include <utility>

#include "web/Server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "web/Assets.h"
#include "web/Audit.h"
#include "web/Parse.h"
#include "web/Sessions.h"
#include "web/Users.h"
#include "web/Views.h"

namespace web {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;
using namespace std::chrono_literals;

namespace {

// Set on every request's header parser; a longer header block gets 431 and the connection closes.
constexpr size_t kHeaderLimit = 16 * 1024;        // a request's header block
// smallBody refuses a declared Content-Length above this and reads with it as the body limit, so
// sign-in JSON over 16 KiB is answered 413 and the connection closes.
constexpr size_t kSmallBody = 16 * 1024;          // the JSON of an API call
// The maximum size of the flat_buffer each connection keeps across its requests; going over it
// gives buffer_overflow, which serve answers like a long header, with 431.
constexpr size_t kBufferLimit = 64 * 1024;        // what one connection buffers
// accept() closes a newly accepted socket without any reply once the live count, kept by Count in
// connection(), reaches this.
constexpr int kMaxConnections = 512;
// Sign-ins waiting for or inside the hashing pool; past this, signIn answers 503 instead of
// queueing more hashes.
constexpr int kMaxWaitingSignIns = 64;
// The session cookie: set by signIn, read by callerOf through CookieValue, and cleared by SignOut
// with Max-Age=0 and the same Path and flags.
constexpr const char* kCookie = "tsbids_session";

// default-src 'none' allows nothing that is not named: scripts, styles and fetches come only from
// this origin, images also from data: URLs, and no page may frame this one; SecurityHeaders sends
// it with every response.
const std::string kCsp =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// A route's answer before send() turns it into a Beast response; type defaults to JSON, and close
// asks for the connection to end after this reply whatever the client asked.
struct Reply {
    http::status status = http::status::ok;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;
};

// The JSON text gets a trailing newline; headers stay empty, so only the security headers go out
// with it.
Reply json(http::status status, const nlohmann::json& j) {
    Reply r;
    r.status = status;
    r.body = Dump(j) + "\n";
    return r;
}

// Every error body has the form {"error": text}, with the text passed through Utf8Text before it
// goes into the JSON.
Reply error(http::status status, const std::string& why) { return json(status, {{"error", Utf8Text(why)}}); }

// A 302 with a Location and a short plain-text body; the targets passed in this file are fixed
// paths ("/signin", "/jobs").
Reply redirect(const std::string& to) {
    Reply r;
    r.status = http::status::found;
    r.type = "text/plain; charset=utf-8";
    r.body = "See " + to + "\n";
    r.headers.push_back({"Location", to});
    return r;
}

// Only the address, not the port, so all connections from one host share one "addr:" throttle key
// and one audit address; "?" when the socket has no remote endpoint.
std::string peerOf(const tcp::socket& s) {
    boost::system::error_code ec;
    const auto ep = s.remote_endpoint(ec);
    return ec ? std::string("?") : ep.address().to_string();
}

// A file name for Content-Disposition: the plain name where it is plain, and the exact one
// percent-encoded (RFC 6266 filename*).
std::string disposition(const std::string& name) {
    // Both forms are built in one pass. Example: "a b.csv" gives plain "a b.csv" and encoded
    // "a%20b.csv"; UTF-8 "é" (bytes C3 A9) gives "__" in the plain name and "%C3%A9" in the
    // encoded one.
    std::string plain, encoded;
    for (unsigned char c : name) {
        // A quote or backslash would end or escape the quoted-string, and control or non-ASCII
        // bytes have no plain form, so each such byte becomes '_'.
        plain += (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            encoded += static_cast<char>(c);
        } else {
            // Room for '%', two hex digits and the terminating NUL.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    // The plain filename is written before filename*; each carries the same name.
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

// The users file, read again whenever it changes on disk (a `tsbids user` command meanwhile).
class UserDirectory {
public:
    // Only the path is kept; nothing is read until Load.
    explicit UserDirectory(std::string path) : path_(std::move(path)) {}
    // A forced read whatever the stamp; Open calls it, so a users file that does not read stops
    // the server from starting.
    bool Load(std::string& why) {
        std::lock_guard<std::mutex> hold(lock_);
        return reload(why, true);
    }
    // refresh runs first, so a change on disk is seen by the very next request; names compare
    // exactly, case included, and a copy is returned.
    std::optional<User> Find(const std::string& name) {
        std::lock_guard<std::mutex> hold(lock_);
        refresh();
        for (const User& u : users_)
            if (u.name == name) return u;
        return std::nullopt;
    }
    // Every user's token hash is compared, in constant time, whichever matches.
    std::optional<User> FindByToken(const std::string& token) {
        // The token is hashed before the lock is taken, so the lock covers only the scan.
        const std::string hash = TokenHash(token);
        std::lock_guard<std::mutex> hold(lock_);
        refresh();
        std::optional<User> found;
        for (const User& u : users_)
            if (SameSecret(u.tokenHash.empty() ? std::string(64, '!') : u.tokenHash, hash) && !found) found = u;
        return found;
    }

private:
    // A failed reload replaces neither users_ nor stamp_, so the old list keeps serving and the
    // next call tries to read again.
    void refresh() {
        std::string why;
        if (!reload(why, false)) std::fprintf(stderr, "tsbids web: %s; the users read before are kept\n", why.c_str());
    }
    // Change is judged by inode, size and modification time to the nanosecond; a file replaced by
    // rename gets a new inode, and a file that is missing gets the stamp (0, -1, 0, 0).
    bool reload(std::string& why, bool force) {
        struct stat st {};
        const bool exists = ::stat(path_.c_str(), &st) == 0;
        const auto stamp = exists ? std::tuple(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec)
                                  : std::tuple(ino_t(0), off_t(-1), time_t(0), long(0));
        // Unchanged stamp: the list in memory stands.
        if (!force && stamp == stamp_) return true;
        auto users = ReadUsers(path_, &why);
        if (!users) return false;
        users_ = std::move(*users);
        // The stamp moves only after a good read, so a file that failed to read is tried again on
        // the next call even when it is unchanged.
        stamp_ = stamp;
        return true;
    }
    // Guards users_ and stamp_, which Find and FindByToken use from connections running on several
    // io_context threads.
    std::mutex lock_;
    std::string path_;
    std::vector<User> users_;
    // A size of -2 matches neither a real file (size 0 or more) nor a missing one (-1), so the
    // first unforced reload always reads.
    std::tuple<ino_t, off_t, time_t, long> stamp_{0, -2, 0, 0};
};

// Who a request is.
struct Caller {
    // Set for both a bearer token and a cookie session; empty when neither names a current user.
    std::optional<User> user;
    std::optional<Session> session;   // absent for a script's bearer token
    // Empty for bearer callers and for cookies with no valid session; SignOut passes it to
    // sessions.End.
    std::string token;                // the cookie's token
};

}  // namespace

// Built once as a function-local static; send, download and events all add it, so no-store covers
// static assets too.
const std::vector<std::pair<std::string, std::string>>& SecurityHeaders() {
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "same-origin"},
        {"Content-Security-Policy", kCsp},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

// All server state: one io_context runs the acceptor and every connection, while password checks
// run on the separate hashing pool; the two counters are atomic because connections on different
// threads change them.
struct Server::Impl {
    WebSettings settings;
    // Held by reference, so the Backend must outlive the Server.
    Backend& backend;
    net::io_context ioc;
    // Configured in Open only when settings.tls(); the plain path never touches it.
    ssl::context tls{ssl::context::tls_server};
    // Empty until Open binds; Port() reports 0 while it is.
    std::optional<tcp::acceptor> acceptor;
    // Filled in Open from the bound port, so a listen port of 0 still yields host names carrying
    // the real port.
    std::vector<std::string> hosts;
    UserDirectory users;
    Sessions sessions;
    Throttle throttle;
    Audit audit;
    net::thread_pool hashing;
    std::string dummyHash;   // verified for unknown users, so they take as long as known ones
    // Read once in Open; when it is empty the Chart route answers 404.
    std::string chartJs;
    std::atomic<int> connections{0}, waitingSignIns{0};
    std::optional<net::signal_set> signals;

    // Members are built in declaration order, and settings comes first, so the later initializers
    // read the moved-in settings rather than the moved-from argument.
    Impl(WebSettings s, Backend& b)
        : settings(std::move(s)),
          backend(b),
          users(UsersFilePath(settings.home)),
          sessions(std::chrono::seconds(settings.idleSeconds), static_cast<size_t>(settings.maxSessions)),
          audit(settings.home + "/log/web-audit.log"),
          hashing(static_cast<size_t>(settings.hashesAtOnce)) {}

    // ---- the connection
    awaitable<void> accept() {
        // Each socket gets its own strand, so one connection's handlers never run at the same time
        // even when Run uses several threads.
        for (;;) {
            tcp::socket socket(net::make_strand(ioc));
            boost::system::error_code ec;
            // redirect_error turns failures into ec instead of exceptions, so one failed accept
            // does not end the loop.
            co_await acceptor->async_accept(socket, net::redirect_error(use_awaitable, ec));
            if (ec) {
                // An aborted operation ends accepting; any other error is logged and the loop goes
                // on to the next socket.
                if (ec == net::error::operation_aborted) co_return;
                std::fprintf(stderr, "tsbids web: accept: %s\n", ec.message().c_str());
                continue;
            }
            // The check comes before spawning; a connection over the limit is closed without an
            // answer.
            if (connections.load() >= kMaxConnections) {
                socket.close(ec);   // full: the client may try again
                continue;
            }
            const auto executor = socket.get_executor();
            net::co_spawn(executor, connection(std::move(socket)), net::detached);
        }
    }

    awaitable<void> connection(tcp::socket socket) {
        // Counts the connection up on entry and down on every way out, exceptions and early
        // returns included, which is what the limit in accept() reads.
        struct Count {
            std::atomic<int>& n;
            explicit Count(std::atomic<int>& c) : n(c) { ++n; }
            ~Count() { --n; }
        } count(connections);
        // Taken while the bare socket is still at hand, before it moves into the stream.
        const std::string peer = peerOf(socket);
        try {
            if (settings.tls()) {
                beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
                // 15 s to complete the TLS handshake; serve sets its own deadlines afterwards.
                beast::get_lowest_layer(stream).expires_after(15s);
                co_await stream.async_handshake(ssl::stream_base::server, use_awaitable);
                co_await serve(stream, peer);
                // 5 s to exchange close_notify; shutdown errors are ignored, since the peer may
                // already be gone.
                beast::get_lowest_layer(stream).expires_after(5s);
                boost::system::error_code ec;
                co_await stream.async_shutdown(net::redirect_error(use_awaitable, ec));
            } else {
                beast::tcp_stream stream(std::move(socket));
                co_await serve(stream, peer);
                boost::system::error_code ec;
                // Closing only the sending side lets the client read to the end of the last
                // response.
                stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            }
        } catch (const boost::system::system_error&) {
            // the peer went away or timed out: nothing to answer
        } catch (const std::exception& e) {
            // Any other exception is logged with the peer; the connection ends either way.
            std::fprintf(stderr, "tsbids web: connection from %s: %s\n", peer.c_str(), e.what());
        }
    }

    // Reads each request's header alone into an empty_body parser, so the chosen route decides how
    // (and whether) its body is read; the buffer lives across requests, so bytes that arrive after
    // one request stay for the next.
    template <class Stream>
    awaitable<void> serve(Stream& stream, const std::string& peer) {
        beast::flat_buffer buffer(kBufferLimit);
        for (;;) {
            // A fresh parser per request; the previous one may have been moved into a body parser.
            http::request_parser<http::empty_body> head;
            head.header_limit(kHeaderLimit);
            // The largest body any route takes; each route checks its own before reading it.
            head.body_limit(settings.uploadLimit);
            // 30 s to read the next header, so an idle keep-alive connection ends after that.
            beast::get_lowest_layer(stream).expires_after(30s);
            boost::system::error_code ec;
            co_await http::async_read_header(stream, buffer, head, net::redirect_error(use_awaitable, ec));
            // A clean close or an idle timeout ends the connection without any answer.
            if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout) co_return;
            if (ec) {
                // Header-size and buffer overflows both answer 431, an over-limit upload 413, and
                // anything else 400 with the parser's message.
                Reply r = ec == http::error::header_limit  ? error(http::status::request_header_fields_too_large, "the request's header is too long")
                          : ec == http::error::body_limit  ? error(http::status::payload_too_large, "the upload is over the limit")
                          : ec == http::error::buffer_overflow ? error(http::status::request_header_fields_too_large, "the request's header is too long")
                                                           : error(http::status::bad_request, "malformed request: " + ec.message());
                r.close = true;
                // HTTP/1.1 is used because a failed parse leaves the request's version unknown;
                // the reply also closes the connection.
                co_await send(stream, std::move(r), 11, false);
                co_return;
            }
            // handle answers exactly one request and reports whether the connection may read
            // another.
            const bool keep = co_await handle(stream, buffer, head, peer);
            if (!keep) co_return;
        }
    }

    template <class Stream>
    awaitable<void> send(Stream& stream, Reply r, unsigned version, bool keepAlive) {
        // Headers are set in order: server, type, security headers, then the route's own, so a
        // route's header replaces a same-named one set earlier.
        http::response<http::string_body> res{r.status, version};
        res.set(http::field::server, "tsbids");
        res.set(http::field::content_type, r.type);
        for (const auto& [name, value] : SecurityHeaders()) res.set(name, value);
        for (const auto& [name, value] : r.headers) res.set(name, value);
        res.body() = std::move(r.body);
        // Keep-alive needs both the client's wish and the reply's consent; false makes Beast send
        // Connection: close.
        res.keep_alive(keepAlive && !r.close);
        // Fills in Content-Length from the body.
        res.prepare_payload();
        beast::get_lowest_layer(stream).expires_after(30s);
        co_await http::async_write(stream, res, use_awaitable);
    }

    // Sends and tells whether the connection stays.
    template <class Stream>
    awaitable<bool> sendThen(Stream& stream, Reply r, unsigned version, bool keepAlive) {
        // Takes version and keep-alive as values for callers whose header parser has since been
        // moved into a body parser, where the request object can no longer be read.
        keepAlive = keepAlive && !r.close;
        co_await send(stream, std::move(r), version, keepAlive);
        co_return keepAlive;
    }

    template <class Stream>
    awaitable<bool> reply(Stream& stream, const http::request<http::empty_body>& req, Reply r) {
        // Reads version and keep-alive from req, so it serves only while the header parser has not
        // been moved.
        const bool keep = req.keep_alive() && !r.close;
        co_await send(stream, std::move(r), req.version(), keep);
        co_return keep;
    }

    // The body of a small API call (or of a request that should have none), read whole.
    template <class Stream>
    awaitable<std::optional<std::string>> smallBody(Stream& stream, beast::flat_buffer& buffer,
                                                    http::request_parser<http::empty_body>& head) {
        // A chunked body is for uploads only: its first chunk may already count on the header's
        // (upload-sized) limit.
        if (head.chunked() || (head.content_length() && *head.content_length() > kSmallBody)) co_return std::nullopt;
        // A request with no body (no length and not chunked, or a length of 0) yields an empty
        // string without reading.
        if (head.is_done()) co_return std::string();
        // Moving the header parser into a string_body parser keeps the parsed header and any body
        // bytes already in the buffer.
        http::request_parser<http::string_body> body(std::move(head));
        body.body_limit(kSmallBody);
        boost::system::error_code ec;
        co_await http::async_read(stream, buffer, body, net::redirect_error(use_awaitable, ec));
        // Any read error, an over-limit body included, gives nullopt; the caller then answers 413
        // and closes.
        if (ec) co_return std::nullopt;
        co_return body.release().body();
    }

    // An Authorization header decides alone: when one is present the cookie is not looked at, and
    // anything but "Bearer <token>" leaves the caller empty. Example: "Bearer abc" looks up token
    // "abc"; "bearer abc" finds no one.
    Caller callerOf(const http::request<http::empty_body>& req) {
        Caller c;
        const auto auth = req.find(http::field::authorization);
        if (auth != req.end()) {
            const std::string_view value(auth->value().data(), auth->value().size());
            if (value.rfind("Bearer ", 0) == 0 && value.size() > 7) c.user = users.FindByToken(std::string(value.substr(7)));
            return c;
        }
        const auto cookie = req.find(http::field::cookie);
        if (cookie == req.end()) return c;
        const auto token = CookieValue(std::string_view(cookie->value().data(), cookie->value().size()), kCookie);
        if (!token) return c;
        // No session for this token leaves the caller empty.
        c.session = sessions.Touch(*token);
        if (!c.session) return c;
        c.user = users.Find(c.session->user);
        // A user removed, or given a new password, has no session left.
        if (!c.user || c.user->passwordHash != c.session->passwordHash) {
            // Ending the session here means the same cookie is refused at once on every later
            // request too.
            sessions.End(*token);
            c.user.reset();
            c.session.reset();
            return c;
        }
        // The token is kept only for a session that passed the user and password check.
        c.token = *token;
        return c;
    }

    // An absent header comes back as an empty string, and callers treat both the same.
    std::string header(const http::request<http::empty_body>& req, http::field f) {
        const auto it = req.find(f);
        return it == req.end() ? std::string() : std::string(it->value().data(), it->value().size());
    }

    template <class Stream>
    awaitable<bool> handle(Stream& stream, beast::flat_buffer& buffer, http::request_parser<http::empty_body>& head,
                           const std::string& peer) {
        // Checks run in this order: Host, target, route, method, origin of a change, sign-in, CSRF
        // token, then the route itself; each refusal answers and returns.
        const http::request<http::empty_body>& req = head.get();
        const std::string method(req.method_string().data(), req.method_string().size());
        const std::string host = header(req, http::field::host);
        const std::optional<Target> target = ParseTarget(std::string_view(req.target().data(), req.target().size()));
        // With the body left unread, its bytes would be parsed as the next request, so such a
        // refusal closes the connection.
        auto refuse = [&](http::status s, std::string why) {
            Reply r = error(s, why);
            r.close = !head.is_done();   // a body left unread ends the connection
            return reply(stream, req, std::move(r));
        };
        // 421 for a Host not among the bound names, before anything else of the request is looked
        // at.
        if (!HostAllowed(host, hosts)) co_return co_await refuse(http::status::misdirected_request, "this server does not answer to that host name");
        if (!target) co_return co_await refuse(http::status::bad_request, "malformed request target");
        const Routed route = RouteOf(*target);
        if (route.route == Route::NotFound) co_return co_await refuse(http::status::not_found, "no such page");
        if (std::find(route.methods.begin(), route.methods.end(), method) == route.methods.end()) {
            Reply r = error(http::status::method_not_allowed, method + " is not taken here");
            std::string allow;
            // Example: methods {"GET", "POST"} give "Allow: GET, POST".
            for (const std::string& m : route.methods) allow += (allow.empty() ? "" : ", ") + m;
            r.headers.push_back({"Allow", allow});
            r.close = !head.is_done();
            co_return co_await reply(stream, req, std::move(r));
        }

        const bool change = method == "POST" || method == "PUT" || method == "DELETE";
        // Requests under /api that lack a caller get a 401 in JSON rather than a redirect to the
        // sign-in page.
        const bool api = !target->segments.empty() && target->segments[0] == "api";
        const Caller caller = callerOf(req);
        if (change) {
            // The page that sent a change is ours: its Origin (else its Referer) names this host.
            const std::string origin = header(req, http::field::origin);
            const std::string referer = header(req, http::field::referer);
            // Only a bearer caller (a user without a session) sending neither Origin nor Referer
            // skips the check; a cookie caller, or anyone sending either header, must name this
            // host.
            const bool scriptCall = caller.user && !caller.session && origin.empty() && referer.empty();
            if (!scriptCall && !SameOrigin(!origin.empty() ? origin : referer, host))
                co_return co_await refuse(http::status::forbidden, "a change must come from this server's own pages");
        }
        // The sign-in page, its script and stylesheet, and the sign-in call are the only routes
        // served without a caller.
        const bool open = (route.route == Route::Page && route.page == "signin") ||
                          (route.route == Route::Static && (route.page == "signin.js" || route.page == "style.css")) ||
                          route.route == Route::SignIn;
        // A browser GET of a page is redirected to sign in; anything else gets 401.
        if (!open && !caller.user) {
            if (!api && method == "GET") co_return co_await reply(stream, req, redirect("/signin"));
            co_return co_await refuse(http::status::unauthorized, "sign in first");
        }
        // Only cookie sessions carry a CSRF token; bearer callers and the sign-in call itself skip
        // this check.
        if (change && caller.session && route.route != Route::SignIn) {
            const auto it = req.find("X-CSRF-Token");
            const std::string sent = it == req.end() ? std::string() : std::string(it->value().data(), it->value().size());
            // An absent header is compared as an empty string.
            if (!SameSecret(sent, caller.session->csrf))
                co_return co_await refuse(http::status::forbidden, "the change lacks this session's CSRF token");
        }

        switch (route.route) {
            case Route::Root: co_return co_await reply(stream, req, redirect("/jobs"));
            case Route::Page: {
                // Pages are embedded assets found by name plus ".html".
                const Asset* page = FindAsset(route.page + ".html");
                if (!page) co_return co_await refuse(http::status::not_found, "no such page");
                Reply r;
                r.type = std::string(AssetType(page->name));
                r.body = std::string(page->body);
                co_return co_await reply(stream, req, std::move(r));
            }
            case Route::Static: {
                // Names containing ".html" are refused here, so HTML is served only through the
                // Page route and its checks.
                const Asset* asset = route.page.find(".html") == std::string::npos ? FindAsset(route.page) : nullptr;
                if (!asset) co_return co_await refuse(http::status::not_found, "no such file");
                Reply r;
                r.type = std::string(AssetType(asset->name));
                r.body = std::string(asset->body);
                co_return co_await reply(stream, req, std::move(r));
            }
            case Route::Chart: {
                // The 404 names the configured path, so an installer can see where the file was
                // expected.
                if (chartJs.empty()) co_return co_await refuse(http::status::not_found, "Chart.js is not installed (" + settings.chartJs + ")");
                Reply r;
                r.type = "text/javascript; charset=utf-8";
                r.body = chartJs;
                co_return co_await reply(stream, req, std::move(r));
            }
            // Sign-in gets the header parser itself, because it reads its own body.
            case Route::SignIn: co_return co_await signIn(stream, buffer, head, peer);
            case Route::SignOut: {
                // For a bearer caller the token is empty; the cookie is cleared either way with
                // the attributes it was set with.
                sessions.End(caller.token);
                audit.Record(caller.user->name, peer, "signout", "");
                Reply r = json(http::status::ok, {{"signed_out", true}});
                r.headers.push_back({"Set-Cookie", std::string(kCookie) + "=; Max-Age=0; HttpOnly; SameSite=Strict; Path=/" +
                                                       (settings.tls() ? "; Secure" : "")});
                co_return co_await reply(stream, req, std::move(r));
            }
            case Route::Session: {
                // Bearer callers get an empty csrf, since they have no session.
                Reply r = json(http::status::ok, nlohmann::json{{"user", caller.user->name},
                                                                {"role", RoleName(caller.user->role)},
                                                                {"csrf", caller.session ? caller.session->csrf : ""}});
                co_return co_await reply(stream, req, std::move(r));
            }
            case Route::Jobs: co_return co_await reply(stream, req, json(http::status::ok, JobsJson(backend)));
            case Route::Events: co_return co_await events(stream, req, caller);
            case Route::Job: {
                const auto job = backend.FindDelivered(route.job);
                if (!job) co_return co_await refuse(http::status::not_found, "no delivered job of that name");
                co_return co_await reply(stream, req, json(http::status::ok, JobDetailJson(backend, *job)));
            }
            case Route::JobChart: {
                // Undelivered jobs answer 404 before their chart is asked for.
                if (!backend.FindDelivered(route.job)) co_return co_await refuse(http::status::not_found, "no delivered job of that name");
                co_return co_await reply(stream, req, json(http::status::ok, ChartJson(backend.Chart(route.job))));
            }
            case Route::JobFile: co_return co_await download(stream, req, caller, route, peer);
            case Route::Upload: co_return co_await upload(stream, buffer, head, caller, *target, peer);
            case Route::Audit: {
                // A malformed query or no limit keeps 200; otherwise the value is clamped to
                // 1..5000. Example: "limit=99999" gives 5000, and "limit=abc" reads as 0 and gives
                // 1.
                const auto q = ParseQuery(target->query);
                size_t limit = 200;
                if (q && q->count("limit")) limit = static_cast<size_t>(std::clamp(std::atol(q->at("limit").c_str()), 1L, 5000L));
                nlohmann::json lines = nlohmann::json::array();
                for (const std::string& line : audit.Last(limit)) {
                    std::vector<std::string> f;
                    std::stringstream in(line);
                    // Audit lines are tab-separated; resize pads missing fields with "" and drops
                    // any beyond five, so "t\tu\ta\tsignin" gets an empty detail.
                    for (std::string part; std::getline(in, part, '\t');) f.push_back(Utf8Text(part));
                    f.resize(5);
                    lines.push_back({{"at", f[0]}, {"user", f[1]}, {"address", f[2]}, {"event", f[3]}, {"detail", f[4]}});
                }
                Reply r = json(http::status::ok, nlohmann::json{{"events", std::move(lines)}});
                co_return co_await reply(stream, req, std::move(r));
            }
            case Route::Pricing:
                co_return co_await refuse(http::status::not_implemented, "pricing is not offered by this installation yet");
            // Already refused before the switch; it falls through to the final 404.
            case Route::NotFound: break;
        }
        co_return co_await refuse(http::status::not_found, "no such page");
    }

    // (A coroutine of its own, not a lambda: g++ 12 destroys a coroutine lambda's captures twice.)
    static awaitable<bool> verifying(std::string hash, std::string password) { co_return VerifyPassword(hash, password); }

    template <class Stream>
    awaitable<bool> signIn(Stream& stream, beast::flat_buffer& buffer, http::request_parser<http::empty_body>& head,
                           const std::string& peer) {
        // Read before smallBody moves the header parser, after which head.get() can no longer be
        // used.
        const unsigned version = head.get().version();
        const bool keepAlive = head.get().keep_alive();
        auto answer = [&](Reply r) { return sendThen(stream, std::move(r), version, keepAlive); };
        const auto body = co_await smallBody(stream, buffer, head);
        if (!body) {
            // A body too large or unreadable may still be partly on the wire, so this answer
            // closes the connection.
            co_await send(stream, error(http::status::payload_too_large, "the request is too large"), version, false);
            co_return false;
        }
        const auto request = ParseSignIn(*body);
        if (!request) co_return co_await answer(error(http::status::bad_request, "give user and password as JSON"));
        // The prefixes keep an address and a user name from sharing a key.
        const std::string addrKey = "addr:" + peer, userKey = "user:" + request->user;
        const Throttle::Verdict byAddr = throttle.Check(addrKey), byUser = throttle.Check(userKey);
        if (byAddr.refused || byUser.refused) {
            audit.Record(request->user, peer, "signin-refused", "too many failed sign-ins");
            std::fprintf(stderr, "tsbids web: sign-in of %s from %s refused: too many failures\n", request->user.c_str(), peer.c_str());
            Reply r = error(http::status::too_many_requests, "too many failed sign-ins; try again later");
            // 900 seconds, that is 15 minutes.
            r.headers.push_back({"Retry-After", "900"});
            co_return co_await answer(std::move(r));
        }
        // The longer of the two delays; the timer suspends only this coroutine and blocks no
        // thread.
        const auto delay = std::max(byAddr.delay, byUser.delay);
        if (delay.count() > 0) {
            net::steady_timer timer(co_await net::this_coro::executor);
            timer.expires_after(delay);
            co_await timer.async_wait(use_awaitable);
        }
        // The cap is checked after the delay, when the hash is about to be queued.
        if (waitingSignIns.load() >= kMaxWaitingSignIns)
            co_return co_await answer(error(http::status::service_unavailable, "too many sign-ins at once; try again"));
        // An invalid name never reaches the lookup; it and an unknown name both verify against
        // dummyHash, so the hashing work is done in every case.
        const std::optional<User> user = UserNameValid(request->user) ? users.Find(request->user) : std::nullopt;
        const std::string hash = user ? user->passwordHash : dummyHash;
        const std::string password = request->password;
        ++waitingSignIns;
        // Hashed on the bounded pool: at most HashesAtOnce at a time, the connections' threads free.
        const bool match = co_await net::co_spawn(hashing, verifying(hash, password), use_awaitable);
        --waitingSignIns;
        if (!user || !match) {
            // Each failure counts against both the address and the name.
            throttle.Failed(addrKey);
            throttle.Failed(userKey);
            audit.Record(request->user, peer, "signin-failed", user ? "wrong password" : "no such user");
            std::fprintf(stderr, "tsbids web: failed sign-in for %s from %s\n", request->user.c_str(), peer.c_str());
            co_return co_await answer(error(http::status::unauthorized, "wrong user name or password"));
        }
        // On success only the name's failures are cleared; the address key is left as it is.
        throttle.Clear(userKey);
        // The session keeps the password hash, so callerOf ends it once the user's password
        // changes.
        const std::string token = sessions.Create(user->name, user->passwordHash);
        const auto session = sessions.Touch(token);
        audit.Record(user->name, peer, "signin", RoleName(user->role));
        Reply r = json(http::status::ok, {{"user", user->name}, {"role", RoleName(user->role)}, {"csrf", session ? session->csrf : ""}});
        // HttpOnly keeps the token out of page scripts and SameSite=Strict out of other sites'
        // requests; Secure is added only under TLS, and with no Max-Age the cookie lasts the
        // browser session.
        r.headers.push_back({"Set-Cookie", std::string(kCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/" +
                                               (settings.tls() ? "; Secure" : "")});
        co_return co_await answer(std::move(r));
    }

    template <class Stream>
    awaitable<bool> download(Stream& stream, const http::request<http::empty_body>& req, const Caller& caller,
                             const Routed& route, const std::string& peer) {
        // A refused download is audited with the requested job and file before the 404.
        std::optional<OpenedFile> file = backend.OpenDeliverable(route.job, route.file);
        if (!file) {
            audit.Record(caller.user->name, peer, "download-refused", route.job + "/" + route.file);
            co_return co_await reply(stream, req, error(http::status::not_found, "no such file of a delivered job"));
        }
        http::response<http::file_body> res{http::status::ok, req.version()};
        beast::file_posix f;
        // file_posix takes over the descriptor and closes it when the body is destroyed.
        f.native_handle(file->fd);
        boost::system::error_code ec;
        // reset reads the file's size for Content-Length; an error here answers 500.
        res.body().reset(std::move(f), ec);
        if (ec) co_return co_await reply(stream, req, error(http::status::internal_server_error, "the file cannot be read"));
        res.set(http::field::server, "tsbids");
        res.set(http::field::content_type, file->contentType);
        res.set(http::field::content_disposition, disposition(route.file));
        for (const auto& [name, value] : SecurityHeaders()) res.set(name, value);
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        audit.Record(caller.user->name, peer, "download", route.job + "/" + route.file);
        // An hour to write, for large files on slow links.
        beast::get_lowest_layer(stream).expires_after(3600s);
        co_await http::async_write(stream, res, use_awaitable);
        co_return req.keep_alive();
    }

    template <class Stream>
    awaitable<bool> upload(Stream& stream, beast::flat_buffer& buffer, http::request_parser<http::empty_body>& head,
                           const Caller& caller, const Target& target, const std::string& peer) {
        // Checks run from cheapest to costliest: role, query, declared length, then the backend's
        // own refusal, all before any body byte is read.
        const http::request<http::empty_body>& req = head.get();
        const unsigned version = req.version();
        auto refuse = [&](http::status s, std::string why) {
            Reply r = error(s, why);
            r.close = true;   // the body is not read
            return sendThen(stream, std::move(r), version, false);
        };
        // Only analysts upload.
        if (caller.user->role != Role::Analyst) co_return co_await refuse(http::status::forbidden, "viewers do not upload");
        const auto query = ParseQuery(target.query);
        std::string why;
        const auto request = query ? ParseUploadQuery(*query, &why) : std::nullopt;
        if (!query) why = "malformed query";
        if (!request) co_return co_await refuse(http::status::bad_request, why);
        // A chunked upload declares no length and passes 0 to BeginUpload.
        const std::uint64_t expected = head.content_length() ? *head.content_length() : 0;
        if (expected > settings.uploadLimit) co_return co_await refuse(http::status::payload_too_large, "the upload is over the limit");
        UploadRefusal refusal;
        std::unique_ptr<PendingUpload> pending = backend.BeginUpload(request->name, request->options, expected, refusal);
        if (!pending) {
            audit.Record(caller.user->name, peer, "upload-refused", request->name + ": " + refusal.why);
            // The backend chooses the status of its refusal.
            co_return co_await refuse(static_cast<http::status>(refusal.status), refusal.why);
        }
        const auto expect = req.find(http::field::expect);
        // 100 Continue goes out only after every check has passed, so a client waiting for it
        // sends no body when refused.
        if (expect != req.end() && beast::iequals(expect->value(), "100-continue")) {
            http::response<http::empty_body> go{http::status::continue_, version};
            co_await http::async_write(stream, go, use_awaitable);
        }
        const bool keepAlive = req.keep_alive();
        // The limit goes on from the header's parser, which may have counted a first chunk.
        http::request_parser<http::file_body> body(std::move(head));
        beast::file_posix f;
        // A duplicate descriptor, so closing the file_body does not close pending's own, which
        // Commit still needs.
        f.native_handle(::dup(pending->fd()));
        boost::system::error_code ec;
        body.get().body().reset(std::move(f), ec);
        if (ec) co_return co_await refuse(http::status::internal_server_error, "the upload cannot be written");
        beast::get_lowest_layer(stream).expires_after(3600s);
        co_await http::async_read(stream, buffer, body, net::redirect_error(use_awaitable, ec));
        boost::system::error_code closed;
        // The copy is closed before Commit or before pending is dropped.
        body.get().body().file().close(closed);
        if (ec) {
            // pending goes: its fresh file is removed, nothing partial stays
            const bool over = ec == http::error::body_limit;
            audit.Record(caller.user->name, peer, "upload-failed", request->name + ": " + ec.message());
            // Over the limit answers 413; any other read error ends the connection without an
            // answer.
            if (over) co_return co_await refuse(http::status::payload_too_large, "the upload is over the limit");
            co_return false;
        }
        if (!pending->Commit(why)) {
            audit.Record(caller.user->name, peer, "upload-failed", request->name + ": " + why);
            // A message containing "already" answers 409, any other 500.
            const http::status status = why.find("already") != std::string::npos ? http::status::conflict
                                                                                  : http::status::internal_server_error;
            Reply r = error(status, why);
            co_await send(stream, std::move(r), version, keepAlive);
            co_return keepAlive;
        }
        // The byte count is the size the file body holds after the read.
        audit.Record(caller.user->name, peer, "upload", pending->jobName() + " (" + std::to_string(body.get().body().size()) + " bytes)");
        // 201 carries the job's name for the page to show.
        Reply created = json(http::status::created, nlohmann::json{{"job", Utf8Text(pending->jobName())}});
        co_await send(stream, std::move(created), version, keepAlive);
        co_return keepAlive;
    }

    // Server-Sent Events: the waiting and running jobs whenever they change (and a comment
    // line every 15 s), for at most ten minutes; the browser then connects again.
    template <class Stream>
    awaitable<bool> events(Stream& stream, const http::request<http::empty_body>& req, const Caller& caller) {
        // Beast writes the header once through the serializer; each event then goes out as a raw
        // chunk, and keep-alive is off because the stream ends the connection.
        http::response<http::empty_body> res{http::status::ok, req.version()};
        res.set(http::field::server, "tsbids");
        res.set(http::field::content_type, "text/event-stream");
        for (const auto& [name, value] : SecurityHeaders()) res.set(name, value);
        res.chunked(true);
        res.keep_alive(false);
        http::response_serializer<http::empty_body> sr{res};
        beast::get_lowest_layer(stream).expires_after(30s);
        co_await http::async_write_header(stream, sr, use_awaitable);
        net::steady_timer timer(co_await net::this_coro::executor);
        std::string last;
        // Each stream lasts ten minutes at most.
        const auto end = Clock::now() + 10min;
        auto quiet = Clock::now();
        while (Clock::now() < end) {
            // Cookie callers stop once their session is gone; bearer callers run the full ten
            // minutes.
            if (caller.session && !sessions.Touch(caller.token)) break;   // signed out meanwhile
            std::string data = Dump(ProgressJson(backend));
            std::string chunk;
            // last starts empty, so the first state is sent at once; after that only changes are
            // sent.
            if (data != last) {
                chunk = "event: progress\ndata: " + data + "\n\n";
                last = std::move(data);
                quiet = Clock::now();
            } else if (Clock::now() - quiet > 15s) {
                chunk = ": still here\n\n";
                quiet = Clock::now();
            }
            if (!chunk.empty()) {
                beast::get_lowest_layer(stream).expires_after(30s);
                co_await net::async_write(stream, http::make_chunk(net::buffer(chunk)), use_awaitable);
            }
            // The progress is polled once a second.
            timer.expires_after(1s);
            co_await timer.async_wait(use_awaitable);
        }
        // The final empty chunk ends the response, and returning false closes the connection.
        co_await net::async_write(stream, http::make_chunk_last(), use_awaitable);
        co_return false;
    }
};

Server::Server(WebSettings settings, Backend& backend) : impl_(std::make_unique<Impl>(std::move(settings), backend)) {}
// Stop first, then join the hashing pool, so no password check is still running when Impl is
// destroyed.
Server::~Server() {
    Stop();
    impl_->hashing.join();
}

bool Server::Open(std::string& why) {
    Impl& m = *impl_;
    const WebSettings& s = m.settings;
    if (!s.tls() && !IsLoopback(s.listen.address)) {
        why = "plain HTTP is served on a loopback address only; to listen on " + s.listen.address +
              " give [Web] Certificate= and Key= in " + s.home + "/TSBids.Ini (or listen on 127.0.0.1 behind a reverse proxy)";
        return false;
    }
    if (s.tls()) {
        boost::system::error_code ec;
        // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are turned off; single_dh_use makes a new DH key for
        // each handshake.
        m.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        m.tls.use_certificate_chain_file(s.certificate, ec);
        if (ec) {
            why = "the certificate " + s.certificate + " cannot be used: " + ec.message();
            return false;
        }
        m.tls.use_private_key_file(s.key, ssl::context::pem, ec);
        if (ec) {
            why = "the key " + s.key + " cannot be used: " + ec.message();
            return false;
        }
    }
    if (!m.users.Load(why)) return false;
    // Made once per Open from NewToken(), which is not any user's password.
    m.dummyHash = HashPassword(NewToken());
    {
        // A missing file leaves chartJs empty; the server starts anyway.
        std::ifstream in(s.chartJs, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        m.chartJs = text.str();
        if (m.chartJs.empty()) std::fprintf(stderr, "tsbids web: Chart.js not found at %s; results show no chart\n", s.chartJs.c_str());
    }
    ::mkdir((s.home + "/log").c_str(), 0775);
    try {
        const tcp::endpoint ep(net::ip::make_address(s.listen.address), s.listen.port);
        m.acceptor.emplace(m.ioc);
        m.acceptor->open(ep.protocol());
        // Lets a restarted server bind while old connections linger in TIME_WAIT.
        m.acceptor->set_option(net::socket_base::reuse_address(true));
        m.acceptor->bind(ep);
        m.acceptor->listen(net::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        why = "cannot listen on " + s.listen.address + ":" + std::to_string(s.listen.port) + ": " + e.code().message();
        return false;
    }
    // A copy with the bound port, so a configured port of 0 becomes the real one in the allowed
    // host names.
    WebSettings bound = s;
    bound.listen.port = Port();
    m.hosts = AllowedHosts(bound);
    return true;
}

unsigned short Server::Port() const { return impl_->acceptor ? impl_->acceptor->local_endpoint().port() : 0; }

// With signals, SIGINT or SIGTERM calls Stop; the caller's thread plus threads - 1 more run the
// io_context, and Run returns once all of them have returned.
void Server::Run(int threads, bool handleSignals) {
    Impl& m = *impl_;
    if (handleSignals) {
        m.signals.emplace(m.ioc, SIGINT, SIGTERM);
        m.signals->async_wait([this](const boost::system::error_code&, int) { Stop(); });
    }
    net::co_spawn(m.ioc, m.accept(), net::detached);
    std::vector<std::thread> pool;
    // m is captured by reference, which holds because every thread is joined before Run returns.
    for (int i = 1; i < threads; ++i) pool.emplace_back([&] { m.ioc.run(); });
    m.ioc.run();
    for (std::thread& t : pool) t.join();
}

// Makes every run() return; coroutines still waiting are not resumed.
void Server::Stop() { impl_->ioc.stop(); }

}  // namespace web
