// tovik-release-server: its fault notation, and the program as the demo
// starts it (a real process whose certificate the updater's client trusts).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "sim/release_server/release_server_options.h"
#include "store_fixture.h"
#include "support/arg_parser.h"

namespace store_test {
namespace {

using ::testing::HasSubstr;

// Checks the release server at three levels: the text notation that becomes a ServerFault, the
// answers of the fixture's own server fetched through CurlHttpClient, and the separate program run
// as a child process. The fixture tests mostly publish a small manifest, add a fault for its path,
// fetch it and compare the body. The two program tests do without the fixture: they learn what
// they need from the program's output and exit status.
TEST(ServerFaultNotation, ReadsEveryKind) {
    const sim::ServerFault status = sim::parseServerFault("/a=status:404");
    EXPECT_EQ(status.path, "/a");
    EXPECT_EQ(status.kind, sim::FaultKind::Status);
    EXPECT_EQ(status.status, 404);
    // No "@" suffix was given, so times holds -1 rather than a count. "@0" is refused further
    // down, so zero cannot be written to mean a missing count.
    EXPECT_EQ(status.times, -1);

    // The address itself holds ":", "=" and "?", so the text must be split at the first "=" and
    // the first ":" after it. Only the trailing "@2" is taken off, as the count.
    const sim::ServerFault redirect = sim::parseServerFault("/live/x.json=redirect:https://other:1/y?z=1@2");
    EXPECT_EQ(redirect.kind, sim::FaultKind::Redirect);
    EXPECT_EQ(redirect.location, "https://other:1/y?z=1");
    EXPECT_EQ(redirect.times, 2);

    EXPECT_EQ(sim::parseServerFault("/a=cut@1").kind, sim::FaultKind::Cut);
    EXPECT_EQ(sim::parseServerFault("/a=changed").kind, sim::FaultKind::Changed);
    // 20.5 has an exact binary form, so comparing the parsed double with EXPECT_EQ needs no
    // tolerance.
    const sim::ServerFault stall = sim::parseServerFault("/a=stall-body:20.5");
    EXPECT_EQ(stall.kind, sim::FaultKind::StallBody);
    EXPECT_EQ(stall.stallSeconds, 20.5);
    EXPECT_EQ(sim::parseServerFault("/a=stall-headers:1").kind, sim::FaultKind::StallHeaders);
    EXPECT_EQ(sim::parseServerFault("/a=html").kind, sim::FaultKind::HtmlPage);
    EXPECT_EQ(sim::parseServerFault("/a=empty").kind, sim::FaultKind::EmptyBody);
    const sim::ServerFault noise = sim::parseServerFault("/a=random:352");
    EXPECT_EQ(noise.kind, sim::FaultKind::RandomBytes);
    EXPECT_EQ(noise.randomBytes, 352u);
    // A drip keeps its number in stallSeconds, the field the two stall kinds use as well.
    const sim::ServerFault drip = sim::parseServerFault("/a=drip:1");
    EXPECT_EQ(drip.kind, sim::FaultKind::Drip);
    EXPECT_EQ(drip.stallSeconds, 1.0);

    // Covers a path without its leading slash, an empty path, missing or unwanted arguments, an
    // unknown kind and values just out of range, such as 99 and 600 for a status. "nan" needs its
    // own row because every ordered comparison with it is false, so a plain "not above zero" test
    // would let it pass.
    for (const char* bad : {"a=cut", "/a", "=cut", "/a=status", "/a=status:99", "/a=status:600", "/a=cut:1",
                            "/a=stall-body:0", "/a=stall-body:nan", "/a=stall-body:1e9", "/a=redirect:",
                            "/a=cut@0", "/a=cut@x", "/a=explode", "/a=html:1", "/a=random", "/a=random:0",
                            "/a=drip", "/a=drip:0"}) {
        EXPECT_THROW(sim::parseServerFault(bad), support::cli::ArgumentError) << bad;
    }
}

// Serves a changed manifest: one byte more than the file holds.
TEST_F(StoreFixture, ChangedFaultServesOneByteMore) {
    publishText("{}");
    server_->addFault({.path = manifestPath(), .kind = sim::FaultKind::Changed});
    app::store::CurlHttpClient http(clientOptions_);
    const auto result = http.get(server_->baseAddress() + manifestPath(), 100);
    ASSERT_TRUE(result.ok()) << result.error().description;
    // The added byte is a space, so two bytes become three. The text still parses as the same
    // JSON, and only a comparison of the bytes can tell the two apart.
    EXPECT_EQ(result.response().body, "{} ");
}

// The answers of a broken server: 200 with an HTML page, nothing, or the
// same noise every time, instead of the file.
TEST_F(StoreFixture, BadAnswerFaultsServeSomethingElseWithStatus200) {
    publishText("{}");
    app::store::CurlHttpClient http(clientOptions_);
    const std::string address = server_->baseAddress() + manifestPath();
    // With times at 1 the fault is used up by the next request, so it cannot answer in place of
    // the faults added for the same path below.
    server_->addFault({.path = manifestPath(), .kind = sim::FaultKind::HtmlPage, .times = 1});
    auto result = http.get(address, 10000);
    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_THAT(result.response().body, ::testing::StartsWith("<!DOCTYPE html>"));

    server_->addFault({.path = manifestPath(), .kind = sim::FaultKind::EmptyBody, .times = 1});
    result = http.get(address, 10000);
    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_EQ(result.response().body, "");

    // Two requests must meet this fault, because the second answer is compared with the first;
    // with times at 1 the second would get another answer.
    server_->addFault({.path = manifestPath(), .kind = sim::FaultKind::RandomBytes, .randomBytes = 352, .times = 2});
    result = http.get(address, 10000);
    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_EQ(result.response().body.size(), 352u);
    const auto again = http.get(address, 10000);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.response().body, result.response().body);

    // A drip leaves the content whole, unlike the three faults before it, so the client must end
    // up with the complete "{}". The tiny delay keeps the test quick.
    server_->addFault({.path = manifestPath(), .kind = sim::FaultKind::Drip, .stallSeconds = 0.001, .times = 1});
    result = http.get(address, 10000);
    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_EQ(result.response().body, "{}");
}

TEST_F(StoreFixture, PlaceholderInJsonFilesBecomesTheServersAddress) {
    // The placeholder stands once before a path and once alone, so the test fails if just the
    // first one is replaced.
    publishText(R"({"downloadUrl": "{{server}}/files/a.bin", "other": "{{server}}"})");
    app::store::CurlHttpClient http(clientOptions_);
    const auto result = http.get(server_->baseAddress() + manifestPath(), 1000);
    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_EQ(result.response().body, R"({"downloadUrl": ")" + server_->baseAddress() + R"(/files/a.bin", "other": ")" +
                                          server_->baseAddress() + R"("})");
}

TEST_F(StoreFixture, PathsOutsideTheRootAreNotServed) {
    // The file really exists beside the served folder. Without it a 404 would prove nothing, since
    // a path that did escape would find no file either.
    writeFile(temp_.path() / "secret.txt", "secret");
    app::store::CurlHttpClient http(clientOptions_);
    // %2e is a dot and %2f a slash, so two of these paths show their ".." only after decoding. "/"
    // names the root folder itself, which is not a file to serve.
    for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/files/..%2f..%2fsecret.txt", "/"}) {
        const auto result = http.get(server_->baseAddress() + path, 1000);
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_EQ(result.error().status, 404) << path << ": " << result.error().description;
    }
}

// The program as a script starts it: it prints where it serves and where
// the CA certificate is, serves with a certificate that CA issued, and ends
// on SIGTERM.
TEST(ReleaseServerProgram, PrintsItsAddressAndCaFileAndServesUntilTerminated) {
    // Declared before the reaper, so it is destroyed after it: the server has been told to stop
    // before its folder goes.
    tests::TempFolder temp("tovik-store-test");
    writeFile(temp.path() / "root" / "live" / "tovikv2" / "rev2" / "current_version.json", R"({"at": "{{server}}"})");
    const std::string caFile = (temp.path() / "ca.pem").string();

    const std::string root = (temp.path() / "root").string();
    int output[2];
    // The close-on-exec flag keeps both pipe ends out of the started program. The copy that dup2
    // makes as its standard output does not carry the flag and stays open.
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // execl returns only when it fails. _exit then ends the child without running the test's
    // destructors or flushing stdio buffers copied from the parent, and 127 cannot pass for a
    // clean exit.
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::execl(TOVIK_RELEASE_SERVER_PROGRAM, "tovik-release-server", "--root", root.c_str(), "--ca-file",
                caFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    // Ends the server whichever way the test leaves; gives its exit status.
    struct Reaper {
        pid_t pid;
        int status = -1;
        int stop() {
            // Setting pid to 0 after a successful wait makes a second call harmless: the
            // destructor then sends no signal to a process number that may belong to another
            // process, and the stored status is kept.
            if (pid > 0 && ::kill(pid, SIGTERM) == 0 && ::waitpid(pid, &status, 0) == pid) pid = 0;
            return status;
        }
        ~Reaper() { stop(); }
    } reaper{child};
    // The stream takes over the descriptor, so fclose closes the pipe's read end and no separate
    // close is needed.
    std::unique_ptr<FILE, int (*)(FILE*)> lines(::fdopen(output[0], "r"), std::fclose);
    char line[512];
    std::string address;
    std::string caLine;
    // fgets waits until the program prints a line, so no sleep is needed. If the program ends
    // early it returns null, address stays empty and the assertion below fails.
    if (std::fgets(line, sizeof line, lines.get()) != nullptr) address = line;
    if (std::fgets(line, sizeof line, lines.get()) != nullptr) caLine = line;

    ASSERT_TRUE(address.starts_with("Release server on https://127.0.0.1:")) << address;
    EXPECT_EQ(caLine, "CA certificate in " + caFile + "\n");
    address = address.substr(std::string("Release server on ").size());
    address.pop_back();

    {
        // The client is given only the CA file that the program wrote, so a successful fetch shows
        // that the file matches the certificate in use.
        app::store::CurlHttpClient http({.caBundle = caFile});
        const auto result = http.get(address + "/live/tovikv2/rev2/current_version.json", 1000);
        EXPECT_TRUE(result.ok()) << result.error().description;
        if (result.ok()) {
            EXPECT_EQ(result.response().body, R"({"at": ")" + address + R"("})");
        }
    }

    // Stops the server here rather than in the destructor to get its status. WIFEXITED is false
    // for a process killed by the signal, so the program has to handle SIGTERM and return 0.
    const int status = reaper.stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReleaseServerProgram, RefusesARootThatIsNotAFolder) {
    // popen reads standard output only, so "2>&1" is needed to catch a message written to standard
    // error.
    const std::string command = std::string(TOVIK_RELEASE_SERVER_PROGRAM) + " --root /nonexistent/folder 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512] = {};
    const std::size_t count = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    const int status = ::pclose(pipe);
    EXPECT_THAT(std::string(buffer, count), HasSubstr("The root '/nonexistent/folder' is not a folder"));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace store_test
