// tovik-release-server: a local HTTPS update server for tests and the demo.
//
// Makes a CA, writes its certificate to the CA file, serves the root folder
// with a certificate it issued, prints
//
//     Release server on https://127.0.0.1:PORT
//     CA certificate in FILE
//
// and serves until interrupted. The updater trusts it with
// --update-server https://127.0.0.1:PORT --ca-bundle FILE.
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sim/release_server/certificate_authority.h"
#include "sim/release_server/release_server.h"
#include "sim/release_server/release_server_options.h"
#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/output_sink.h"

namespace {

std::string defaultCaFile() {
    return (std::filesystem::temp_directory_path() / fmt::format("tovik-release-server-{}-ca.pem", ::getpid())).string();
}

int runReleaseServer(const std::vector<std::string>& argv, support::OutputSink& sink) {
    const sim::ReleaseServerProgramOptions options = sim::parseReleaseServerOptions(argv, sink);
    std::error_code error;
    if (!std::filesystem::is_directory(options.root, error))
        throw sim::ReleaseServerError("The root '" + options.root + "' is not a folder");

    // Block the stop signals before any thread starts, so that every thread
    // inherits the mask and sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const sim::CertificateAuthority trusted("Tovik release server test CA");
    const sim::CertificateAuthority other("Tovik release server other CA");
    const std::string caFile = options.caFile.empty() ? defaultCaFile() : options.caFile;
    support::writeFileAtomically(caFile, trusted.certificatePem());

    sim::ReleaseServer server({.root = options.root,
                               .identity = (options.wrongCertificate ? other : trusted).issueLoopbackServer(),
                               .host = options.host,
                               .port = options.port});
    for (const sim::ServerFault& fault : options.faults) server.addFault(fault);

    sink.outLine("Release server on " + server.baseAddress());
    sink.outLine("CA certificate in " + caFile);
    sink.flush();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    support::StdStreamsSink sink;
    try {
        return runReleaseServer(std::vector<std::string>(argv + 1, argv + argc), sink);
    } catch (const support::ExitRequest& request) {
        return request.status();
    } catch (const std::exception& e) {
        sink.errLine(std::string("tovik-release-server: ") + e.what());
        return 2;
    }
}
