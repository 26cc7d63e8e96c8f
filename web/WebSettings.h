#pragma once
// [Web] of an installation's TSBids.Ini:
//   Listen=ADDR:PORT        where to listen (default 127.0.0.1:8440; [v6]:PORT for IPv6)
//   Certificate=, Key=      PEM files: HTTPS; without them plain HTTP, on a loopback address only
//   ServerNames=a,b:8443    the names the Host header may give besides the listening address
//                           (a name without port gets the listening port)
//   UploadLimitMB=1024      the largest upload
//   KeepFreeMB=256          room an upload must leave on the input folder's file system
//   IdleMinutes=30          a session without a request ends after this long
//   MaxSessions=1000        sessions at once; the least recently used goes first
//   HashesAtOnce=2          password hashes computed at once (each takes 64 MiB)
//   ChartJs=                Chart.js (default Debian's /usr/share/javascript/chart.js/chart.min.js)
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web {

struct Endpoint {
    std::string address;   // as given, without brackets
    unsigned short port = 0;
};
// "127.0.0.1:8440", "[::1]:8440", "0.0.0.0:443"; nullopt when it is none of these.
std::optional<Endpoint> ParseEndpoint(const std::string& text);

struct WebSettings {
    std::string home;
    Endpoint listen{"127.0.0.1", 8440};
    std::string certificate, key;
    std::vector<std::string> serverNames;
    std::uint64_t uploadLimit = 1024ull << 20;
    std::uint64_t keepFree = 256ull << 20;
    int idleSeconds = 30 * 60;
    int maxSessions = 1000;
    int hashesAtOnce = 2;
    std::string chartJs = "/usr/share/javascript/chart.js/chart.min.js";

    bool tls() const { return !certificate.empty(); }
};

// Reads the settings; false with why for a value that is wrong (nothing is guessed).
bool LoadWebSettings(const std::string& home, WebSettings& out, std::string& why);

// The Host header values the server answers to: the listening address with its port (and
// localhost names on loopback, the machine's name on a wildcard address), and ServerNames.
std::vector<std::string> AllowedHosts(const WebSettings& s);

// Whether the address is a loopback address (127.0.0.0/8, ::1). Throws nothing.
bool IsLoopback(const std::string& address);

}  // namespace web
