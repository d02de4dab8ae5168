// The local HTTPS release server on cpp-httplib.
#include "sim/release_server/release_server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace sim {

namespace {

namespace fs = std::filesystem;

// Serves the files below a root directory over HTTPS on a loopback address, and spoils chosen
// answers on request. A GET reaches State::serve on a thread of the HTTP library, where arrive
// logs the path and picks a fault that either replaces the answer or changes how the file is sent.
// Larger bodies go out through content providers that run after serve has returned and share
// ownership of State. One mutex guards the faults, the request log and the stop flag, and stop()
// wakes stalled responses before it joins the listening thread.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Replaced by the base address in .json files, so that they can point back at this server
// whichever port it was given.
constexpr std::string_view kServerPlaceholder = "{{server}}";

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// The file below root that a request path names, or nothing for a path
// that could leave the root or is not a plain file.
std::optional<fs::path> fileFor(const fs::path& root, const std::string& path) {
    if (!path.starts_with('/') || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return std::nullopt;
    // Normalising folds inner steps, so "/a/../b.json" becomes "b.json", while a leading ".."
    // survives and is refused below.
    const fs::path relative = fs::path(path.substr(1)).lexically_normal();
    for (const fs::path& part : relative) {
        if (part == ".." || part == ".") return std::nullopt;
    }
    const fs::path file = root / relative;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::optional<std::string> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. With a 22-character address put in at position 5, it goes on from 27. The
// pattern must not be empty, or the loop would not end.
void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A response body that is either held in memory or read from its file
// piece by piece.
struct Body {
    // When set, this is the source; otherwise file must be set.
    std::shared_ptr<const std::string> memory;
    // Shared because Body is copied into the content providers and a stream cannot be copied. The
    // copies therefore share one read position, which is why read seeks each time.
    std::shared_ptr<std::ifstream> file;
    std::size_t size = 0;

    // Copies up to max bytes from offset into out; gives the count, 0 on a read failure.
    std::size_t read(std::size_t offset, char* out, std::size_t max) const {
        // offset must not be greater than size, or the unsigned subtraction would wrap around.
        const std::size_t count = std::min(max, size - offset);
        if (memory) {
            std::copy_n(memory->data() + offset, count, out);
            return count;
        }
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(out, static_cast<std::streamsize>(count));
        // A short read, as when the file shrank after its size was taken, counts as a failure.
        return file->gcount() == static_cast<std::streamsize>(count) ? count : 0;
    }
};

struct Keys {
    std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

// The BIOs read straight from the identity's strings without copying them. This only parses the
// two parts; whether they belong together is checked by the constructor through is_valid().
Keys readIdentity(const PemIdentity& identity) {
    Keys keys;
    std::unique_ptr<BIO, decltype(&BIO_free)> certificate(
        BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key(
        BIO_new_mem_buf(identity.privateKeyPem.data(), static_cast<int>(identity.privateKeyPem.size())), BIO_free);
    if (certificate) keys.certificate.reset(PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr));
    if (key) keys.key.reset(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
    if (!keys.certificate || !keys.key) throw ReleaseServerError("The server's certificate or key is not valid PEM");
    return keys;
}

}  // namespace

// Held by shared_ptr so that a response still being sent can keep it alive. The options, port and
// base address are set before the listening thread starts and are read without the lock
// afterwards.
struct ReleaseServer::State {
    ReleaseServerOptions options;
    std::string baseAddress;
    uint16_t port = 0;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;

    // Guards stopping, faults and requests.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<ServerFault> faults;
    std::vector<std::string> requests;

    // Waits up to seconds; false when the server stops meanwhile.
    bool pause(double seconds) {
        std::unique_lock lock(mutex);
        // wait_for gives the predicate's value, so running out of time yields true here and a stop
        // yields false at once.
        return !wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
    }

    // Records the request and takes the fault that applies to it, if any.
    std::optional<ServerFault> arrive(const std::string& path) {
        std::lock_guard lock(mutex);
        // Logged before anything is decided, so requests that end in a fault or a 404 appear too.
        requests.push_back(path);
        for (ServerFault& fault : faults) {
            // The first fault added for a path wins until it is used up. One with times 2 counts
            // down to 1 and then 0, and the third request falls through to the next fault for that
            // path; a negative count never runs out.
            if (fault.path != path || fault.times == 0) continue;
            if (fault.times > 0) --fault.times;
            // Returned as a copy, so the caller can use it without the lock, even after
            // clearFaults().
            return fault;
        }
        return std::nullopt;
    }

    // self is the owning pointer to this same object; the content providers capture it because
    // they run after serve returns.
    void serve(const httplib::Request& request, httplib::Response& response, const std::shared_ptr<State>& self);
};

void ReleaseServer::State::serve(const httplib::Request& request, httplib::Response& response,
                                 const std::shared_ptr<State>& self) {
    const std::optional<ServerFault> fault = arrive(request.path);
    const auto faultIs = [&fault](FaultKind kind) { return fault && fault->kind == kind; };

    // The faults from here to RandomBytes answer before the file lookup, so they also work for
    // paths that name no file.
    if (faultIs(FaultKind::Status)) {
        response.status = fault->status;
        response.set_content(fmt::format("Fault: status {}\n", fault->status), "text/plain");
        return;
    }
    if (faultIs(FaultKind::Redirect)) {
        // A location starting with a slash is made absolute on this server; anything else is sent
        // as given.
        response.set_redirect(fault->location.starts_with('/') ? baseAddress + fault->location : fault->location);
        return;
    }
    // The page speaks of a 503 but the status is 200, so a client that checks only the status
    // takes it for the file.
    if (faultIs(FaultKind::HtmlPage)) {
        response.status = 200;
        response.set_content("<!DOCTYPE html>\n<html><head><title>503 Service Unavailable</title></head>\n"
                             "<body><h1>Service Unavailable</h1><p>Please try again later.</p></body></html>\n",
                             "text/html");
        return;
    }
    if (faultIs(FaultKind::EmptyBody)) {
        response.status = 200;
        response.set_content("", "application/octet-stream");
        return;
    }
    if (faultIs(FaultKind::RandomBytes)) {
        // A fixed generator: every request gets the same noise.
        std::string noise(fault->randomBytes, '\0');
        // Xorshift steps, keeping the low eight bits of each state. The start must not be zero,
        // which would yield nothing but zeros.
        uint32_t state = 0x2545F491;
        for (char& byte : noise) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state);
        }
        response.status = 200;
        response.set_content(noise, "application/octet-stream");
        return;
    }
    // Waits before any header goes out, then serves the file as usual; only a stop during the wait
    // gives the 503.
    if (faultIs(FaultKind::StallHeaders) && !pause(fault->stallSeconds)) {
        response.status = 503;
        return;
    }

    const std::optional<fs::path> file = fileFor(options.root, request.path);
    if (!file) {
        response.status = 404;
        response.set_content("Not found\n", "text/plain");
        return;
    }

    Body body;
    const bool json = file->extension() == ".json";
    // These bodies are edited before sending, which can change their length, so they are loaded
    // whole. Other files are streamed from disk.
    if (json || faultIs(FaultKind::Changed)) {
        auto bytes = readWhole(*file);
        if (!bytes) {
            response.status = 500;
            return;
        }
        if (json) replaceAll(*bytes, kServerPlaceholder, baseAddress);
        // One blank more changes size and checksum while a JSON document still parses. The
        // announced length includes it: 100 bytes go out as a complete 101.
        if (faultIs(FaultKind::Changed)) bytes->push_back(' ');
        // Must be taken before the string is moved away in the next statement.
        body.size = bytes->size();
        body.memory = std::make_shared<const std::string>(std::move(*bytes));
    } else {
        body.file = std::make_shared<std::ifstream>(*file, std::ios::binary);
        std::error_code error;
        const auto size = fs::file_size(*file, error);
        if (!*body.file || error) {
            response.status = 500;
            return;
        }
        body.size = static_cast<std::size_t>(size);
    }

    if (faultIs(FaultKind::Drip)) {
        const double interval = fault->stallSeconds;
        response.set_content_provider(
            body.size, json ? "application/json" : "application/octet-stream",
            [self, body, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The first byte leaves at once and each later one waits, so a 10-byte body takes
                // nine intervals. Returning false ends the connection, which lets a stop cut the
                // drip short.
                if (offset > 0 && !self->pause(interval)) return false;
                char byte = 0;
                return body.read(offset, &byte, 1) == 1 && sink.write(&byte, 1);
            });
        return;
    }

    const bool cut = faultIs(FaultKind::Cut);
    const bool breaks = cut || faultIs(FaultKind::StallBody);
    const double stall = fault ? fault->stallSeconds : 0.0;
    // Rounds down, so a one-byte body breaks after the headers and before any of its content.
    const std::size_t half = body.size / 2;
    // The provider is called once per piece, so the flag must outlive a single call; sharing it
    // also keeps copies of the lambda in step.
    auto paused = std::make_shared<bool>(false);
    response.set_content_provider(
        body.size, json ? "application/json" : "application/octet-stream",
        [self, body, breaks, cut, stall, half, paused](std::size_t offset, std::size_t length,
                                                       httplib::DataSink& sink) {
            std::size_t limit = std::min(length, kChunkBytes);
            // Reached with exactly half the body sent. Cut ends the connection there, short of the
            // announced length; StallBody waits once and then sends the rest.
            if (breaks && offset >= half && !*paused) {
                if (cut || !self->pause(stall)) return false;  // closes the connection
                *paused = true;
            }
            // Ends a piece exactly at the halfway mark. For 100000 bytes the first piece is 50000
            // rather than 65536, and the next call, at offset 50000, meets the break above.
            if (breaks && offset < half) limit = std::min(limit, half - offset);
            std::string buffer(limit, '\0');
            const std::size_t count = body.read(offset, buffer.data(), limit);
            return count > 0 && sink.write(buffer.data(), count);
        });
}

ReleaseServer::ReleaseServer(ReleaseServerOptions options) : state_(std::make_shared<State>()) {
    if (!isLoopbackHost(options.host))
        throw ReleaseServerError("The release server listens on loopback addresses only, not '" + options.host + "'");
    state_->options = std::move(options);
    // Refers to the stored options, since the parameter has just been moved from.
    const ReleaseServerOptions& settings = state_->options;

    Keys keys = readIdentity(settings.identity);
    // The server takes its own references to the certificate and the key.
    state_->server = std::make_unique<httplib::SSLServer>(keys.certificate.get(), keys.key.get());
    if (!state_->server->is_valid()) throw ReleaseServerError("The server's certificate and key do not match");

    // Idle connections are closed soon, so that stopping never waits long
    // for a client that keeps its connection open.
    state_->server->set_keep_alive_timeout(1);

    // State owns the server and the server owns this handler, so a strong pointer here would form
    // a cycle and State would never be freed.
    std::weak_ptr<State> weak = state_;
    state_->server->Get(".*", [weak](const httplib::Request& request, httplib::Response& response) {
        if (auto self = weak.lock()) self->serve(request, response, self);
    });

    int port = settings.port;
    // Binding happens here rather than on the thread, so that a failure can be thrown to the
    // caller and the port is known before the address is built.
    if (port == 0) {
        port = state_->server->bind_to_any_port(settings.host);
        if (port <= 0) throw ReleaseServerError("Cannot listen on " + settings.host);
    } else if (!state_->server->bind_to_port(settings.host, port)) {
        throw ReleaseServerError(fmt::format("Cannot listen on {} port {}", settings.host, port));
    }
    state_->port = static_cast<uint16_t>(port);
    const std::string host = settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
    state_->baseAddress = fmt::format("https://{}:{}", host, port);
    state_->thread = std::thread([server = state_->server.get()] { server->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    for (int waited = 0; !state_->server->is_running(); ++waited) {
        if (waited == 5000) {
            state_->server->stop();
            // The destructor does not run when the constructor throws, and destroying a thread
            // that is still joinable would terminate the process.
            state_->thread.join();
            throw ReleaseServerError("The release server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ReleaseServer::~ReleaseServer() { stop(); }

std::string ReleaseServer::baseAddress() const { return state_->baseAddress; }

uint16_t ReleaseServer::port() const { return state_->port; }

void ReleaseServer::addFault(ServerFault fault) {
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back(std::move(fault));
}

// Responses already under way keep their own copy of the fault and are not affected.
void ReleaseServer::clearFaults() {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

std::vector<std::string> ReleaseServer::requests() const {
    // The copy is made under the lock because server threads may be appending at the same time.
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void ReleaseServer::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

void ReleaseServer::stop() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex so that a pause between testing the flag and going to sleep cannot
        // miss the wake-up. It is not reset, so later pauses end at once too.
        state_->stopping = true;
    }
    // Stalled responses must be woken before the join, because the listening thread waits for its
    // request workers to finish.
    state_->wake.notify_all();
    state_->server->stop();
    // The joinable test makes a second call harmless, as when the destructor follows an explicit
    // stop().
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace sim
