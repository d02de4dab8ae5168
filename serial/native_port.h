// Native serial devices (/dev/ttyUSB0, COM3, ...).
//
// Devices the platform lists as serial ports are driven through
// libserialport. Terminals it does not know (pseudo-terminals such as the
// ones socat or an emulator make, and other ttys outside its device list)
// are driven through POSIX termios instead; see serial/tty_port.h.
#pragma once

#include <memory>
#include <string>

#include "serial/port.h"

namespace serial {

// Opens a native device at 8N1, no flow control. SerialError "could not
// open port NAME: REASON" (REASON is the system's text) when it cannot.
std::unique_ptr<Port> openNativePort(const std::string& name, const PortOptions& options);

}  // namespace serial
