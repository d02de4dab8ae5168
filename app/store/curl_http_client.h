// The release store's HTTP client over libcurl: HTTPS only, certificates
// verified, redirects followed.
//
// The system's trusted certificates are always used; an extra CA bundle file
// (PEM) adds certificates to them for one request at a time, so a private
// update server can be trusted without replacing the system's list. The
// bundle is read anew for every request: a missing or broken bundle is a
// failed request with a clear description, never a crash at start-up.
//
// The read time-out is "no data for this long" (response headers and body
// alike), not a limit on the whole transfer, so a large file on a slow but
// steady link is never cut off.
//
// Proxies come from the options only (see proxyFromEnvironment); libcurl is
// told not to read the process's environment on its own.
#pragma once

#include <memory>
#include <string>

#include "app/store/http_client.h"
#include "support/cancel.h"
#include "support/environment.h"

namespace app::store {

struct CurlHttpClientOptions {
    DownloadTimeout timeout = DOWNLOAD_TIMEOUT;
    std::string caBundle{};  // PEM file of extra trusted CA certificates; empty: none
    std::string proxy{};     // proxy address; empty: connect directly
    std::string noProxy{};   // hosts reached without the proxy (libcurl's list form)
    std::string userAgent = "TovikV2OTC";
    // A request in progress stops soon after this is cancelled.
    support::CancelToken cancel{};
};

// Fills proxy and noProxy from the variables that command-line HTTP clients
// honour: https_proxy (or HTTPS_PROXY, all_proxy, ALL_PROXY) and no_proxy
// (or NO_PROXY).
void proxyFromEnvironment(const support::Environment& env, CurlHttpClientOptions& options);

// One client keeps one libcurl handle, so that consecutive requests share
// the parsed system CA store and, to the same server, the connection. Not
// for use from two threads at once.
class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(CurlHttpClientOptions options = {});
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpResult get(const std::string& url, std::size_t maxBodyBytes) override;

private:
    struct Handle;
    CurlHttpClientOptions options_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace app::store
