// libcurl implementation of the release store's HTTP client.
#include "app/store/curl_http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "support/regular_file.h"

namespace app::store {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A CA bundle is a text file of a few hundred kilobytes at most; anything far
// larger is not one.
constexpr std::size_t kMaxCaBundleBytes = 8 * 1024 * 1024;

// The three deleters let unique_ptr release the C libraries' objects on every way out of a
// function, early returns included.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Certificates = std::vector<std::unique_ptr<X509, X509Deleter>>;

// Reads every PEM certificate of the bundle file; nothing, with the reason in
// `error`, when the file cannot be read or holds no certificate.
std::optional<Certificates> readCaBundle(const std::string& path, std::string& error) {
    // A FIFO or a device in the bundle's place is refused, never waited on.
    std::string text;
    try {
        text = support::readRegularFile(path, kMaxCaBundleBytes);
    } catch (const support::RegularFileError& e) {
        error = fmt::format("Cannot read the CA bundle file '{}': {}", path, e.reason());
        return std::nullopt;
    }

    // The BIO reads text in place without copying it, so text must outlive it; being declared
    // earlier, it does. The size limit above keeps the cast to int in range.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    Certificates certificates;
    while (bio) {
        X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (certificate == nullptr) break;
        // The list takes ownership of the certificate.
        certificates.emplace_back(certificate);
    }
    // OpenSSL keeps its error queue per thread, and an entry left here could be taken for a
    // failure of a later TLS call on the same thread.
    ERR_clear_error();  // the end of the text is reported as an error too
    if (certificates.empty()) {
        error = fmt::format("The CA bundle file '{}' holds no PEM certificate", path);
        return std::nullopt;
    }
    return certificates;
}

// Everything one transfer's callbacks share.
struct Transfer {
    std::size_t maxBodyBytes = 0;
    double readTimeout = READ_TIMEOUT;
    DownloadTimeout bounds{};
    SteadyClock::time_point started{};
    support::CancelToken cancel;
    // Not owned: points at the list held by get(), or is null when no CA bundle is set.
    const Certificates* extraCertificates = nullptr;

    std::string body;
    std::string reason;  // reason phrase of the latest status line
    bool requestSent = false;
    // Time of the latest header or body bytes; it has no meaning until requestSent is true.
    SteadyClock::time_point lastData{};
    bool tooLarge = false;
    bool readTimedOut = false;
    // Empty as long as neither the total time limit nor the minimum rate has been broken.
    std::string tooSlow;  // why the request as a whole took too long
    bool cancelled = false;
};

// Appends a chunk to the body or refuses it whole. The body never exceeds the limit, so the
// subtraction cannot wrap, as adding the sizes could. With a limit of 1000 and 900 bytes held, a
// chunk of 100 is taken and one of 101 stops the transfer.
extern "C" size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.lastData = SteadyClock::now();
    if (bytes > transfer.maxBodyBytes - transfer.body.size()) {
        // CURLE_WRITE_ERROR alone would be reported as a plain transfer failure; the flag lets
        // get() name the real reason.
        transfer.tooLarge = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    transfer.body.append(data, bytes);
    return bytes;
}

// libcurl hands over one header line per call, for each response of a redirect chain. Every status
// line clears the reason first, so the one left belongs to the last response. Returning anything
// but the full byte count would abort the transfer.
extern "C" size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.lastData = SteadyClock::now();
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 404 Not Found\r\n": the reason follows the second space.
        transfer.reason.clear();
        const std::size_t code = line.find(' ');
        // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason starts at 13.
        // Without a second space the reason stays empty.
        const std::size_t reason = code == line.npos ? line.npos : line.find(' ', code + 1);
        if (reason != line.npos) {
            std::string_view text = line.substr(reason + 1);
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
            transfer.reason = std::string(text);
        }
    }
    return bytes;
}

// The connection is up (or reused) and the request is about to go out: from
// now on the read time-out applies.
extern "C" int onRequestReady(void* user, char*, char*, int, int) {
    // Restarting the clock here keeps the time spent on connecting out of the read time-out; the
    // connect time-out covers that part.
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.requestSent = true;
    transfer.lastData = SteadyClock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this regularly, also while no data arrives, which is what makes cancelling and the
// time limits work on a stalled transfer. A nonzero return aborts with one general code, so each
// branch first records its reason for get() to read.
extern "C" int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.cancel.cancelled()) {
        transfer.cancelled = true;
        return 1;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    // Counts from just before the transfer started, so name lookup, connecting and redirects are
    // included.
    const double elapsed = std::chrono::duration<double>(now - transfer.started).count();
    const double limit = totalTimeLimit(transfer.bounds, transfer.maxBodyBytes);
    if (elapsed > limit) {
        transfer.tooSlow = fmt::format("the request took longer than {:.0f} s, the limit for a body of up to {} bytes",
                                       limit, transfer.maxBodyBytes);
        return 1;
    }
    // The average is not judged during the grace time, when connecting and waiting for the first
    // byte would drag it down. After that, 5000 bytes in 50 s make 100 bytes/s, which fails a
    // minimum of 200.
    if (elapsed > transfer.bounds.rateGrace) {
        const double rate = static_cast<double>(transfer.body.size()) / elapsed;
        if (rate < transfer.bounds.minimumRate) {
            transfer.tooSlow = fmt::format("the data came at {:.0f} bytes/s on average after {:.0f} s, below the "
                                           "minimum of {:.0f} bytes/s",
                                           rate, elapsed, transfer.bounds.minimumRate);
            return 1;
        }
    }
    // Until the request goes out lastData still holds the clock's epoch, and the idle time
    // computed from it would be meaningless.
    if (!transfer.requestSent) return 0;
    const std::chrono::duration<double> idle = now - transfer.lastData;
    if (idle.count() >= transfer.readTimeout) {
        transfer.readTimedOut = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

// Runs while libcurl sets up a TLS connection and adds the bundle's certificates to the store of
// that context, beside those libcurl has loaded itself. The store takes its own reference to each
// certificate, so the list in get() may be freed afterwards.
extern "C" CURLcode onSslContext(CURL*, void* context, void* user) {
    const auto& transfer = *static_cast<const Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    for (const auto& certificate : *transfer.extraCertificates) X509_STORE_add_cert(store, certificate.get());
    ERR_clear_error();  // a certificate already in the store is not a failure
    return CURLE_OK;
}

// Sorts libcurl's codes into the broad kinds of HttpError; a code not listed counts as Transfer.
// Aborts made by the callbacks do not get this far, because get() looks at their flags first.
HttpErrorKind kindOf(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpErrorKind::Address;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return HttpErrorKind::Connect;
    // The connect time-out is the only one given to libcurl; the read and total limits are kept by
    // onProgress.
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::Tls;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpErrorKind::TooLarge;
    default:
        return HttpErrorKind::Transfer;
    }
}

// Finer than kindOf() in places: an unknown host and a refused connection are both Connect there
// but differ here. Codes without a cause of their own, such as a failed TLS handshake, give Other.
HttpCause causeOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return HttpCause::NameNotResolved;
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpCause::ProxyNotResolved;
    case CURLE_COULDNT_CONNECT: return HttpCause::Refused;
    case CURLE_OPERATION_TIMEDOUT: return HttpCause::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return HttpCause::CertificateUntrusted;
    default: return HttpCause::Other;
    }
}

// Tested from the top down, so 503 stops at the first line and 404 at the second. get() calls this
// only for a status outside 200 to 299, which leaves the last line to those below 200.
std::string_view statusClass(long status) {
    if (status >= 500) return "Server Error";
    if (status >= 400) return "Client Error";
    if (status >= 300) return "Redirection";
    return "Unexpected Status";
}

// Rounds instead of cutting off: 1.005 * 1000.0 comes out just below 1005 in binary floating
// point, and a plain cast would give 1004.
long milliseconds(double seconds) { return std::lround(seconds * 1000.0); }

}  // namespace

// Takes the first variable that is set and not empty, so an empty https_proxy does not hide a
// filled ALL_PROXY. Where none qualifies, the option keeps the value it came with.
void proxyFromEnvironment(const support::Environment& env, CurlHttpClientOptions& options) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (auto value = env.get(name); value && !value->empty()) {
            options.proxy = *value;
            break;
        }
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (auto value = env.get(name); value && !value->empty()) {
            options.noProxy = *value;
            break;
        }
    }
}

// Pairs one global initialisation of libcurl with one easy handle. The handle lives as long as the
// client, so later requests can reuse its open connection.
struct CurlHttpClient::Handle {
    Handle() {
        // Reference-counted and thread-safe in the libcurl versions we build on.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // May be null when libcurl cannot make a handle; get() checks for that and reports a Setup
        // error.
        curl.reset(curl_easy_init());
    }
    ~Handle() {
        // Freed by hand because members are destroyed only after the destructor's body, which
        // would put the handle's cleanup after the global one.
        curl.reset();
        curl_global_cleanup();
    }
    std::unique_ptr<CURL, CurlDeleter> curl;
};

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options)
    : options_(std::move(options)), handle_(std::make_unique<Handle>()) {}

// Defined here, where Handle is a complete type, as the unique_ptr needs to delete it.
CurlHttpClient::~CurlHttpClient() = default;

// Checks the address, loads the CA bundle, sets every option anew, runs the transfer and turns its
// result into a response or an error. The callbacks leave their findings in a local Transfer,
// which is read once libcurl has returned. All requests share one easy handle, so two threads must
// not call this on the same client at once.
HttpResult CurlHttpClient::get(const std::string& url, std::size_t maxBodyBytes) {
    // libcurl takes the address as C text: a NUL would cut it short, and
    // other control characters have no place in an address either.
    for (const char c : url) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return HttpError{.kind = HttpErrorKind::Address,
                             .description = fmt::format("The address holds the control character 0x{:02x}", byte)};
        }
    }

    Transfer transfer;
    transfer.maxBodyBytes = maxBodyBytes;
    transfer.readTimeout = options_.timeout.read;
    transfer.bounds = options_.timeout;
    transfer.cancel = options_.cancel;

    std::optional<Certificates> extra;
    // The bundle is read again for each request, so a changed file takes effect at the next one.
    // If it cannot be used, nothing is sent.
    if (!options_.caBundle.empty()) {
        std::string error;
        extra = readCaBundle(options_.caBundle, error);
        if (!extra) return HttpError{.kind = HttpErrorKind::Setup, .description = error};
        transfer.extraCertificates = &*extra;
    }

    CURL* curl = handle_->curl.get();
    if (curl == nullptr) return HttpError{.kind = HttpErrorKind::Setup, .description = "Cannot start an HTTP request"};
    // Options of the previous request go; its connection and CA store stay.
    curl_easy_reset(curl);
    // Starts empty, so that after a failure an empty text means libcurl gave no details.
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Both settings are needed: the first covers the address given, the second each redirect, so a
    // redirect to plain http fails.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host; the option above only checks its
    // chain.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options_.timeout.connect));
    // Set even when empty: an empty string stops libcurl from looking up proxy variables itself,
    // so the client's options alone decide.
    curl_easy_setopt(curl, CURLOPT_PROXY, options_.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, options_.noProxy.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // Stops early when the server announces a larger body; onBody catches a body whose length was
    // not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onRequestReady);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    // Progress calls are off by default, and without this line onProgress, and with it cancelling,
    // would not run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (extra) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &transfer);
    }

    transfer.started = SteadyClock::now();
    const CURLcode code = curl_easy_perform(curl);

    char* effective = nullptr;
    // The address after redirects, so messages name the server that really answered. The text
    // belongs to the handle and is copied into a string straight away.
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string where = effective != nullptr ? effective : url;

    // The callbacks' flags come before libcurl's code, which says only that a callback stopped the
    // transfer. Cancelling is looked at first, so a stopped request is not reported as a network
    // fault.
    if (code != CURLE_OK) {
        if (transfer.cancelled) {
            return HttpError{.kind = HttpErrorKind::Cancelled,
                             .description = fmt::format("The request was cancelled for url: {}", where)};
        }
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            return HttpError{.kind = HttpErrorKind::TooLarge,
                             .description = fmt::format("The response is larger than {} bytes for url: {}",
                                                        maxBodyBytes, where)};
        }
        if (!transfer.tooSlow.empty()) {
            return HttpError{.kind = HttpErrorKind::Timeout,
                             .description = fmt::format("Download too slow: {} for url: {}", transfer.tooSlow, where)};
        }
        if (transfer.readTimedOut) {
            return HttpError{.kind = HttpErrorKind::Timeout,
                             .cause = HttpCause::TimedOut,
                             .description = fmt::format("Read timed out (no data for {} s) for url: {}",
                                                        options_.timeout.read, where)};
        }
        // The error buffer usually says more, such as the host name, than the fixed text for the
        // code.
        const std::string reason = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        return HttpError{
            .kind = kindOf(code), .cause = causeOf(code), .description = fmt::format("{} for url: {}", reason, where)};
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // CURLE_OK only means that a response arrived whole; a 404 gets here too and becomes an error
    // such as "404 Client Error: Not Found".
    if (status < 200 || status > 299) {
        // HTTP/2 responses carry no reason phrase.
        const std::string reason = transfer.reason.empty() ? "" : ": " + transfer.reason;
        return HttpError{.kind = HttpErrorKind::Status,
                         .description = fmt::format("{} {}{} for url: {}", status, statusClass(status), reason, where),
                         .status = status};
    }
    // The body is moved out, not copied, as it may be as large as maxBodyBytes; transfer is not
    // used after this.
    return HttpResponse{.status = status, .body = std::move(transfer.body), .url = where};
}

}  // namespace app::store
