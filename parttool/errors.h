// The partition table tool's error types.
//
// InputError is every failure caused by the table being read or written: bad
// CSV or binary input, a table that breaks a rule, an output file that cannot
// be written. ValidationError is the kind raised for one partition entry that
// fails its checks; its text names the partition. LookupError is the failure
// of asking a table for a partition name it does not hold.
#pragma once

#include <stdexcept>
#include <string>

#include "support/errors.h"

namespace parttable {

class InputError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Input error"; }
    support::Severity severity() const override { return support::Severity::Fatal; }
};

class ValidationError : public InputError {
public:
    ValidationError(const std::string& partition_name, const std::string& message)
        : InputError("Partition " + partition_name + " invalid: " + message) {}
};

class LookupError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

}  // namespace parttable
