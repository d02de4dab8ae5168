// Error types every tool shares.
//
// Failures are exceptions that carry their whole message text. Each tool
// derives its own kinds from ToolError (the partition tool's InputError, the
// flasher's FatalError). ExitRequest is not a failure: it is how a tool's
// command line asks its caller to end with a status (help: 0, usage error: 2)
// without library code ever calling exit().
#pragma once

#include <stdexcept>
#include <string>

namespace support {

class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExitRequest : public std::exception {
public:
    explicit ExitRequest(int status) : status_(status), text_("exit request with status " + std::to_string(status)) {}
    int status() const { return status_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int status_;
    std::string text_;
};

}  // namespace support
