// listPorts: the system's serial ports through libserialport's enumeration.
#include <libserialport.h>

#include "serial/port.h"

namespace serial {

std::vector<PortInfo> listPorts() {
    sp_port** ports = nullptr;
    sp_return result = sp_list_ports(&ports);
    // A platform without enumeration gets its own exception type, so callers can tell it from a
    // listing that failed.
    if (result == SP_ERR_SUPP) throw EnumerationUnsupported("listing serial ports is not supported on this platform");
    if (result != SP_OK) {
        std::string why = "unknown error";
        if (result == SP_ERR_FAIL) {
            char* message = sp_last_error_message();
            if (message) why = message;
            // The message belongs to libserialport; why must hold its own copy before this call
            // releases it.
            sp_free_error_message(message);
        }
        throw SerialError("could not list serial ports: " + why);
    }
    std::vector<PortInfo> found;
    // The array ends with a null pointer rather than carrying a count.
    for (sp_port** port = ports; port && *port; ++port) {
        PortInfo info;
        info.device = sp_get_port_name(*port);
        if (const char* description = sp_get_port_description(*port)) info.description = description;
        int vendor = 0;
        int product = 0;
        // The USB query runs only for USB ports, and the two ids are set together or not at all.
        if (sp_get_port_transport(*port) == SP_TRANSPORT_USB &&
            sp_get_port_usb_vid_pid(*port, &vendor, &product) == SP_OK) {
            info.usbVendorId = static_cast<uint16_t>(vendor);
            info.usbProductId = static_cast<uint16_t>(product);
        }
        found.push_back(std::move(info));
    }
    // The list owns its ports, so it is freed only after the last getter has run.
    sp_free_port_list(ports);
    return found;
}

}  // namespace serial
