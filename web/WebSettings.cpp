/*
 * Reads and checks the [Web] section of an installation's TSBids.Ini, and turns the listening
 * endpoint into the Host header values the server accepts. LoadWebSettings uses ParseEndpoint for
 * Listen and a bounded whole-number reader for the limits, leaving each default in place for an
 * empty key. AllowedHosts uses IsLoopback to decide whether localhost names are added.
 */
#include "web/WebSettings.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "util/Ini.h"
#include "util/TextUtil.h"

namespace web {

std::optional<Endpoint> ParseEndpoint(const std::string& text) {
    Endpoint e;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        // The port must follow "]:", so "[::1]:8440" gives close 4, address "::1" and port "8440".
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        e.address = text.substr(1, close - 1);
        port = text.substr(close + 2);
        in6_addr a6{};
        if (inet_pton(AF_INET6, e.address.c_str(), &a6) != 1) return std::nullopt;
    } else {
        // The split is at the last colon, and this branch accepts only IPv4, so an unbracketed
        // "::1:8440" fails inet_pton and is rejected.
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        e.address = text.substr(0, colon);
        port = text.substr(colon + 1);
        in_addr a4{};
        if (inet_pton(AF_INET, e.address.c_str(), &a4) != 1) return std::nullopt;
    }
    long long p = 0;
    // Port 0 is refused, and the range keeps the cast to unsigned short exact.
    if (!ToWholeNumber(port, p) || p < 1 || p > 65535) return std::nullopt;
    e.port = static_cast<unsigned short>(p);
    return e;
}

bool IsLoopback(const std::string& address) {
    in_addr a4{};
    if (inet_pton(AF_INET, address.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, address.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

bool LoadWebSettings(const std::string& home, WebSettings& s, std::string& why) {
    s.home = home;
    IniFile ini;
    std::string error;
    // Only an unreadable file fails here; any other load result goes on, and every empty key keeps
    // its default.
    if (ini.Load(home + "/TSBids.Ini", error) == IniFile::LoadResult::Unreadable) {
        why = "the settings file " + home + "/TSBids.Ini cannot be read: " + error;
        return false;
    }
    const char* section = "Web";
    const std::string listen = TrimBlanks(ini.ReadString(section, "Listen", ""));
    if (!listen.empty()) {
        const auto e = ParseEndpoint(listen);
        if (!e) {
            why = "[Web] Listen=" + listen + " is not ADDR:PORT (a numeric address, [v6]:PORT for IPv6)";
            return false;
        }
        s.listen = *e;
    }
    s.certificate = TrimBlanks(ini.ReadString(section, "Certificate", ""));
    s.key = TrimBlanks(ini.ReadString(section, "Key", ""));
    // Both or neither, because tls() looks at the certificate alone.
    if (s.certificate.empty() != s.key.empty()) {
        why = "[Web] needs both Certificate= and Key= for HTTPS, or neither";
        return false;
    }
    // Splits on commas, trims each part and drops empty ones: "a, ,b:8443" gives "a" and "b:8443",
    // appended after any names already in s.
    for (const std::string& part : [&] {
             std::vector<std::string> parts;
             std::string names = ini.ReadString(section, "ServerNames", ""), cur;
             for (char c : names + ",") {
                 if (c == ',') {
                     if (!TrimBlanks(cur).empty()) parts.push_back(TrimBlanks(cur));
                     cur.clear();
                 } else {
                     cur += c;
                 }
             }
             return parts;
         }())
        s.serverNames.push_back(part);
    // An empty value takes the fallback; any other value must be a whole number within [low,
    // high], or why names the key and the range.
    auto number = [&](const char* key, long long fallback, long long low, long long high, long long& out) {
        const std::string text = TrimBlanks(ini.ReadString(section, key, ""));
        if (text.empty()) {
            out = fallback;
            return true;
        }
        if (!ToWholeNumber(text, out) || out < low || out > high) {
            why = std::string("[Web] ") + key + "=" + text + " is not a whole number from " + std::to_string(low) +
                  " to " + std::to_string(high);
            return false;
        }
        return true;
    };
    long long v = 0;
    if (!number("UploadLimitMB", 1024, 1, 1 << 20, v)) return false;
    // Megabytes become bytes by shifting 20: 1024 gives 1 GiB, and the upper bound keeps the shift
    // well inside 64 bits.
    s.uploadLimit = static_cast<std::uint64_t>(v) << 20;
    if (!number("KeepFreeMB", 256, 0, 1 << 20, v)) return false;
    s.keepFree = static_cast<std::uint64_t>(v) << 20;
    if (!number("IdleMinutes", 30, 1, 7 * 24 * 60, v)) return false;
    s.idleSeconds = static_cast<int>(v * 60);
    if (!number("MaxSessions", 1000, 1, 100000, v)) return false;
    s.maxSessions = static_cast<int>(v);
    if (!number("HashesAtOnce", 2, 1, 64, v)) return false;
    s.hashesAtOnce = static_cast<int>(v);
    const std::string chart = TrimBlanks(ini.ReadString(section, "ChartJs", ""));
    if (!chart.empty()) s.chartJs = chart;
    return true;
}

std::vector<std::string> AllowedHosts(const WebSettings& s) {
    const std::string port = std::to_string(s.listen.port);
    // Only an IPv6 address holds a colon here, and it needs brackets in a Host header.
    const bool v6 = s.listen.address.find(':') != std::string::npos;
    std::vector<std::string> hosts;
    auto add = [&](const std::string& name) {
        hosts.push_back(name + ":" + port);
        // Browsers leave the default port of the scheme out.
        if ((s.tls() && s.listen.port == 443) || (!s.tls() && s.listen.port == 80)) hosts.push_back(name);
    };
    // A wildcard address is never what a client sends, so the machine's host name is used instead.
    const bool wildcard = s.listen.address == "0.0.0.0" || s.listen.address == "::";
    if (!wildcard) add(v6 ? "[" + s.listen.address + "]" : s.listen.address);
    if (IsLoopback(s.listen.address)) {
        add("localhost");
        add("127.0.0.1");
        add("[::1]");
    }
    if (wildcard) {
        char name[256] = {};
        // The zeroed buffer and the size minus one keep a terminating null even if the name is
        // cut.
        if (::gethostname(name, sizeof name - 1) == 0 && name[0]) add(name);
    }
    for (const std::string& n : s.serverNames) {
        // A name that already carries a port, such as "b:8443" or "[::1]:8443", is kept as given;
        // a bare "a" or "[::1]" goes through add and gets the listening port.
        if (n.find(':') != std::string::npos && n.front() != '[') hosts.push_back(n);
        else if (n.front() == '[' && n.find("]:") != std::string::npos) hosts.push_back(n);
        else add(n);
    }
    return hosts;
}

}  // namespace web
