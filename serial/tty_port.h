// A terminal device driven through POSIX termios.
//
// libserialport only opens devices that appear in the platform's serial
// port list, so it refuses pseudo-terminals (emulators, socat, test pairs)
// and ttys reached through names it does not resolve. This port covers
// those with the same behaviour: raw 8N1, no flow control, time-outs,
// modem lines where the device has them (a pseudo-terminal has none: the
// calls are accepted and change nothing).
#pragma once

#include <memory>
#include <string>

#include "serial/port.h"

namespace serial {

// SerialError "could not open port NAME: REASON" when the device cannot be
// opened, is not a terminal, or is held by another program.
std::unique_ptr<Port> openTtyPort(const std::string& name, const PortOptions& options);

}  // namespace serial
