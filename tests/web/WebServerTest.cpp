// The server against raw requests on a loopback socket: sign-in and sessions, what needs a
// session, CSRF and Origin, Host, downloads, uploads, malformed framing and header floods.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "web/LocalBackend.h"
#include "web/Server.h"
#include "web/Users.h"

using namespace web;
namespace fs = std::filesystem;

namespace {

struct Answer {
    int status = 0;
    std::string head, body;
    std::string header(const std::string& name) const {
        std::smatch m;
        if (std::regex_search(head, m, std::regex("\r\n" + name + ": ([^\r]*)", std::regex::icase))) return m[1];
        return "";
    }
};

long rssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

class WebServer : public ::testing::Test {
protected:
    static inline fs::path root;
    static inline std::unique_ptr<LocalBackend> backend;
    static inline std::unique_ptr<Server> server;
    static inline std::thread thread;
    static inline unsigned short port = 0;

    static void SetUpTestSuite() {
        root = fs::temp_directory_path() / ("tsbids-web-server-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "input");
        fs::create_directories(root / "output");
        std::ofstream(root / "TSBids.Ini") << "[Settings]\r\nInputDir=" << (root / "input").string()
                                           << "\r\nOutputDir=" << (root / "output").string() << "\r\n";
        // A delivered job (its raw export), another one, a file of no job and a link.
        std::ofstream(root / "output" / "ACMERaw.csv") << "a,b\r\n";
        std::ofstream(root / "output" / "BETARaw.csv") << "c,d\r\n";
        std::ofstream(root / "output" / "secret.txt") << "nobody's\n";
        fs::create_symlink("/etc/passwd", root / "output" / "LINKRaw.csv");
        ASSERT_TRUE(WriteUsers(UsersFilePath(root.string()),
                               {{"ann", Role::Analyst, HashPassword("ann's password"), TokenHash(kToken)},
                                {"vic", Role::Viewer, HashPassword("vic's password"), ""}}));
        WebSettings s;
        s.home = root.string();
        s.listen = {"127.0.0.1", 0};
        s.uploadLimit = 1 << 20;
        s.keepFree = 0;
        backend = std::make_unique<LocalBackend>(root.string(), 0);
        server = std::make_unique<Server>(s, *backend);
        std::string why;
        ASSERT_TRUE(server->Open(why)) << why;
        port = server->Port();
        thread = std::thread([] { server->Run(2); });
    }
    static void TearDownTestSuite() {
        server->Stop();
        thread.join();
        server.reset();
        fs::remove_all(root);
    }

    static constexpr const char* kToken = "scriptTokenOfAnnscriptTokenOfAnnscriptToke";

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // Sends the bytes, reads until the server closes.
    static std::string exchange(const std::string& bytes, size_t* sentOut = nullptr) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 1 << 16), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        if (sentOut) *sentOut = sent;
        ::shutdown(fd, SHUT_WR);
        std::string out;
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return out;
    }
    static Answer parse(const std::string& raw) {
        Answer a;
        std::string text = raw;
        // A 100 Continue comes before the answer.
        if (text.rfind("HTTP/1.1 100", 0) == 0) text = text.substr(text.find("\r\n\r\n") + 4);
        const size_t end = text.find("\r\n\r\n");
        if (text.size() < 12 || end == std::string::npos) return a;
        a.status = std::atoi(text.c_str() + 9);
        a.head = text.substr(0, end + 2);
        a.body = text.substr(end + 4);
        return a;
    }
    Answer request(const std::string& method, const std::string& target, const std::string& extra = "",
                   const std::string& body = "") {
        return parse(exchange(method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n" + extra +
                              (body.empty() && method == "GET" ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                              "\r\n" + body));
    }
    struct Signed {
        std::string cookie, csrf;
        std::string headers() const { return "Cookie: tsbids_session=" + cookie + "\r\n"; }
    };
    Signed signIn(const std::string& user, const std::string& password) {
        const Answer a = request("POST", "/api/signin", "Origin: http://" + host() + "\r\nContent-Type: application/json\r\n",
                                 "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}");
        Signed s;
        std::smatch m;
        const std::string cookie = a.header("Set-Cookie");
        if (std::regex_search(cookie, m, std::regex("tsbids_session=([A-Za-z0-9_-]+)"))) s.cookie = m[1];
        if (std::regex_search(a.body, m, std::regex("\"csrf\":\"([^\"]+)\""))) s.csrf = m[1];
        return s;
    }
    std::string changeHeaders(const Signed& s) {
        return s.headers() + "Origin: http://" + host() + "\r\nX-CSRF-Token: " + s.csrf + "\r\n";
    }
};

TEST_F(WebServer, NothingWithoutASessionAndEveryAnswerHardened) {
    struct Case {
        const char *method, *target;
        int status;
    } cases[] = {
        {"GET", "/jobs", 302}, {"GET", "/upload", 302}, {"GET", "/results?job=ACME", 302}, {"GET", "/audit", 302},
        {"GET", "/", 302}, {"GET", "/static/jobs.js", 302}, {"GET", "/static/chart.min.js", 302},
        {"GET", "/api/jobs", 401}, {"GET", "/api/session", 401}, {"GET", "/api/events", 401},
        {"GET", "/api/jobs/ACME/files/ACMERaw.csv", 401}, {"GET", "/api/audit", 401},
        {"PUT", "/api/upload?name=A.TXT&month=1203&group=N&cost=H&rate=1", 403},   // no Origin: refused first
        {"GET", "/signin", 200}, {"GET", "/static/signin.js", 200}, {"GET", "/static/style.css", 200},
        {"GET", "/static/signin.html", 302}, {"GET", "/nowhere", 404}, {"DELETE", "/api/jobs", 405},
    };
    for (const Case& c : cases) {
        const Answer a = request(c.method, c.target);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
        if (c.status == 302) {
            EXPECT_EQ(a.header("Location"), "/signin") << c.target;
        }
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << c.target;
        EXPECT_EQ(a.header("X-Frame-Options"), "DENY") << c.target;
        EXPECT_EQ(a.header("Referrer-Policy"), "same-origin") << c.target;
        const std::string csp = a.header("Content-Security-Policy");
        EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << c.target;
        EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << c.target;
        EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << c.target;
    }
    // The pages hold no inline script.
    const Answer signin = request("GET", "/signin");
    EXPECT_EQ(std::regex_search(signin.body, std::regex("<script(?![^>]*\\bsrc=)[^>]*>")), false);
}

TEST_F(WebServer, HostHeaderMustNameThisServer) {
    for (const char* h : {"evil.example", "evil.example:" , "127.0.0.1:1", ""}) {
        const std::string hostLine = std::string(h) == "" ? "" : std::string("Host: ") + h + (std::string(h).back() == ':' ? std::to_string(port) : "") + "\r\n";
        const Answer a = parse(exchange("GET /signin HTTP/1.1\r\n" + hostLine + "Connection: close\r\n\r\n"));
        EXPECT_TRUE(a.status == 421 || a.status == 400) << h << " gave " << a.status;
    }
    EXPECT_EQ(parse(exchange("GET /signin HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n")).status, 200);
}

TEST_F(WebServer, SignInSessionCookieAndSignOut) {
    const Answer wrong = request("POST", "/api/signin", "Origin: http://" + host() + "\r\n", "{\"user\":\"ann\",\"password\":\"nope\"}");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.header("Set-Cookie"), "");
    const Answer foreign = request("POST", "/api/signin", "Origin: http://evil.example\r\n", "{\"user\":\"ann\",\"password\":\"ann's password\"}");
    EXPECT_EQ(foreign.status, 403);

    const Answer ok = request("POST", "/api/signin", "Origin: http://" + host() + "\r\n", "{\"user\":\"ann\",\"password\":\"ann's password\"}");
    ASSERT_EQ(ok.status, 200) << ok.body;
    const std::string cookie = ok.header("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(cookie.find("Path=/"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);   // plain HTTP on loopback
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cookie, m, std::regex("tsbids_session=([A-Za-z0-9_-]{43});")));
    const std::string token = m[1];
    std::ifstream audit(root / "log" / "web-audit.log");
    const std::string trail((std::istreambuf_iterator<char>(audit)), std::istreambuf_iterator<char>());
    EXPECT_NE(trail.find("\tann\t127.0.0.1\tsignin-failed\twrong password"), std::string::npos);
    EXPECT_NE(trail.find("\tann\t127.0.0.1\tsignin\tanalyst"), std::string::npos);
    EXPECT_EQ(trail.find(token), std::string::npos);

    Signed s = signIn("ann", "ann's password");
    EXPECT_EQ(request("GET", "/api/session", s.headers()).status, 200);
    EXPECT_EQ(request("GET", "/jobs", s.headers()).status, 200);
    // Sign-out without the CSRF token, or from another site, does nothing.
    EXPECT_EQ(request("POST", "/api/signout", s.headers() + "Origin: http://" + host() + "\r\n").status, 403);
    EXPECT_EQ(request("POST", "/api/signout", s.headers() + "Origin: http://evil.example\r\nX-CSRF-Token: " + s.csrf + "\r\n").status, 403);
    EXPECT_EQ(request("POST", "/api/signout", s.headers() + "Referer: http://evil.example/" + host() + "\r\nX-CSRF-Token: " + s.csrf + "\r\n").status, 403);
    EXPECT_EQ(request("GET", "/api/session", s.headers()).status, 200);
    EXPECT_EQ(request("POST", "/api/signout", changeHeaders(s)).status, 200);
    EXPECT_EQ(request("GET", "/api/session", s.headers()).status, 401);
    EXPECT_EQ(request("GET", "/jobs", s.headers()).status, 302);

    // A script's bearer token, compared with every user's.
    EXPECT_EQ(request("GET", "/api/jobs", std::string("Authorization: Bearer ") + kToken + "\r\n").status, 200);
    EXPECT_EQ(request("GET", "/api/jobs", "Authorization: Bearer scriptTokenOfAnnscriptTokenOfAnnscriptTokX\r\n").status, 401);
}

TEST_F(WebServer, DownloadsOnlyADeliveredJobsOwnFiles) {
    const Signed s = signIn("vic", "vic's password");
    const Answer ok = request("GET", "/api/jobs/ACME/files/ACMERaw.csv", s.headers());
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "a,b\r\n");
    EXPECT_NE(ok.header("Content-Disposition").find("attachment"), std::string::npos);
    for (const char* bad : {"/api/jobs/ACME/files/BETARaw.csv", "/api/jobs/ACME/files/secret.txt",
                            "/api/jobs/ACME/files/..%2Fsecret.txt", "/api/jobs/ACME/files/%2Fetc%2Fpasswd",
                            "/api/jobs/ACME/files/..", "/api/jobs/ACME/files/x%5C..%5Csecret.txt",
                            "/api/jobs/LINK/files/LINKRaw.csv", "/api/jobs/..%2Foutput/files/ACMERaw.csv",
                            "/api/jobs/ACME/files/ACMERAW.CSV", "/api/jobs/ACME/files//etc/passwd"}) {
        const Answer a = request("GET", bad, s.headers());
        EXPECT_TRUE(a.status == 404 || a.status == 400) << bad << " gave " << a.status;
        EXPECT_EQ(a.body.find("root:"), std::string::npos) << bad;
        EXPECT_EQ(a.body.find("nobody's"), std::string::npos) << bad;
    }
}

TEST_F(WebServer, UploadsWholeOrNotAtAll) {
    const Signed ann = signIn("ann", "ann's password");
    const Signed vic = signIn("vic", "vic's password");
    const std::string options = "&month=1203&group=D&cost=A&rate=1";
    const std::string bid = "line1\r\nline2\r\n";
    EXPECT_EQ(request("PUT", "/api/upload?name=V.TXT" + options, changeHeaders(vic), bid).status, 403);
    EXPECT_EQ(request("PUT", "/api/upload?name=NOCSRF.TXT" + options, ann.headers() + "Origin: http://" + host() + "\r\n", bid).status, 403);

    Answer a = request("PUT", "/api/upload?name=ACME.TXT" + options, changeHeaders(ann) + "Expect: 100-continue\r\n", bid);
    EXPECT_EQ(a.status, 201) << a.body;
    std::ifstream in(root / "input" / "ACME_1203_DAR.TXT", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bid);
    // The same name again while the first waits: refused, the first kept.
    EXPECT_EQ(request("PUT", "/api/upload?name=ACME.TXT" + options, changeHeaders(ann), "other").status, 409);

    for (const char* name : {"..%2Fx.TXT", "a%2Fb.TXT", "a%5Cb.TXT", "a%00b.TXT", "a%0Ab.TXT", "a%2Cb.TXT", "..", ".hidden.TXT"})
        EXPECT_EQ(request("PUT", std::string("/api/upload?name=") + name + options, changeHeaders(ann), bid).status, 400) << name;
    EXPECT_EQ(request("PUT", "/api/upload?name=B.TXT&month=1303&group=D&cost=A&rate=1", changeHeaders(ann), bid).status, 400);

    // Past the limit (1 MiB here): stopped, nothing left in the input folder but the first job.
    const std::string big(3 << 20, 'x');
    a = request("PUT", "/api/upload?name=BIG.TXT" + options, changeHeaders(ann), big);
    EXPECT_EQ(a.status, 413);
    const std::string chunked = "PUT /api/upload?name=CHUNK.TXT" + options + " HTTP/1.1\r\nHost: " + host() +
                                "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n" + changeHeaders(ann) + "\r\n" +
                                "100000\r\n" + std::string(0x100000, 'y') + "\r\n100000\r\n" + std::string(0x100000, 'y') + "\r\n0\r\n\r\n";
    a = parse(exchange(chunked));
    EXPECT_TRUE(a.status == 413 || a.status == 0) << a.status;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root / "input")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"ACME_1203_DAR.TXT"});
    fs::remove(root / "input" / "ACME_1203_DAR.TXT");
}

TEST_F(WebServer, MalformedFramingRefusedAndHeaderFloodKeepsMemoryFlat) {
    const std::string start = "POST /api/signin HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() + "\r\n";
    for (const std::string& framing : {std::string("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"),
                                       std::string("Content-Length: 5\r\nContent-Length: 6\r\n"),
                                       std::string("Content-Length: +5\r\n"), std::string("Transfer-Encoding: chunked\r\n\r\n-2\r\n")}) {
        const Answer a = parse(exchange(start + framing + "\r\nhello"));
        // 400, or 413 for a chunked body where none is taken: refused either way.
        EXPECT_TRUE(a.status == 400 || a.status == 413) << framing << " gave " << a.status;
        EXPECT_NE(a.header("Connection"), "keep-alive");
    }
    const long before = rssKb();
    size_t sent = 0;
    const Answer flood = parse(exchange("GET /signin HTTP/1.1\r\nHost: " + host() + "\r\nX-Flood: " + std::string(64 << 20, 'a') + "\r\n\r\n", &sent));
    EXPECT_TRUE(flood.status == 431 || flood.status == 0) << flood.status;
    EXPECT_LT(sent, size_t(64) << 20);   // the server stopped reading long before the end
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine: resident memory says nothing there.
    EXPECT_LT(rssKb() - before, 8 * 1024) << "memory grew under a header flood";
#else
    (void)before;
#endif
}

TEST(WebStartUp, PlainHttpOnlyOnLoopback) {
    const fs::path home = fs::temp_directory_path() / ("tsbids-web-start-" + std::to_string(::getpid()));
    fs::create_directories(home);
    LocalBackend backend(home.string());
    WebSettings s;
    s.home = home.string();
    s.listen = {"0.0.0.0", 0};
    Server server(s, backend);
    std::string why;
    EXPECT_FALSE(server.Open(why));
    EXPECT_NE(why.find("plain HTTP is served on a loopback address only"), std::string::npos) << why;
    s.certificate = (home / "missing.pem").string();
    s.key = s.certificate;
    Server tls(s, backend);
    EXPECT_FALSE(tls.Open(why));
    EXPECT_NE(why.find("certificate"), std::string::npos) << why;
    fs::remove_all(home);
}

}  // namespace
