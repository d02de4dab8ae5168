// Port names: which transport a name selects and the errors of malformed
// network names.
#include "serial/port_name.h"

#include <gtest/gtest.h>

#include "serial/port.h"

namespace serial {
namespace {

// Runs tables of port names through parsePortName and compares the outcome with what each row
// expects. Well-formed names must yield a kind, host and port. Malformed names must throw
// SerialError with the exact text in the row, and openPort must refuse the same names with the
// same exception type.
TEST(PortName, SelectsTheTransport) {
    struct Case {
        const char* name;
        PortName::Kind kind;
        const char* host;
        uint16_t port;
    };
    // Native names leave the host empty and the port 0. The network rows use both ends of the port
    // range, 1 and 65535, and show that an IPv6 host loses its brackets.
    const Case cases[] = {
        {"/dev/ttyUSB0", PortName::Kind::Native, "", 0},
        {"COM3", PortName::Kind::Native, "", 0},
        {"socket://localhost:4000", PortName::Kind::Socket, "localhost", 4000},
        {"rfc2217://127.0.0.1:65535", PortName::Kind::Rfc2217, "127.0.0.1", 65535},
        {"rfc2217://[::1]:1", PortName::Kind::Rfc2217, "::1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortName parsed = parsePortName(c.name);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.host, c.host);
        EXPECT_EQ(parsed.port, c.port);
    }
}

TEST(PortName, MalformedNetworkNamesAreSerialErrors) {
    struct Case {
        const char* name;
        const char* message;
    };
    // 0 and 65536 sit just outside the port range, and 12ab shows that a leading number is not
    // enough.
    const Case cases[] = {
        {"socket://nohost", "invalid port name socket://nohost: no port number (expected socket://HOST:PORT)"},
        {"socket://:80", "invalid port name socket://:80: no host (expected socket://HOST:PORT)"},
        {"rfc2217://h:0",
         "invalid port name rfc2217://h:0: port number must be 1 to 65535, not \"0\" (expected rfc2217://HOST:PORT)"},
        {"rfc2217://h:65536",
         "invalid port name rfc2217://h:65536: port number must be 1 to 65535, not \"65536\" (expected "
         "rfc2217://HOST:PORT)"},
        {"socket://h:12ab",
         "invalid port name socket://h:12ab: port number must be 1 to 65535, not \"12ab\" (expected socket://HOST:PORT)"},
        {"socket://h:", "invalid port name socket://h:: port number must be 1 to 65535, not \"\" (expected socket://HOST:PORT)"},
        {"socket://::1:80", "invalid port name socket://::1:80: IPv6 addresses need brackets (expected socket://HOST:PORT)"},
        {"socket://[::1", "invalid port name socket://[::1: unterminated IPv6 address (expected socket://HOST:PORT)"},
        {"", "invalid port name: the name is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parsePortName(c.name);
            // ADD_FAILURE records the miss and lets the loop go on; FAIL would return and skip the
            // remaining rows.
            ADD_FAILURE() << "no error";
        } catch (const SerialError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_THROW(openPort(c.name), SerialError);
    }
}

}  // namespace
}  // namespace serial
