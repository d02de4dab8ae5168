// The next steps for ports that cannot be used.
#include "serial/port_advice.h"

#include <grp.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace serial {

namespace {

// The group that owns the device node; "dialout", the usual owner of serial
// ports on Linux, when the node cannot be looked at.
std::string owningGroup(const std::string& device) {
    struct stat status {};
    if (::stat(device.c_str(), &status) == 0) {
        struct group entry {};
        struct group* found = nullptr;
        char buffer[4096];
        // getgrgid_r keeps the strings of entry in the local buffer, so the name has to be copied
        // into the returned std::string before this function ends. Group 0 falls through to the
        // default just as a failed lookup does, so the user is not told to join it.
        if (::getgrgid_r(status.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
            found->gr_gid != 0) {
            return found->gr_name;
        }
    }
    return "dialout";
}

}  // namespace

std::string accessDeniedAdvice(const std::string& device) {
    const std::string group = owningGroup(device);
    return fmt::format(
        "This user may not open {}. Add yourself to the group '{}' that owns it (sudo usermod -a -G {} $USER), then "
        "log out and in again.\nFor a Tovik's CP210x adapter the tovik-updater package does it without a group: its "
        "udev rule gives the port to the user logged in at the desktop (plug the robot in again after installing).",
        device, group, group);
}

std::string busyAdvice() {
    return "Another program has the port open: close it (a serial monitor, another romlink or updater) and try again. "
           "ModemManager and brltty also take USB serial ports: stop them (sudo systemctl stop ModemManager, "
           "sudo apt remove brltty).";
}

std::string describePort(const PortInfo& port) {
    std::string details = port.description;
    // The ids are shown only as a pair. Each is padded to four upper-case hex digits, so 0x0403
    // and 0x6001 give "USB 0403:6001".
    if (port.usbVendorId && port.usbProductId) {
        if (!details.empty()) details += ", ";
        details += fmt::format("USB {:04X}:{:04X}", *port.usbVendorId, *port.usbProductId);
    }
    // Without a description or ids the bare device name is returned, with no empty brackets behind
    // it.
    return details.empty() ? port.device : fmt::format("{} ({})", port.device, details);
}

std::string portListLine(const std::vector<PortInfo>& ports) {
    if (ports.empty()) return "No serial ports were found on this system.";
    std::string list;
    for (const PortInfo& port : ports) list += (list.empty() ? "" : "; ") + describePort(port);
    return "Serial ports on this system: " + list;
}

// Goes by the text alone: "://" anywhere makes the name a network port whatever the scheme, and an
// empty name counts as local.
bool isLocalDevice(const std::string& name) { return name.find("://") == std::string::npos; }

}  // namespace serial
