// The description of a caught failure, as the verbose log shows it after a
// record's message: the failure's kind and its text.
#pragma once

#include <exception>
#include <string>

namespace app {

// "Serial port error: could not open port /dev/ttyUSB0: ..." for a tool
// error; "File error: ...", "Out of memory: ...", "System error: ...",
// "Internal error: <text>" (a fault of the program) or "Unexpected error:
// <text>" for the standard failures, never their type names; and a plain
// note for a request to end the process or something that is no exception.
std::string describeError(const std::exception_ptr& failure);

}  // namespace app
