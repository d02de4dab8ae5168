// The ports file (see robot_ports_file.h).
#include "sim/robot/robot_ports_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "support/atomic_file.h"

namespace sim {

namespace {

using nlohmann::json;

constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxEntries = 1000;
constexpr size_t kMaxText = 1024;

// Never returns, so callers go on after a failed check without a branch of their own, as when they
// dereference an iterator they have just tested.
[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw PortsFileError("ports file " + path + ": " + problem);
}

// A missing member and a null one are treated alike: an error when required, otherwise an empty
// text. A member of another type is refused even when optional. The length limit counts bytes, not
// characters.
std::string textMember(const std::string& path, const json& entry, const char* name, size_t index, bool required) {
    const auto found = entry.find(name);
    if (found == entry.end() || found->is_null()) {
        if (required) fail(path, "entry " + std::to_string(index) + " has no \"" + name + "\"");
        return {};
    }
    if (!found->is_string()) fail(path, "entry " + std::to_string(index) + ": \"" + name + "\" is not a text");
    std::string text = found->get<std::string>();
    if (text.size() > kMaxText) fail(path, "entry " + std::to_string(index) + ": \"" + name + "\" is too long");
    if (required && text.empty()) fail(path, "entry " + std::to_string(index) + ": \"" + name + "\" is empty");
    return text;
}

std::optional<uint16_t> idMember(const std::string& path, const json& entry, const char* name, size_t index) {
    const auto found = entry.find(name);
    if (found == entry.end() || found->is_null()) return std::nullopt;
    // The range is tested on the 64-bit value, before the narrowing below could turn 65536 into 0.
    // A number with a fraction or exponent, such as 4292.0, is refused because it parses as
    // floating point.
    if (!found->is_number_integer() || found->get<int64_t>() < 0 || found->get<int64_t>() > 0xFFFF)
        fail(path, "entry " + std::to_string(index) + ": \"" + name + "\" is not a number from 0 to 65535");
    return uint16_t(found->get<int64_t>());
}

// The inverse of the reading in readPortsFile: an absent id is written as null, which idMember
// turns back into an absent one.
json toJson(const serial::PortInfo& port) {
    json entry = {{"device", port.device}, {"description", port.description}};
    entry["vid"] = port.usbVendorId ? json(*port.usbVendorId) : json(nullptr);
    entry["pid"] = port.usbProductId ? json(*port.usbProductId) : json(nullptr);
    return entry;
}

// Holds the exclusive lock on FILE.lock for one read-modify-write.
class FileLock {
public:
    // Blocks until no other holder is left. The lock sits on a file of its own because the ports
    // file is replaced on each write, and a lock on the replaced file would not stop a writer that
    // opens the new one.
    explicit FileLock(const std::string& path) {
        const std::string lockPath = path + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) fail(path, "cannot open its lock file " + lockPath + ": " + std::strerror(errno));
        // A signal can interrupt the wait, which is then simply resumed. Other errors end it.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here. errno is saved first because close may change it.
            const int saved = errno;
            ::close(fd_);
            fail(path, std::string("cannot lock it: ") + std::strerror(saved));
        }
    }
    ~FileLock() { ::close(fd_); }  // closing releases the lock
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Reading, changing and writing all happen under one lock, so two processes publishing at once
// cannot lose each other's entry. If reading or `change` throws, nothing has been written yet and
// the lock is released on the way out.
void update(const std::string& path, const std::function<void(std::vector<serial::PortInfo>&)>& change) {
    const auto parent = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    // An error here is not reported on its own: if the folder is really missing, opening the lock
    // file inside it fails next and names the cause.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    FileLock lock(path);
    std::vector<serial::PortInfo> ports = readPortsFile(path);
    change(ports);
    // Starts as an array, not as the default null, so that removing the last port writes [], which
    // readPortsFile accepts.
    json list = json::array();
    for (const auto& port : ports) list.push_back(toJson(port));
    support::writeFileAtomically(path, list.dump(2) + "\n");
}

}  // namespace

// Takes no lock: since writers replace the file in one step, a reader gets either the old list or
// the new one. One bad entry rejects the whole file, so update never rewrites a list it could only
// partly read.
std::vector<serial::PortInfo> readPortsFile(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return {};
        fail(path, "cannot read it: " + error.message());
    }
    // Tested before reading, so that an oversized file is not loaded into memory.
    if (size > kMaxFileBytes) fail(path, "larger than 1 MiB");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, std::string("cannot read it: ") + std::strerror(errno));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    json list;
    try {
        // An empty file, unlike a missing one, ends up here as a parse error.
        list = json::parse(text);
    } catch (const json::exception& e) {
        fail(path, std::string("not JSON: ") + e.what());
    }
    if (!list.is_array()) fail(path, "not a JSON list of ports");
    if (list.size() > kMaxEntries) fail(path, "more than " + std::to_string(kMaxEntries) + " ports");
    std::vector<serial::PortInfo> ports;
    for (size_t i = 0; i < list.size(); ++i) {
        const json& entry = list[i];
        if (!entry.is_object()) fail(path, "entry " + std::to_string(i) + " is not an object");
        serial::PortInfo port;
        port.device = textMember(path, entry, "device", i, true);
        port.description = textMember(path, entry, "description", i, false);
        port.usbVendorId = idMember(path, entry, "vid", i);
        port.usbProductId = idMember(path, entry, "pid", i);
        ports.push_back(std::move(port));
    }
    return ports;
}

void publishPort(const std::string& path, const serial::PortInfo& port) {
    update(path, [&](std::vector<serial::PortInfo>& ports) {
        // Drops every entry with this device, duplicates included. The new one goes to the end, so
        // publishing a port again moves it behind the others.
        std::erase_if(ports, [&](const serial::PortInfo& p) { return p.device == port.device; });
        ports.push_back(port);
    });
}

// With no matching entry the list is still written back unchanged, and a missing file is created
// as an empty list.
void withdrawPort(const std::string& path, const std::string& device) {
    update(path, [&](std::vector<serial::PortInfo>& ports) {
        std::erase_if(ports, [&](const serial::PortInfo& p) { return p.device == device; });
    });
}

}  // namespace sim
