// Reading the simulated robot's port list.
#include "app/stages/ports_file.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/store/json_error.h"
#include "app/stages/small_file.h"
#include "support/fd_stream.h"

namespace app {

namespace {

// A port list names a handful of ports; these bounds are far beyond any.
constexpr size_t kMaxPortsFileBytes = 1024 * 1024;
constexpr size_t kMaxPorts = 1000;

// A missing key and an explicit null both mean that no id is given; a value of the wrong kind or
// range throws.
std::optional<uint16_t> usbId(const nlohmann::json& entry, const char* key, const std::filesystem::path& path) {
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null()) return std::nullopt;
    // The type is tested before the value is read, so 4292.0 or "4292" is refused rather than
    // converted. An unsigned number too large for int64_t turns negative in the conversion and
    // fails the lower bound.
    if (!found->is_number_integer() || found->get<int64_t>() < 0 || found->get<int64_t>() > 0xFFFF) {
        throw PortsFileError(fmt::format("{}: \"{}\" must be a whole number from 0 to 65535", path.string(), key));
    }
    return static_cast<uint16_t>(found->get<int64_t>());
}

}  // namespace

// The result is all or nothing: one bad entry throws and the ports read before it are dropped.
std::vector<serial::PortInfo> readPortsFile(const std::filesystem::path& path) {
    std::string text;
    try {
        text = readSmallFile(path, kMaxPortsFileBytes);
    } catch (const support::FileReadError&) {
        // No file (or one removed just now): no port is plugged in.
        std::error_code error;
        // Only a file known to be absent gives an empty list. If it exists but could not be read,
        // or its existence cannot be determined, the read error goes on to the caller.
        if (!std::filesystem::exists(path, error) && !error) return {};
        throw;
    }
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& parseError) {
        throw PortsFileError(
            fmt::format("{} is no JSON port list: {}", path.string(), store::jsonErrorText(parseError.what())));
    }
    if (!list.is_array()) throw PortsFileError(fmt::format("{} is no JSON port list: not an array", path.string()));
    if (list.size() > kMaxPorts) {
        throw PortsFileError(fmt::format("{} lists more than {} ports", path.string(), kMaxPorts));
    }
    std::vector<serial::PortInfo> ports;
    for (const nlohmann::json& entry : list) {
        // The order of the tests matters: indexing a const JSON object with a key it lacks is
        // undefined, so contains comes before each use of entry["device"].
        if (!entry.is_object() || !entry.contains("device") || !entry["device"].is_string() ||
            entry["device"].get<std::string>().empty()) {
            throw PortsFileError(fmt::format("{}: every port needs a \"device\" name", path.string()));
        }
        serial::PortInfo port;
        port.device = entry["device"].get<std::string>();
        if (entry.contains("description")) {
            // Unlike "vid" and "pid", a null description is refused, since null is not a string.
            if (!entry["description"].is_string()) {
                throw PortsFileError(fmt::format("{}: \"description\" must be text", path.string()));
            }
            port.description = entry["description"].get<std::string>();
        }
        port.usbVendorId = usbId(entry, "vid", path);
        port.usbProductId = usbId(entry, "pid", path);
        ports.push_back(std::move(port));
    }
    return ports;
}

// The lister owns its copy of the path, so it may outlive the caller's. Nothing is cached, and the
// exceptions of readPortsFile come out of each call of the lister.
PortLister portsFileLister(std::filesystem::path path) {
    return [path = std::move(path)] { return readPortsFile(path); };
}

}  // namespace app
