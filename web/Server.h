#pragma once
// The web front end's HTTP(S) server: Boost.Beast over Asio (OpenSSL for HTTPS), one coroutine
// a connection on a pool of threads, the pages and the JSON API of web/API.md over a Backend.
// It never runs a job: it reads what the Backend reads and writes uploads into the input folder.
#include <memory>
#include <string>

#include "web/Backend.h"
#include "web/WebSettings.h"

namespace web {

class Server {
public:
    Server(WebSettings settings, Backend& backend);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Checks the settings (plain HTTP only on a loopback address, the certificate and key
    // load), reads the users and binds. false with a message fit for the operator. A listening
    // port of 0 takes a free one (tests).
    bool Open(std::string& why);
    unsigned short Port() const;
    // Serves on that many threads until Stop (from any thread, or SIGINT/SIGTERM when
    // handleSignals).
    void Run(int threads, bool handleSignals = false);
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The answer headers every response carries (nosniff, frame and referrer policies, the
// content security policy), as name and value pairs.
const std::vector<std::pair<std::string, std::string>>& SecurityHeaders();

}  // namespace web
