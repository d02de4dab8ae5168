// Port diagnoses for the update run's user log.
#include "app/port_diagnosis.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "app/port_detection.h"
#include "serial/port_advice.h"

namespace app {

namespace {

// Turns the outcome of a port search or a failed open into lines for the user. noRobotHints passes
// each enumerated port through onUsb and then forbidden, so a port without a USB vendor id is
// neither named nor tested for access. severalRobotsHint works on device names alone, and
// portFailureHint chooses its advice by the type of the stored exception.
bool onUsb(const serial::PortInfo& port) { return port.usbVendorId.has_value(); }

// A port of this machine that the user may not open (read and write).
bool forbidden(const serial::PortInfo& port) {
    // The order matters: errno means something only once access() has failed. A device that has
    // vanished fails with another code than EACCES and so does not count as forbidden.
    return serial::isLocalDevice(port.device) && ::access(port.device.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
}

}  // namespace

std::vector<std::string> noRobotHints(const std::vector<serial::PortInfo>& ports) {
    std::vector<std::string> usbPorts;
    std::string firstForbidden;
    for (const serial::PortInfo& port : ports) {
        if (!onUsb(port)) continue;
        usbPorts.push_back(serial::describePort(port));
        // An empty string means none found yet. Advice is given for the first forbidden port
        // alone, and later ports are not tested.
        if (firstForbidden.empty() && forbidden(port)) firstForbidden = port.device;
    }
    if (usbPorts.empty()) {
        return {"No USB serial port was found. Check that the USB cable carries data (a charge-only cable has no data "
                "wires; try another cable or another USB socket) and that the robot is switched on. If the robot's "
                "port still does not appear, install the CP210x USB to UART driver."};
    }
    std::string seen;
    for (const std::string& port : usbPorts) seen += (seen.empty() ? "" : "; ") + port;
    std::vector<std::string> hints{
        fmt::format("The USB serial port found is not a Tovik's (its adapter is no CP210x): {}. Check that the cable "
                    "goes to the Tovik and that it is the cable that came with it.",
                    seen)};
    if (!firstForbidden.empty()) hints.push_back(serial::accessDeniedAdvice(firstForbidden));
    return hints;
}

std::string severalRobotsHint(const std::vector<std::string>& robotPorts) {
    std::string names;
    for (size_t i = 0; i < robotPorts.size(); ++i) {
        // The last name is joined with " and ", the others with commas: three ports a, b and c
        // give "a, b and c".
        if (i > 0) names += i + 1 == robotPorts.size() ? " and " : ", ";
        names += robotPorts[i];
    }
    return fmt::format("{} Tovik robots are connected, on {}. Unplug all but one and run the update again.",
                       robotPorts.size(), names);
}

std::optional<std::string> portFailureHint(const std::exception_ptr& failure, const std::string& port) {
    // Rethrowing a null exception_ptr is undefined behaviour, so this test must come first.
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const serial::PortAccessDenied&) {
        return serial::accessDeniedAdvice(port);
    } catch (const serial::PortBusy&) {
        return serial::busyAdvice();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace app
