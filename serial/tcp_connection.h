// Connecting to a TCP port server for the network ports.
#pragma once

#include <cstdint>
#include <string>

namespace serial {

// Opens a non-blocking TCP connection with TCP_NODELAY set (small frames go
// out at once). Fails with SerialError "could not open port NAME: REASON".
int connectTcp(const std::string& portName, const std::string& host, uint16_t port);

}  // namespace serial
