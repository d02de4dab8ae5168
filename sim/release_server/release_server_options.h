// The tovik-release-server command line: which folder to serve, where, with
// which certificate and faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/release_server/release_server.h"
#include "support/output_sink.h"

namespace sim {

struct ReleaseServerProgramOptions {
    std::string root;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string caFile;              // where to write the CA certificate; empty: a new temporary file
    bool wrongCertificate = false;   // sign the server's certificate by another CA than the one written
    std::vector<ServerFault> faults;
};

// Help and usage errors reach the caller as support::ExitRequest, with their
// text already written to the sink.
ReleaseServerProgramOptions parseReleaseServerOptions(const std::vector<std::string>& argv, support::OutputSink& sink);

// One fault from its command-line form "PATH=KIND[:ARGUMENT][@TIMES]":
// status:CODE, redirect:LOCATION, cut, stall-headers:SECONDS,
// stall-body:SECONDS or changed; @TIMES spoils only that many requests.
// Throws support::cli::ArgumentError.
ServerFault parseServerFault(const std::string& text);

}  // namespace sim
