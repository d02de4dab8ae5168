// The libcurl client against the local HTTPS server: what counts as a
// response, and how each kind of failure is described.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "store_fixture.h"

namespace store_test {
namespace {

// Names a parameterized case after its name member. GoogleTest accepts only letters, digits and
// underscores here and needs each name to be unique within the suite.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

using ::testing::AllOf;
using ::testing::HasSubstr;
using app::store::HttpErrorKind;

// Requests go to the fixture's server through get(). The failure cases below change server_,
// clientOptions_ and temp_ from free functions and lambdas, so those inherited members have to
// stay public.
class Client : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The length matters to other tests: 1000 and 999 are the limits tried on either side of
        // it, and the cut transfer reports 500 bytes remaining.
        writeFile(root_ / "data.bin", std::string(1000, 'x'));
    }
    // A path that starts with a slash is taken on the fixture's server; anything else is passed on
    // unchanged as a full address. The default limit is 1,048,576 bytes, well above the test file.
    app::store::HttpResult get(const std::string& path, std::size_t limit = 1 << 20) {
        // Built anew for each request, so a change a test makes to clientOptions_ beforehand takes
        // effect.
        app::store::CurlHttpClient http(clientOptions_);
        return http.get(path.starts_with("/") ? server_->baseAddress() + path : path, limit);
    }
};

TEST_F(Client, GivesTheBodyAndWhereItCameFrom) {
    server_->addFault({.path = "/old.bin", .kind = sim::FaultKind::Redirect, .location = "/data.bin"});

    const auto result = get("/old.bin");

    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_EQ(result.response().status, 200);
    EXPECT_EQ(result.response().body, std::string(1000, 'x'));
    // The address reported is the one that delivered the body, after the redirect, not the one
    // asked for.
    EXPECT_EQ(result.response().url, server_->baseAddress() + "/data.bin");
}

TEST_F(Client, AcceptsTheServerUnderItsHostName) {
    const auto result = get(fmt::format("https://localhost:{}/data.bin", server_->port()));
    EXPECT_TRUE(result.ok()) << result.error().description;
}

TEST_F(Client, BodyIsLimitedToTheCallersBound) {
    // The limit is inclusive: a body of exactly 1000 bytes passes a limit of 1000 and fails one of
    // 999.
    EXPECT_TRUE(get("/data.bin", 1000).ok());

    const auto result = get("/data.bin", 999);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::TooLarge);
    EXPECT_EQ(result.error().description,
              "The response is larger than 999 bytes for url: " + server_->baseAddress() + "/data.bin");
}

// One way for a request to fail, with the kind and a part of the description it must produce. The
// description is matched as a substring, since ports and temporary paths change from run to run.
struct FailureCase {
    const char* name;
    // Runs after SetUp and before the request, and may change the server, the client options or
    // files.
    std::function<void(Client&)> arrange;  // spoils the request for "/data.bin"
    HttpErrorKind kind;
    const char* description;

    // Without this GoogleTest would print the raw bytes of the struct when it shows the parameter.
    friend void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }
};

class ClientFailure : public Client, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ClientFailure, IsDescribedWithTheAddress) {
    GetParam().arrange(*this);

    const auto result = get("/data.bin");

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, GetParam().kind) << result.error().description;
    EXPECT_THAT(result.error().description, HasSubstr(GetParam().description));
    // Set-up errors concern the CA bundle file and arise whatever the address, so the address is
    // not required in them.
    if (GetParam().kind != HttpErrorKind::Setup) {
        EXPECT_THAT(result.error().description, HasSubstr("/data.bin"));
    }
}

// Takes the fault by value and fills in the path and the stall, so a case states only what is
// particular to it. A stallSeconds given by the caller is overwritten.
void fault(Client& client, sim::ServerFault fault) {
    fault.path = "/data.bin";
    // Far longer than the shortened read timeout, which the expected messages give as 2 s, so it
    // is the client that gives up first.
    fault.stallSeconds = 30;
    client.server_->addFault(fault);
    // Only the stalling faults need the short timeout; the others keep the fixture's value, so a
    // slow machine does not turn them into timeouts.
    if (fault.kind == sim::FaultKind::StallHeaders || fault.kind == sim::FaultKind::StallBody)
        client.clientOptions_.timeout.read = StoreFixture::kShortReadTimeout;
}

// Each entry becomes a test of its own, named for example
// Store/ClientFailure.IsDescribedWithTheAddress/NotFound. RedirectLoop sends /data.bin back to
// itself, so it ends only at the client's bound of 30 redirects.
INSTANTIATE_TEST_SUITE_P(
    Store, ClientFailure,
    ::testing::Values(
        FailureCase{"NotFound", [](Client& c) { fault(c, {.kind = sim::FaultKind::Status, .status = 404}); },
                    HttpErrorKind::Status, "404 Client Error: Not Found for url: https://127.0.0.1:"},
        FailureCase{"Unavailable", [](Client& c) { fault(c, {.kind = sim::FaultKind::Status, .status = 503}); },
                    HttpErrorKind::Status, "503 Server Error: Service Unavailable for url: "},
        FailureCase{"NotModified", [](Client& c) { fault(c, {.kind = sim::FaultKind::Status, .status = 304}); },
                    HttpErrorKind::Status, "304 Redirection: Not Modified for url: "},
        FailureCase{"RedirectToPlainHttp",
                    [](Client& c) {
                        // The first address is HTTPS and passes; the refusal must come from
                        // checking the redirect's target too. Its kind is Address, as for a plain
                        // HTTP address given directly.
                        fault(c, {.kind = sim::FaultKind::Redirect,
                                  .location = fmt::format("http://127.0.0.1:{}/data.bin", c.server_->port())});
                    },
                    HttpErrorKind::Address, "http"},
        FailureCase{"RedirectLoop",
                    [](Client& c) { fault(c, {.kind = sim::FaultKind::Redirect, .location = "/data.bin"}); },
                    HttpErrorKind::Transfer, "Maximum (30) redirects followed"},
        FailureCase{"Cut", [](Client& c) { fault(c, {.kind = sim::FaultKind::Cut}); }, HttpErrorKind::Transfer,
                    "transfer closed with 500 bytes remaining to read"},
        FailureCase{"SilentServer", [](Client& c) { fault(c, {.kind = sim::FaultKind::StallHeaders}); },
                    HttpErrorKind::Timeout, "Read timed out (no data for 2 s) for url: "},
        FailureCase{"StallInBody", [](Client& c) { fault(c, {.kind = sim::FaultKind::StallBody}); },
                    HttpErrorKind::Timeout, "Read timed out (no data for 2 s) for url: "},
        FailureCase{"DrippingServer",
                    [](Client& c) {
                        // 1000 bytes, one every 10 ms: too slow on average once a second has passed.
                        c.server_->addFault({.path = "/data.bin", .kind = sim::FaultKind::Drip, .stallSeconds = 0.01});
                        // The whole body would take about 10 s, while gaps of 10 ms stay far below
                        // the read timeout, so only the average rate can end this transfer. The
                        // fault is added directly because fault() would set its stall to 30 s.
                        c.clientOptions_.timeout.rateGrace = 1.0;
                    },
                    HttpErrorKind::Timeout, "Download too slow: the data came at"},
        FailureCase{"UntrustedCertificate", [](Client& c) { c.clientOptions_.caBundle.clear(); }, HttpErrorKind::Tls,
                    "SSL certificate problem: unable to get local issuer certificate"},
        FailureCase{"CertificateOfAnotherCa",
                    [](Client& c) {
                        // The server gets a certificate from an authority that is not in the
                        // client's bundle, so the check fails although a bundle is set.
                        const sim::CertificateAuthority stranger("Some other CA");
                        c.startServer(stranger);
                    },
                    HttpErrorKind::Tls, "SSL certificate problem"},
        FailureCase{"MissingCaBundle",
                    [](Client& c) { c.clientOptions_.caBundle = (c.temp_.path() / "none.pem").string(); },
                    HttpErrorKind::Setup, "Cannot read the CA bundle file"},
        FailureCase{"CaBundleWithoutCertificates",
                    [](Client& c) {
                        // The file exists and can be read, so the request gets past the
                        // missing-file error and reaches the check of the contents.
                        writeFile(c.temp_.path() / "empty.pem", "not a certificate\n");
                        c.clientOptions_.caBundle = (c.temp_.path() / "empty.pem").string();
                    },
                    HttpErrorKind::Setup, "holds no PEM certificate"},
        FailureCase{"CaBundleIsAFifo",
                    [](Client& c) {
                        const fs::path fifo = c.temp_.path() / "fifo.pem";
                        // Opening a FIFO for reading blocks until a writer appears, so the file
                        // type must be found out before the open or this case would hang. A failed
                        // ASSERT here leaves only the lambda, not the test.
                        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                        c.clientOptions_.caBundle = fifo.string();
                    },
                    HttpErrorKind::Setup, "fifo.pem': it is a FIFO (named pipe), not a regular file"},
        FailureCase{"CaBundleIsAFolder",
                    [](Client& c) { c.clientOptions_.caBundle = c.temp_.path().string(); },
                    HttpErrorKind::Setup, "': it is a folder, not a regular file"},
        FailureCase{"ServerGone", [](Client& c) { c.server_->stop(); }, HttpErrorKind::Connect, "Failed to connect"},
        FailureCase{"ProxyUnreachable", [](Client& c) { c.clientOptions_.proxy = "http://127.0.0.1:1"; },
                    HttpErrorKind::Connect, "127.0.0.1 port 1"}),
    caseName<FailureCase>);

TEST_F(Client, RefusesAddressesThatAreNotHttps) {
    // The last two addresses name the running server but hold a NUL and a line feed. The explicit
    // length 6 keeps the NUL and the text after it, which a string built from a plain literal
    // would lose.
    for (const std::string& address : {fmt::format("http://127.0.0.1:{}/data.bin", server_->port()),
                                      std::string("ftp://127.0.0.1/data.bin"), std::string("not an address"),
                                      std::string(""),
                                      fmt::format("https://127.0.0.1:{}/data.bin", server_->port()) +
                                          std::string("\0.html", 6),
                                      fmt::format("https://127.0.0.1:{}/data\n.bin", server_->port())}) {
        const auto result = get(address);
        ASSERT_FALSE(result.ok()) << address;
        EXPECT_EQ(result.error().kind, HttpErrorKind::Address) << address << ": " << result.error().description;
    }
    // Three of the addresses carry this server's port, so an empty request list shows that they
    // were refused before anything was sent.
    EXPECT_TRUE(server_->requests().empty());
}

TEST(ProxyFromEnvironment, TakesTheVariablesCommandLineClientsHonour) {
    app::store::CurlHttpClientOptions options;
    // HTTPS_PROXY is taken in preference to all_proxy, and both upper-case and lower-case names
    // are read. The variables are passed in as an object, so the real environment plays no part.
    app::store::proxyFromEnvironment(support::Environment({{"HTTPS_PROXY", "http://proxy:3128"},
                                                           {"all_proxy", "http://other:1"},
                                                           {"no_proxy", "localhost,127.0.0.1"}}),
                                     options);
    EXPECT_EQ(options.proxy, "http://proxy:3128");
    EXPECT_EQ(options.noProxy, "localhost,127.0.0.1");

    app::store::CurlHttpClientOptions none;
    // A variable that is set but empty counts as no proxy, and unrelated variables are passed
    // over.
    app::store::proxyFromEnvironment(support::Environment({{"https_proxy", ""}, {"PATH", "/bin"}}), none);
    EXPECT_EQ(none.proxy, "");
    EXPECT_EQ(none.noProxy, "");
}

}  // namespace
}  // namespace store_test
