// Splits a port name into its transport, host and TCP port.
#include "serial/port_name.h"

#include <charconv>
#include <string_view>

#include "serial/port.h"

namespace serial {
namespace {

constexpr std::string_view kSocketScheme = "socket://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";

[[noreturn]] void malformed(const std::string& name, std::string_view scheme, const std::string& why) {
    throw SerialError("invalid port name " + name + ": " + why + " (expected " + std::string(scheme) + "HOST:PORT)");
}

// The caller has already matched scheme at the start of name, so cutting off its length leaves
// HOST:PORT. The views point into name; only the returned PortName holds its own copy of the host.
PortName parseNetwork(const std::string& name, std::string_view scheme, PortName::Kind kind) {
    std::string_view rest = std::string_view(name).substr(scheme.size());
    std::string_view host;
    std::string_view portText;
    if (rest.starts_with('[')) {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) malformed(name, scheme, "unterminated IPv6 address");
        // For "[::1]:4000" close is 4, so the host is the 3 characters "::1" and after is ":4000".
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.starts_with(':')) malformed(name, scheme, "no port number");
        portText = after.substr(1);
    } else {
        size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) malformed(name, scheme, "no port number");
        host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        // The split is at the last colon, so a bare "::1:4000" would leave "::1" as host; a colon
        // still in the host means missing brackets.
        if (host.find(':') != std::string_view::npos) malformed(name, scheme, "IPv6 addresses need brackets");
    }
    if (host.empty()) malformed(name, scheme, "no host");
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // from_chars stops at the first non-digit, so "80x" fails on end, while "70000" parses and
    // fails the range check. The range check also keeps the cast to uint16_t from losing bits.
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || value < 1 ||
        value > 65535)
        malformed(name, scheme, "port number must be 1 to 65535, not \"" + std::string(portText) + "\"");
    return PortName{kind, std::string(host), static_cast<uint16_t>(value)};
}

}  // namespace

PortName parsePortName(const std::string& name) {
    if (name.starts_with(kSocketScheme)) return parseNetwork(name, kSocketScheme, PortName::Kind::Socket);
    if (name.starts_with(kRfc2217Scheme)) return parseNetwork(name, kRfc2217Scheme, PortName::Kind::Rfc2217);
    if (name.empty()) throw SerialError("invalid port name: the name is empty");
    return PortName{};
}

}  // namespace serial
