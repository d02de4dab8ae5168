// Inputs that must be regular files: read whole up to their bound, and a
// FIFO, a device, a socket or a folder refused before any byte is read, so
// that nothing ever waits on them.
#include "support/regular_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Runs the bounded file readers on real directory entries: short files, a missing name, and a
// FIFO, a device, a folder and a socket. The fixture gives a test an empty folder of its own, made
// before the body and removed after it. Refusals are caught as RegularFileError and compared by
// reason or whole message; ADD_FAILURE inside the try reports a read that returned instead.
class RegularFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep concurrent runs apart; the removal below clears what a
        // killed run with the same id may have left.
        folder_ = fs::temp_directory_path() /
                  ("tovik-regular-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(RegularFile, IsReadWholeUpToItsBound) {
    // The temporary stream ends with this statement, which flushes and closes the file before it
    // is read.
    std::ofstream(folder_ / "ten", std::ios::binary) << std::string("0123456789");
    // The bound is inclusive: ten bytes pass with 10 and are refused with 9. The head reader cuts
    // to 4 bytes instead, and accepts a bound of 40 past the end.
    EXPECT_EQ(support::readRegularFile(folder_ / "ten", 10), "0123456789");
    EXPECT_EQ(support::readRegularFileIfPresent(folder_ / "ten", 10), "0123456789");
    EXPECT_EQ(support::readRegularFileHead(folder_ / "ten", 4), "0123");
    EXPECT_EQ(support::readRegularFileHead(folder_ / "ten", 40), "0123456789");
    try {
        support::readRegularFile(folder_ / "ten", 9);
        ADD_FAILURE() << "a file over its bound was read";
    } catch (const support::RegularFileError& e) {
        EXPECT_EQ(e.reason(), "the file is larger than the 9 bytes it can sanely hold");
    }
    std::ofstream(folder_ / "empty");
    EXPECT_EQ(support::readRegularFile(folder_ / "empty", 10), "");
}

TEST_F(RegularFile, AMissingFileIsAnErrorOrNothingAsAsked) {
    EXPECT_EQ(support::readRegularFileIfPresent(folder_ / "none", 10), std::nullopt);
    try {
        support::readRegularFile(folder_ / "none", 10);
        ADD_FAILURE() << "a missing file was read";
    } catch (const support::RegularFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read " + (folder_ / "none").string() + ": " + std::strerror(ENOENT));
    }
}

TEST_F(RegularFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socketPath = folder_ / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The FIFO has no writer, so a plain blocking open would hang here, and /dev/zero would never
    // come to an end.
    const std::pair<fs::path, std::string> cases[] = {
        {fifo, "it is a FIFO (named pipe), not a regular file"},
        {"/dev/zero", "it is a device, not a regular file"},
        {folder_, "it is a folder, not a regular file"},
        {socketPath, "it is a socket, not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        // The IfPresent variant forgives only a missing file; an entry of the wrong kind must
        // raise the same error from both.
        for (const bool present : {false, true}) {
            try {
                if (present) {
                    (void)support::readRegularFileIfPresent(path, 10);
                } else {
                    (void)support::readRegularFile(path, 10);
                }
                ADD_FAILURE() << "read";
            } catch (const support::RegularFileError& e) {
                EXPECT_EQ(e.reason(), reason);
                EXPECT_EQ(std::string(e.what()), "Cannot read " + path.string() + ": " + reason);
            }
        }
    }
    ::close(listener);
}

}  // namespace
