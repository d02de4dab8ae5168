// The error types of the bootloader link.
//
// Every failure of a conversation with a ROM loader or flasher stub is one of
// these, or a serial::SerialError of the port itself passed through unchanged.
// UnsupportedCommandError is deliberately not a FatalError: the connection
// and detection steps catch it where they expect it, and handlers of
// FatalError must not swallow it.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace loader {

class FatalError : public support::ToolError {
public:
    explicit FatalError(const std::string& message) : support::ToolError(message) {}
    std::string_view kind() const override { return "Fatal error"; }
    support::Severity severity() const override { return support::Severity::Fatal; }

    // message + " (result was HEX)", the result bytes in upper-case hex.
    static FatalError WithResult(const std::string& message, std::span<const uint8_t> result);
};

// The chip did not answer any attempt to connect (no serial data, or none
// that made sense).
class ConnectFailed : public FatalError {
public:
    using FatalError::FatalError;
};

// An operation the ROM loader of this chip cannot perform; refused before
// anything is sent.
class NotImplementedInROMError : public FatalError {
public:
    // "<CHIP_NAME> ROM does not support function <function>."
    NotImplementedInROMError(std::string_view chipName, std::string_view function);
    // A complete message of its own.
    explicit NotImplementedInROMError(const std::string& message) : FatalError(message) {}
};

// The flasher stub was uploaded and started but did not greet: "Failed to
// start stub. Unexpected response: <response>", the response as the bytes
// representation of what came instead (b'' for nothing). A caller that can go
// on without the stub (through the ROM loader) catches this type.
class StubStartError : public FatalError {
public:
    explicit StubStartError(std::string_view response)
        : FatalError("Failed to start stub. Unexpected response: " + std::string(response)) {}
};

// An operation this chip does not have at all.
class NotSupportedError : public FatalError {
public:
    // "Function <function> is not supported for <CHIP_NAME>."
    NotSupportedError(std::string_view chipName, std::string_view function);
};

// The loader answered a request with "invalid command"; the text depends on
// whether the loader object is in Secure Download Mode.
class UnsupportedCommandError : public support::ToolError {
public:
    UnsupportedCommandError(bool secureDownloadMode, uint8_t op);
    std::string_view kind() const override { return "Unsupported command"; }
    uint8_t op() const { return op_; }

private:
    uint8_t op_;
};

}  // namespace loader
