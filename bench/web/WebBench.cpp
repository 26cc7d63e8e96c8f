// The web front end under load, on loopback: `tsbids web` of an installation whose output
// folder holds 1,000 delivered jobs (one job delivered by `tsbids --once`, copied under 1,000
// names as bench_results does); the jobs list timed (answer of /api/jobs, cached and with the
// folder changed before each request); 20 clients browsing at once, each one request in
// flight (a bounded load generator); a 200 MB upload against `cp` of the same file into the
// same folder, with the server's peak memory before and after.
//   bench_web [jobs]     (default 1000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"

namespace fs = std::filesystem;
using benchsupport::BinDir;
using benchsupport::Run;
using Clock = std::chrono::steady_clock;

namespace {

// Set once in main before any connection; connectLoopback, request's Host header and the client
// threads all read it.
unsigned short port = 0;

// Returns -1 when nothing is listening yet; main retries on that. TCP_NODELAY stops Nagle's
// algorithm from holding back small requests, which would inflate the measured latencies.
int connectLoopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of a
// SIGPIPE that would end the bench; on error it returns quietly and the next readAnswer sees the
// failure.
void sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// One answer on a kept-alive connection (Content-Length framed): its status and body.
int readAnswer(int fd, std::string& body) {
    std::string in;
    char buffer[65536];
    // length stays 0 when the header has no Content-Length, which gives an empty body.
    size_t headEnd = std::string::npos, length = 0;
    while (true) {
        // The head is parsed only once, the first time the blank line after the headers appears in
        // the buffer.
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
            std::smatch m;
            const std::string head = in.substr(0, headEnd);
            if (std::regex_search(head, m, std::regex("Content-Length: (\\d+)", std::regex::icase))) length = std::stoul(m[1]);
        }
        // Done when the buffer holds the head, the 4-byte blank line and the body. For example,
        // headEnd 100 and length 50 need 154 bytes. Bytes received beyond that are dropped, which
        // is harmless with one request in flight.
        if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A closed or failed connection before the answer is complete yields status 0.
        if (n <= 0) return 0;
        in.append(buffer, static_cast<size_t>(n));
    }
    body = in.substr(headEnd + 4, length);
    // The status starts after the 9 characters of "HTTP/1.1 ".
    return std::atoi(in.c_str() + 9);
}

// Every header in extra must end in "\r\n". Every method but GET gets a Content-Length, so POST
// and PUT bodies are framed.
std::string request(const std::string& method, const std::string& target, const std::string& extra, const std::string& body = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
           (method == "GET" ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" + body;
}

// VmHWM is the process's peak resident size in kB, taken from /proc. The result is 0 if the file
// or the line is missing.
long peakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long hwm = 0;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
    return hwm;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const long jobs = benchsupport::Sizes(argc, argv, {1000}).front();
    benchsupport::Scratch s = benchsupport::MakeScratchInstallation("tsbids-bench-web");
    const std::string output = s.home + "/output/";
    fs::create_directories(output);
    fs::create_directories(s.home + "/input");
    // Appends settings with CRLF line endings to TSBids.Ini, with an upload limit above the 200 MB
    // upload made later.
    Run("printf '[Settings]\\r\\nInputDir=%s/input\\r\\nOutputDir=%s/output\\r\\n[Web]\\r\\nUploadLimitMB=300\\r\\n' " + s.home +
        " " + s.home + " >> " + s.home + "/TSBids.Ini");
    // The comma expression runs the rename and yields false, so the chain goes on to `tsbids
    // --once` only after tsbids-mkbid succeeded.
    if (Run(BinDir() + "/tsbids-mkbid --lines 300 --seed 7 --out " + s.home + "/bid.tmp >/dev/null") != 0 ||
        (fs::rename(s.home + "/bid.tmp", s.home + "/input/ACME_1226_DAR.TXT"), false) ||
        Run("cd " + s.home + " && " + BinDir() + "/tsbids --once --home " + s.home + " >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "the job was not delivered\n");
        return 1;
    }
    // The delivered job becomes the model. Each copy takes a JOB%05ld name in place of the first 4
    // characters of each file name. Nine-character names ending ".dbf" get a real copy; every
    // other file is a hard link to the model.
    const std::string model = s.work + "/model/";
    fs::rename(output, model);
    fs::create_directories(output);
    for (long j = 0; j < jobs; ++j) {
        char base[32];
        std::snprintf(base, sizeof base, "JOB%05ld", j);
        for (const auto& e : fs::directory_iterator(model)) {
            const std::string name = e.path().filename().string();
            const std::string target = output + base + name.substr(4);
            if (name.size() == 9 && name.substr(5) == ".dbf") fs::copy_file(e.path(), target);
            else fs::create_hard_link(e.path(), target);
        }
    }
    // The password is read from stdin, followed by a newline.
    Run("printf 'bench password\\n' | " + BinDir() + "/tsbids --home " + s.home + " user add ann --role analyst 2>/dev/null");

    // The port is derived from the pid, within 20000–39999, so benches run side by side are less
    // likely to collide.
    port = static_cast<unsigned short>(20000 + ::getpid() % 20000);
    const pid_t server = ::fork();
    if (server == 0) {
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        ::execl((BinDir() + "/tsbids").c_str(), "tsbids", "--home", s.home.c_str(), "web", "--listen", listen.c_str(), nullptr);
        // _exit, not exit, so a child whose exec failed runs no atexit handlers and flushes none
        // of the parent's buffers.
        _exit(127);
    }
    int fd = -1;
    // Up to 100 tries 100 ms apart, about 10 s, for the server to start listening.
    for (int i = 0; i < 100 && (fd = connectLoopback()) < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
    std::string body;
    sendAll(fd, request("POST", "/api/signin", origin, "{\"user\":\"ann\",\"password\":\"bench password\"}"));
    // The cookie is in the header, which readAnswer drops: sign in once more reading it raw.
    ::close(fd);
    fd = connectLoopback();
    // With Connection: close, the server ends the connection after its answer, so the recv loop
    // below ends.
    sendAll(fd, request("POST", "/api/signin", origin + "Connection: close\r\n", "{\"user\":\"ann\",\"password\":\"bench password\"}"));
    std::string raw;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    std::smatch m;
    std::regex_search(raw, m, std::regex("tsbids_session=([A-Za-z0-9_-]+)"));
    const std::string cookie = "Cookie: tsbids_session=" + std::string(m[1]) + "\r\n";
    std::regex_search(raw, m, std::regex("\"csrf\":\"([^\"]+)\""));
    const std::string csrf = "X-CSRF-Token: " + std::string(m[1]) + "\r\n";

    std::printf("bench_web: %ld delivered jobs (3 cost models each) on loopback\n", jobs);
    fd = connectLoopback();
    std::vector<double> cached, fresh;
    // 21 requests: the first is discarded as a warm-up. Each odd one follows a touch of the
    // folder's times (a null times argument means now), giving 10 fresh and 10 cached samples.
    for (int i = 0; i < 21; ++i) {
        const bool touch = i % 2 == 1;
        if (touch) ::utimensat(AT_FDCWD, output.c_str(), nullptr, 0);   // the folder changed: listed again
        const auto t0 = Clock::now();
        sendAll(fd, request("GET", "/api/jobs", cookie));
        const int status = readAnswer(fd, body);
        const double took = ms(Clock::now() - t0);
        if (status != 200) std::fprintf(stderr, "/api/jobs answered %d\n", status);
        if (i > 0) (touch ? fresh : cached).push_back(took);
    }
    std::sort(cached.begin(), cached.end());
    std::sort(fresh.begin(), fresh.end());
    // The index size / 2 is 5 of 10 sorted samples, the upper of the two middle ones.
    std::printf("  jobs list (/api/jobs, %zu KB): %.1f ms median as listed before, %.1f ms with the folder listed again"
                " (goal < 200 ms)\n", body.size() / 1024, cached[cached.size() / 2], fresh[fresh.size() / 2]);
    ::close(fd);

    // 20 clients, one request in flight each, for 10 s: the pages' own requests.
    const std::vector<std::string> browse = {request("GET", "/api/jobs", cookie), request("GET", "/api/session", cookie),
                                             request("GET", "/static/common.js", cookie), request("GET", "/jobs", cookie)};
    // The counters are atomic because all 20 threads add to them; each thread has its own latency
    // vector, so no lock is needed.
    std::atomic<long> done{0}, failed{0};
    std::vector<std::vector<double>> latencies(20);
    std::vector<std::thread> clients;
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (int c = 0; c < 20; ++c)
        clients.emplace_back([&, c] {
            const int cfd = connectLoopback();
            std::string b;
            // k starts at c so the clients begin at different points of the rotation; for example,
            // client 5 begins with browse[1].
            for (size_t k = static_cast<size_t>(c); Clock::now() < until; ++k) {
                const auto t0 = Clock::now();
                sendAll(cfd, browse[k % browse.size()]);
                if (readAnswer(cfd, b) == 200) ++done; else ++failed;
                latencies[static_cast<size_t>(c)].push_back(ms(Clock::now() - t0));
            }
            ::close(cfd);
        });
    for (std::thread& t : clients) t.join();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Requests per second divide by a fixed 10 s. The median and 99th values are picked by index
    // in the sorted latencies.
    std::printf("  20 clients browsing 10 s: %.0f requests/s, latency median %.2f ms, 99th %.2f ms, %ld failed\n",
                static_cast<double>(done) / 10.0, all[all.size() / 2], all[all.size() * 99 / 100], failed.load());

    // 200 MB upload, streamed from the file by sendfile, against cp into the same folder.
    const std::string big = s.work + "/BIG.TXT";
    // Random bytes are base64-encoded in 100-character lines and cut to exactly 209715200 bytes
    // (200 MiB).
    Run("head -c 200M /dev/urandom | base64 -w 100 | head -c 209715200 > " + big);
    const long size = static_cast<long>(fs::file_size(big));
    // Flushing dirty pages first keeps earlier writes out of cp's time. Both cp and the upload are
    // timed up to a sync, so both include writing to disk.
    Run("sync");
    auto t0 = Clock::now();
    Run("cp " + big + " " + s.home + "/input/cp-copy.tmp && sync");
    const double cpMs = ms(Clock::now() - t0);
    fs::remove(s.home + "/input/cp-copy.tmp");
    // VmHWM only grows, so the figure after the upload shows any extra memory the upload needed.
    const long before = peakKb(server);
    fd = connectLoopback();
    t0 = Clock::now();
    // The request head goes first; the body follows straight from the file by sendfile, without
    // passing through this process's buffers.
    sendAll(fd, "PUT /api/upload?name=BIG.TXT&month=1203&group=N&cost=H&rate=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\n" + cookie + csrf + origin + "Content-Length: " + std::to_string(size) + "\r\n\r\n");
    const int in = ::open(big.c_str(), O_RDONLY);
    off_t off = 0;
    // sendfile advances off itself; the loop stops once the whole file is sent or sendfile returns
    // 0 or an error.
    while (off < size && ::sendfile(fd, in, &off, static_cast<size_t>(size - off)) > 0) {}
    ::close(in);
    const int status = readAnswer(fd, body);
    Run("sync");
    const double upMs = ms(Clock::now() - t0);
    ::close(fd);
    std::printf("  200 MB upload: %d in %.0f ms (%.0f MB/s); cp of the same file into the input folder %.0f ms (%.0f MB/s); "
                "server peak memory %ld MB before, %ld MB after\n",
                status, upMs, size / 1e6 / (upMs / 1000), cpMs, size / 1e6 / (cpMs / 1000), before / 1024, peakKb(server) / 1024);

    ::kill(server, SIGTERM);
    // waitpid reaps the stopped server so no zombie remains.
    int ws = 0;
    ::waitpid(server, &ws, 0);
    return 0;
}
