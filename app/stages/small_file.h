// Reading a small text file whole, with a bound: the files the updater reads
// besides the firmware (the partition CSV, the simulated robot's port list)
// are a few kilobytes, so anything far larger is refused rather than read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace app {

// The whole file; support::FileReadError "Cannot read <path>: <reason>" when
// it cannot be opened or read, is not a regular file (a folder, a FIFO, a
// device: refused before any byte is read, never waited on), or holds more
// than maxBytes.
std::string readSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace app
