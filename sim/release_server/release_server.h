// A local HTTPS release server: serves an update server's manifests and
// firmware files from a folder on loopback, with faults on request.
//
// A request path maps to the file of the same relative path below the root
// folder ("/live/tovikv2/rev1/current_version.json" is
// ROOT/live/tovikv2/rev1/current_version.json). In files ending in ".json"
// every "{{server}}" is replaced by the server's own base address, so a
// manifest on disk can name download addresses on a port chosen at start-up.
// Files are read anew for every request: a test changes the release by
// changing the files.
//
// Faults apply to one request path: an error status, a redirect, a
// connection cut half-way through the body, a pause before the response or
// in the middle of the body, a body that differs by one byte, a 200 answer
// that carries an HTML page, nothing or random bytes instead of the file,
// or the file dripped a byte at a time. Every request path is recorded in
// order.
//
// Built on cpp-httplib with OpenSSL; the server runs on its own threads
// from construction until stop() or destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/release_server/certificate_authority.h"
#include "support/errors.h"

namespace sim {

class ReleaseServerError : public support::ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Release server error"; }
};

enum class FaultKind {
    Status,       // answer with `status` and a short text body
    Redirect,     // answer 302 with `location` ("/path" is taken on this server)
    Cut,          // send the headers and half the body, then close the connection
    StallHeaders, // wait `stallSeconds` before answering at all
    StallBody,    // send half the body, wait `stallSeconds`, then the rest
    Changed,      // serve the file with one extra byte (a space) at its end
    HtmlPage,     // answer 200 with an HTML error page instead of the file
    EmptyBody,    // answer 200 with an empty body
    RandomBytes,  // answer 200 with `randomBytes` bytes of noise (the same for every request)
    Drip,         // serve the file one byte at a time, `stallSeconds` apart
};

struct ServerFault {
    std::string path{};          // the request path it applies to
    FaultKind kind = FaultKind::Status;
    int status = 503;
    std::string location{};
    double stallSeconds = 60.0;  // a stop of the server ends the wait early; Drip: between bytes
    std::size_t randomBytes = 4096;
    int times = -1;              // the number of requests it spoils; -1: every one
};

struct ReleaseServerOptions {
    std::filesystem::path root{};
    PemIdentity identity{};          // the server's certificate and key
    std::string host = "127.0.0.1";  // a loopback address
    uint16_t port = 0;               // 0: any free port
};

class ReleaseServer {
public:
    // Listening when it returns. Throws ReleaseServerError when the identity
    // is unusable or the address cannot be bound.
    explicit ReleaseServer(ReleaseServerOptions options);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    // "https://127.0.0.1:PORT" (the host in brackets for ::1).
    std::string baseAddress() const;
    uint16_t port() const;

    void addFault(ServerFault fault);
    void clearFaults();

    // The paths of all requests so far, in order of arrival.
    std::vector<std::string> requests() const;
    void clearRequests();

    // Stops serving; waits that a fault holds end at once. Idempotent.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace sim
