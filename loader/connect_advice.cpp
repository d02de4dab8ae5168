// Next steps for failed connections.
#include "loader/connect_advice.h"

#include "loader/errors.h"
#include "serial/port.h"
#include "serial/port_advice.h"

namespace loader {

namespace {

std::string withLine(const char* message, const std::string& line) { return std::string(message) + "\n" + line; }

}  // namespace

void rethrowWithNextStep(const std::optional<std::string>& port, const SerialFacility& serial) {
    try {
        throw;
    } catch (const serial::PortAccessDenied& error) {
        throw serial::PortAccessDenied(withLine(error.what(), serial::accessDeniedAdvice(port.value_or(""))));
    } catch (const serial::PortBusy& error) {
        throw serial::PortBusy(withLine(error.what(), serial::busyAdvice()));
    } catch (const serial::EnumerationUnsupported&) {
        throw;
    } catch (const serial::SerialError& error) {
        // A port of this machine that cannot be opened: the ones that can.
        if (!port || !serial::isLocalDevice(*port) || std::string(error.what()).find("could not open port") != 0) throw;
        std::vector<serial::PortInfo> ports;
        try {
            ports = serial.listPorts();
        } catch (const std::exception&) {
            throw error;
        }
        throw serial::SerialError(withLine(error.what(), serial::portListLine(ports)));
    } catch (const ConnectFailed& error) {
        throw ConnectFailed(withLine(error.what(), kNoAnswerAdvice));
    }
}

}  // namespace loader
