// What to tell a user whose serial port could not be used, in one place for
// romlink, romwick and the updater: the next step after a port this user may
// not open or that another program holds, and the ports the system has.
#pragma once

#include <string>
#include <vector>

#include "serial/port.h"

namespace serial {

// Two lines: who owns the device and how to be let in ("... sudo usermod -a
// -G dialout $USER), then log out and in again."), and that the package's
// udev rule lets the desktop's user open a Tovik's adapter without a group.
std::string accessDeniedAdvice(const std::string& device);

// One line: close the other program (serial monitors, ModemManager, brltty).
std::string busyAdvice();

// "/dev/ttyUSB0 (CP2102N USB to UART Bridge Controller, USB 10C4:EA60)".
std::string describePort(const PortInfo& port);

// One line naming every port listed, or saying that there is none.
std::string portListLine(const std::vector<PortInfo>& ports);

// The name is a device of this machine (/dev/..., COM3), not a network port.
bool isLocalDevice(const std::string& name);

}  // namespace serial
