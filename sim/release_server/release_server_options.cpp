// The tovik-release-server command line (see release_server_options.h).
#include "sim/release_server/release_server_options.h"

#include <cmath>
#include <cstdlib>

#include "support/arg_parser.h"

namespace sim {

namespace cli = support::cli;

namespace {

// Both bounds are included. Text that is no number and a number out of range give the same
// message, which starts with `what`. The check runs on the 64-bit value, so callers can narrow the
// result to int or size_t without losing digits.
int64_t wholeNumber(const std::string& text, int64_t low, int64_t high, const std::string& what) {
    const auto value = cli::parseAutoInt(text);
    if (!value || *value < low || *value > high)
        throw cli::ArgumentError(what + " must be a whole number from " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not '" + text + "'");
    return *value;
}

double seconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use, so comparing `end` with the end of the
    // text rejects "5s". It also accepts "inf" and "nan", which the isfinite test rejects. "0.5"
    // and "3600" pass; "0" and "3601" do not.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 || value > 3600)
        throw cli::ArgumentError("a pause must be more than 0 and at most 3600 seconds, not '" + text + "'");
    return value;
}

}  // namespace

ServerFault parseServerFault(const std::string& text) {
    // The first '=' ends the path, so an argument may hold more of them but the path may not:
    // "/a=redirect:/b?x=1" gives the path "/a" and the kind "redirect:/b?x=1".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || text[0] != '/')
        throw cli::ArgumentError("expected PATH=KIND with PATH starting with '/', not '" + text + "'");
    ServerFault fault;
    fault.path = text.substr(0, equals);
    std::string kind = text.substr(equals + 1);

    // The count comes off the end before the argument is looked for: "random:100@2" sets times to
    // 2 and leaves "random:100". A redirect location with an '@' of its own needs a count behind
    // it, since the last '@' is the one that counts: "redirect:/a@b@1" keeps "/a@b".
    const std::size_t at = kind.rfind('@');
    if (at != std::string::npos) {
        fault.times = static_cast<int>(wholeNumber(kind.substr(at + 1), 1, 1000000, "the number of requests"));
        kind.resize(at);
    }
    // Splitting at the first colon keeps later ones in the argument, as a redirect to a full
    // address with a port needs. hasArgument tells "cut:" from "cut", which an empty argument
    // alone could not.
    const std::size_t colon = kind.find(':');
    const std::string name = kind.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : kind.substr(colon + 1);
    const bool hasArgument = colon != std::string::npos;

    // Each branch tests the name together with the presence of an argument, so a known kind in the
    // wrong form ends in the last branch, which lists the right forms. Fields a branch doesn't set
    // keep the defaults of ServerFault.
    if (name == "status" && hasArgument) {
        fault.kind = FaultKind::Status;
        fault.status = static_cast<int>(wholeNumber(argument, 100, 599, "a status"));
    } else if (name == "redirect" && hasArgument && !argument.empty()) {
        fault.kind = FaultKind::Redirect;
        fault.location = argument;
    } else if (name == "cut" && !hasArgument) {
        fault.kind = FaultKind::Cut;
    } else if ((name == "stall-headers" || name == "stall-body") && hasArgument) {
        fault.kind = name == "stall-headers" ? FaultKind::StallHeaders : FaultKind::StallBody;
        fault.stallSeconds = seconds(argument);
    } else if (name == "changed" && !hasArgument) {
        fault.kind = FaultKind::Changed;
    } else if (name == "html" && !hasArgument) {
        fault.kind = FaultKind::HtmlPage;
    } else if (name == "empty" && !hasArgument) {
        fault.kind = FaultKind::EmptyBody;
    } else if (name == "random" && hasArgument) {
        fault.kind = FaultKind::RandomBytes;
        fault.randomBytes = static_cast<std::size_t>(wholeNumber(argument, 1, 64 * 1024 * 1024, "a byte count"));
    } else if (name == "drip" && hasArgument) {
        fault.kind = FaultKind::Drip;
        fault.stallSeconds = seconds(argument);
    } else {
        // The count has been cut off by now, so "/a=cut:3@2" is reported as 'cut:3'.
        throw cli::ArgumentError("unknown fault '" + kind +
                                 "' (status:CODE, redirect:LOCATION, cut, stall-headers:SECONDS, "
                                 "stall-body:SECONDS, changed, html, empty, random:BYTES, drip:SECONDS)");
    }
    return fault;
}

ReleaseServerProgramOptions parseReleaseServerOptions(const std::vector<std::string>& argv, support::OutputSink& sink) {
    cli::ArgumentParser parser(
        "tovik-release-server", sink,
        {.description = "Local HTTPS update server: serves the files below ROOT (a request for /live/tovikv2/rev1/"
                        "current_version.json reads ROOT/live/tovikv2/rev1/current_version.json; \"{{server}}\" in "
                        ".json files becomes the server's address) with a certificate from a CA made at start-up, "
                        "whose certificate it writes to the CA file. Prints its address and the CA file, then "
                        "serves until interrupted.",
         .addHelp = true});
    parser.add({"--root"}).metavar("ROOT").required().help("Folder to serve");
    parser.add({"--host"}).choices({"127.0.0.1", "localhost", "::1"}).defaultValue(std::string("127.0.0.1"))
        .help("Loopback address to listen on");
    parser.add({"--port"}).type(cli::asDecimalInt()).defaultValue(int64_t(0)).help("TCP port (0: any free port)");
    parser.add({"--ca-file"}).metavar("FILE").help("Where to write the CA certificate (default: a new temporary file)");
    parser.add({"--wrong-certificate"}).storeTrue()
        .help("Sign the server's certificate by another CA than the one written, so that it does not verify");
    // Every value is parsed into a ServerFault inside a std::any, so the getList call below has to
    // ask for that same type.
    parser.add({"--fault"}).append().metavar("PATH=KIND")
        .type({"fault", [](const std::string& text) { return std::any(parseServerFault(text)); }})
        .help("Spoil requests for PATH: status:CODE, redirect:LOCATION, cut, stall-headers:SECONDS, "
              "stall-body:SECONDS, changed, html, empty, random:BYTES or drip:SECONDS (between bytes), optionally "
              "followed by @TIMES (repeatable)");

    const cli::Args args = parser.parse(argv);
    ReleaseServerProgramOptions options;
    options.root = args.get<std::string>("root");
    options.host = args.get<std::string>("host");
    const int64_t port = args.get<int64_t>("port");
    // The range is checked on the 64-bit value before it is narrowed: 65536 would become 0 as a
    // uint16_t, which asks for any free port.
    if (port < 0 || port > 65535) parser.error("argument --port: port must be 0-65535");
    options.port = static_cast<uint16_t>(port);
    options.caFile = args.getOr<std::string>("ca_file", "");
    options.wrongCertificate = args.get<bool>("wrong_certificate");
    options.faults = args.getList<ServerFault>("fault");
    return options;
}

}  // namespace sim
