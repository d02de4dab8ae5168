// The HTTP client seam of the firmware release store.
//
// The store asks for one address at a time and gets either the whole body of
// a successful response or an error with its complete description. The real
// client (curl_http_client.h) talks HTTPS through libcurl; the store itself
// never sees a socket, so it can be exercised against any server.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace app::store {

// Download time-outs, in seconds: the time allowed to establish the
// connection (TLS handshake included), and the longest time without any data
// once a request has been sent.
inline constexpr double CONNECT_TIMEOUT = 6.05;
inline constexpr double READ_TIMEOUT = 15.0;

// Bounds on a request as a whole, so that a server that sends a byte now
// and then cannot hold a run for as long as it likes: once the grace time
// has passed since the request began, its body must have come at no less
// than the minimum average rate. 16 KiB/s (128 kbit/s) is below any working
// line, and the grace time lets a small file on a slow line finish before
// the rate is judged. The longest any request may then take follows from
// the largest body it may bring (totalTimeLimit).
inline constexpr double MINIMUM_AVERAGE_RATE = 16.0 * 1024.0;  // bytes per second
inline constexpr double RATE_GRACE = 15.0;                     // seconds

struct DownloadTimeout {
    double connect = CONNECT_TIMEOUT;
    double read = READ_TIMEOUT;
    double minimumRate = MINIMUM_AVERAGE_RATE;
    double rateGrace = RATE_GRACE;
};

// Passed with every download request.
inline constexpr DownloadTimeout DOWNLOAD_TIMEOUT{CONNECT_TIMEOUT, READ_TIMEOUT, MINIMUM_AVERAGE_RATE, RATE_GRACE};

// The longest a request for at most maxBodyBytes may take: the grace time
// and the largest body at the minimum rate (1 MB: 79 s; 64 MB: 4111 s).
inline double totalTimeLimit(const DownloadTimeout& timeout, std::size_t maxBodyBytes) {
    return timeout.rateGrace + static_cast<double>(maxBodyBytes) / timeout.minimumRate;
}

enum class HttpErrorKind {
    Setup,     // the client could not be prepared (e.g. an unreadable CA bundle)
    Address,   // a malformed address or a scheme other than https
    Connect,   // no connection: name not resolved, refused, unreachable
    Tls,       // the TLS handshake failed or the certificate did not verify
    Timeout,   // connect time-out, no data for the read time-out, too slow or too long as a whole
    Status,    // the final response had a status outside 200-299
    TooLarge,  // the body is larger than the caller's limit
    Transfer,  // the connection broke or the response was malformed
    Cancelled, // the caller's cancel token asked to stop
};

// What a user can act on, where the failure tells it apart.
enum class HttpCause {
    Other,
    NameNotResolved,       // the server's name is unknown (no network, no DNS, a mistyped address)
    ProxyNotResolved,      // the proxy's name is unknown
    Refused,               // nothing answers at the address (or a firewall turns the connection away)
    TimedOut,              // no answer, or no data, in time
    CertificateUntrusted,  // the server's certificate did not verify
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Transfer;
    HttpCause cause = HttpCause::Other;
    // The whole description, naming the address, such as
    // "404 Client Error: Not Found for url: https://host/file".
    std::string description{};
    long status = 0;  // the final status, for HttpErrorKind::Status
};

struct HttpResponse {
    long status = 0;
    std::string body{};
    std::string url{};  // where the body came from, after redirects
};

class HttpResult {
public:
    HttpResult(HttpResponse response) : value_(std::move(response)) {}
    HttpResult(HttpError error) : value_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<HttpResponse>(value_); }
    const HttpResponse& response() const { return std::get<HttpResponse>(value_); }
    HttpResponse& response() { return std::get<HttpResponse>(value_); }
    const HttpError& error() const { return std::get<HttpError>(value_); }

private:
    std::variant<HttpResponse, HttpError> value_;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // GET url with redirects followed. A response with a final status
    // outside 200-299, or a body longer than maxBodyBytes, is an error;
    // nothing larger than maxBodyBytes is ever held in memory.
    virtual HttpResult get(const std::string& url, std::size_t maxBodyBytes) = 0;
};

}  // namespace app::store
