// Error types every tool shares.
//
// Failures are exceptions that carry their whole message text. Each kind
// derives from ToolError and says two things about itself: a plain
// description of its kind for people ("Serial port error"), and whether it
// is the tool's fatal error (exit status 2) or another failure (status 1).
// The shared runner (tool.h) is the one place that turns them into printed
// messages and exit statuses, so every tool and every command reports the
// same fault the same way.
//
// ExitRequest is not a failure: it is how a tool's command line asks its
// caller to end with a status (help: 0, usage error: 2) without library code
// ever calling exit().
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace support {

enum class Severity {
    Fatal,  // the tool's own fatal error: exit status 2
    Other,  // any other failure: exit status 1
};

class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // What kind of failure this is, in plain words ("Serial port error").
    virtual std::string_view kind() const { return "Error"; }
    virtual Severity severity() const { return Severity::Other; }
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
