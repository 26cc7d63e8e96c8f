// The pieces of the web front end that decide what a request may do: targets and routes,
// cookies, Host and Origin, upload names, the users file, sessions and the sign-in brake.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "web/LocalBackend.h"
#include "web/Parse.h"
#include "web/Sessions.h"
#include "web/Users.h"
#include "web/WebSettings.h"

using namespace web;
namespace fs = std::filesystem;

TEST(WebTarget, RefusesWhatCouldNameAnotherPlace) {
    struct Case {
        const char* target;
        bool ok;
    } cases[] = {
        {"/", true},
        {"/api/jobs/ACME/files/ACMERaw.csv", true},
        {"/api/jobs/A%20B", true},
        {"/api/jobs/..", false},
        {"/api/jobs/%2e%2e/files/x", false},
        {"/api/jobs/ACME/files/%2Fetc%2Fpasswd", false},
        {"/api/jobs/ACME/files/..%2F..%2Fx", false},
        {"/api/jobs/ACME/files/a%5Cb", false},
        {"/api/jobs/ACME/files/a\\b", false},
        {"/api/jobs/ACME/files/a%00b", false},
        {"/api/jobs/ACME/files/a%0ab", false},
        {"/api//jobs", false},
        {"http://evil/api/jobs", false},
        {"api/jobs", false},
        {"/api/jobs/%zz", false},
        {"/api/jobs/%4", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseTarget(c.target).has_value(), c.ok) << c.target;
    const auto t = ParseTarget("/api/jobs/A%20B/files/ACME%2BRaw.csv?x=1");
    ASSERT_TRUE(t);
    const Routed r = RouteOf(*t);
    EXPECT_EQ(r.route, Route::JobFile);
    EXPECT_EQ(r.job, "A B");
    EXPECT_EQ(r.file, "ACME+Raw.csv");
    EXPECT_EQ(t->query, "x=1");
    EXPECT_EQ(RouteOf(*ParseTarget("/api/upload")).methods, std::vector<std::string>{"PUT"});
    EXPECT_EQ(RouteOf(*ParseTarget("/nothing")).route, Route::NotFound);
}

TEST(WebFields, QueryCookiesHostOrigin) {
    const auto q = ParseQuery("name=ACME+1.TXT&month=1203&rate=1");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->at("name"), "ACME 1.TXT");
    EXPECT_FALSE(ParseQuery("a=1&a=2"));     // a field twice: which one would count?
    EXPECT_FALSE(ParseQuery("a=%GG"));
    EXPECT_FALSE(ParseQuery("a=%00"));

    EXPECT_EQ(CookieValue("x=1; tsbids_session=abc; y=2", "tsbids_session"), "abc");
    EXPECT_FALSE(CookieValue("tsbids_session=a; tsbids_session=b", "tsbids_session"));
    EXPECT_FALSE(CookieValue("xtsbids_session=a", "tsbids_session"));

    const std::vector<std::string> hosts = {"127.0.0.1:8440", "localhost:8440", "bids.example:443", "bids.example"};
    EXPECT_TRUE(HostAllowed("LOCALHOST:8440", hosts));
    EXPECT_TRUE(HostAllowed("bids.example", hosts));
    EXPECT_FALSE(HostAllowed("evil.example:8440", hosts));
    EXPECT_FALSE(HostAllowed("127.0.0.1:8441", hosts));
    EXPECT_FALSE(HostAllowed("", hosts));

    EXPECT_TRUE(SameOrigin("http://127.0.0.1:8440", "127.0.0.1:8440"));
    EXPECT_TRUE(SameOrigin("https://bids.example/jobs?x", "bids.example"));
    EXPECT_FALSE(SameOrigin("http://evil.example", "127.0.0.1:8440"));
    EXPECT_FALSE(SameOrigin("http://127.0.0.1:8440@evil.example", "127.0.0.1:8440"));
    EXPECT_FALSE(SameOrigin("null", "127.0.0.1:8440"));
    EXPECT_FALSE(SameOrigin("", "127.0.0.1:8440"));
}

TEST(WebUpload, NamesRefusedAsTheUploadCommandRefusesThem) {
    for (const char* bad : {"", ".", "..", "a/b.txt", "a\\b.txt", "../x.txt", "a..b.txt", ".hidden", "a,b.txt",
                            "a\nb.txt", "a\x01" "b.txt"})
        EXPECT_FALSE(UploadNameFault(bad).empty()) << bad;
    EXPECT_FALSE(UploadNameFault(std::string("a\0b", 3)).empty());
    EXPECT_TRUE(UploadNameFault("ACME Bid 2024.TXT").empty());

    Fields q = {{"name", "ACME.TXT"}, {"month", "1203"}, {"group", "d"}, {"cost", "A"}, {"rate", "1"}};
    const auto r = ParseUploadQuery(q);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->options.group, 'D');
    EXPECT_EQ(r->options.cost, 'A');
    q["cost"] = "X";
    EXPECT_FALSE(ParseUploadQuery(q));
    q["cost"] = "H";
    q["rate"] = "yes";
    EXPECT_FALSE(ParseUploadQuery(q));
}

TEST(WebUsers, FileIsPrivateAndKeepsNoSecret) {
    const fs::path dir = fs::temp_directory_path() / ("tsbids-web-users-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = UsersFilePath(dir.string());
    const std::string token = NewToken();
    EXPECT_EQ(token.size(), 43u);
    const std::vector<User> users = {{"ann", Role::Analyst, HashPassword("s3cret pass"), TokenHash(token)},
                                     {"vic", Role::Viewer, HashPassword("other"), ""}};
    ASSERT_TRUE(WriteUsers(path, users));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_NE(text.find("$argon2id$"), std::string::npos);

    const auto back = ReadUsers(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_TRUE(VerifyPassword((*back)[0].passwordHash, "s3cret pass"));
    EXPECT_FALSE(VerifyPassword((*back)[0].passwordHash, "s3cret pasS"));
    EXPECT_EQ((*back)[1].role, Role::Viewer);
    EXPECT_TRUE(SameSecret((*back)[0].tokenHash, TokenHash(token)));

    std::ofstream(path) << "ann:root:$argon2id$x:-\n";   // a line that is no user: refused whole
    EXPECT_FALSE(ReadUsers(path));
    fs::remove_all(dir);
}

TEST(WebSessions, IdleTimeoutCountAndSignOut) {
    const auto t0 = Clock::now();
    Sessions s(std::chrono::seconds(60), 2);
    const std::string a = s.Create("ann", "h", t0);
    ASSERT_TRUE(s.Touch(a, t0 + std::chrono::seconds(59)));
    EXPECT_TRUE(s.Touch(a, t0 + std::chrono::seconds(118)));   // each request renews it
    EXPECT_FALSE(s.Touch(a, t0 + std::chrono::seconds(179)));  // idle too long
    const std::string b = s.Create("ann", "h", t0), c = s.Create("vic", "h", t0 + std::chrono::seconds(1));
    const std::string d = s.Create("vic", "h", t0 + std::chrono::seconds(2));   // full: b goes
    EXPECT_FALSE(s.Touch(b, t0 + std::chrono::seconds(3)));
    EXPECT_TRUE(s.Touch(c, t0 + std::chrono::seconds(3)));
    s.End(d);
    EXPECT_FALSE(s.Touch(d, t0 + std::chrono::seconds(3)));
    EXPECT_FALSE(s.Touch("not-a-token", t0));
    EXPECT_NE(s.Touch(c, t0 + std::chrono::seconds(4))->csrf, "");
}

TEST(WebThrottle, SlowsThenRefusesThenForgets) {
    const auto t0 = Clock::now();
    Throttle t(std::chrono::minutes(15), 3, 10);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.Check("addr:1", t0).delay.count(), 0);
        t.Failed("addr:1", t0);
    }
    EXPECT_EQ(t.Check("addr:1", t0).delay, std::chrono::milliseconds(1000));
    for (int i = 3; i < 10; ++i) t.Failed("addr:1", t0);
    EXPECT_TRUE(t.Check("addr:1", t0 + std::chrono::minutes(14)).refused);
    EXPECT_FALSE(t.Check("addr:2", t0).refused);
    EXPECT_FALSE(t.Check("addr:1", t0 + std::chrono::minutes(16)).refused);
}

TEST(WebSettingsTest, ListenAddresses) {
    EXPECT_TRUE(ParseEndpoint("127.0.0.1:8440"));
    EXPECT_EQ(ParseEndpoint("[::1]:8440")->address, "::1");
    for (const char* bad : {"localhost:8440", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:70000", "[::1:8440", ":8440"})
        EXPECT_FALSE(ParseEndpoint(bad)) << bad;
    EXPECT_TRUE(IsLoopback("127.0.0.5"));
    EXPECT_TRUE(IsLoopback("::1"));
    EXPECT_FALSE(IsLoopback("0.0.0.0"));
    EXPECT_FALSE(IsLoopback("192.168.1.4"));
}
