// A lock that several threads and processes share through a file: an
// advisory lock (flock) on a lock file, taken shared by readers and
// exclusive by a writer, waited for in short steps so that the wait ends
// when the run is cancelled or its time bound has passed.
//
//     support::FileLock lock(folder.string() + ".lock", support::FileLock::Mode::Exclusive, cancel, 15min);
//     ... replace what the folder holds ...
//     // released when `lock` goes
//
// The lock file is created when missing and left in place. Every FileLock
// opens the file anew, so two threads of one process exclude each other as
// two processes do.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/cancel.h"
#include "support/errors.h"

namespace support {

// The lock could not be taken: the file cannot be opened, or the wait ran
// out of time (the message names the file and the bound).
class FileLockError : public ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Lock error"; }
};

class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    // Waits until the lock is had, the token is cancelled (Cancelled) or
    // maxWait has passed (FileLockError).
    FileLock(const std::string& path, Mode mode, const CancelToken& cancel, std::chrono::milliseconds maxWait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace support
