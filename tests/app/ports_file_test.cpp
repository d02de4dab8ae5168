// The simulated robot's port list as the updater enumerates it: the file the
// simulator publishes, a missing file (no robot plugged in), and files that
// are no port list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/stages/ports_file.h"
#include "sim/robot/robot_ports_file.h"
#include "support/fd_stream.h"
#include "tests/app/stage_fixture.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes port lists to a temporary ports.json and reads them back, through the lister or directly
// with readPortsFile. The good path goes from publishPort through the lister to robotPorts, which
// picks out the robot's devices. The other tests feed in bad content or a path that is no regular
// file, and tell the two failures apart by type: PortsFileError for the content, FileReadError for
// a file that cannot be read as one.
TEST(PortsFile, WhatTheSimulatorPublishesIsWhatTheUpdaterFinds) {
    const tests::TempFolder folder("tovik-ports-file");
    const auto path = folder.path() / "ports.json";
    const PortLister list = portsFileLister(path);
    // The lister exists before the file does and is called again after each change, so it has to
    // read the path on every call.
    EXPECT_THAT(list(), IsEmpty());

    sim::publishPort(path.string(), {"rfc2217://127.0.0.1:40123", std::string(sim::kRobotPortDescription),
                                     sim::kRobotPortProductId, sim::kRobotPortVendorId});
    sim::publishPort(path.string(), {"rfc2217://127.0.0.1:40124", "ttyS0", std::nullopt, std::nullopt});
    const auto ports = list();
    // The second publishPort adds to the list and keeps the order. The ASSERT guards the indexing
    // below.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].device, "rfc2217://127.0.0.1:40123");
    EXPECT_EQ(ports[0].description, "CP2102N USB to UART Bridge Controller");
    EXPECT_EQ(ports[0].usbVendorId, 0x10C4);
    EXPECT_EQ(ports[0].usbProductId, 0xEA60);
    EXPECT_EQ(ports[1].usbVendorId, std::nullopt);
    EXPECT_THAT(robotPorts(ports), ElementsAre("rfc2217://127.0.0.1:40123"));

    // The ttyS0 entry was not withdrawn, so the empty result must come from robotPorts passing
    // over it.
    sim::withdrawPort(path.string(), "rfc2217://127.0.0.1:40123");
    EXPECT_THAT(robotPorts(list()), IsEmpty());
}

TEST(PortsFile, AFileThatIsNoPortListIsRefused) {
    const tests::TempFolder folder("tovik-ports-file-bad");
    const auto path = folder.path() / "ports.json";
    // An empty file is refused, unlike a missing one, which gives an empty list. 65536 is one more
    // than a 16-bit USB ID can hold.
    const char* texts[] = {
        "",
        "{\"device\": \"x\"}",
        "[{\"description\": \"CP2102N\"}]",
        "[{\"device\": \"\"}]",
        "[{\"device\": 5}]",
        "[{\"device\": \"x\", \"description\": 7}]",
        "[{\"device\": \"x\", \"vid\": 65536}]",
        "[{\"device\": \"x\", \"pid\": -1}]",
        "[{\"device\": \"x\", \"pid\": \"60000\"}]",
        "[\"x\"]",
        "[{\"device\": \"x\"},",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the read, and trunc clears the previous case.
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_THROW(readPortsFile(path), PortsFileError);
    }
    // Each of the 1001 entries, d0 to d1000, is valid and the text is only some 20 KB, so it is
    // the number of entries that gets the file refused.
    std::string many = "[";
    for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + "{\"device\": \"d" + std::to_string(i) + "\"}";
    std::ofstream(path, std::ios::trunc) << many << "]";
    EXPECT_THROW(readPortsFile(path), PortsFileError);
    // Blank text would also fail as JSON, but with PortsFileError. The other type shows that the
    // size is refused before parsing.
    std::ofstream(path, std::ios::trunc) << std::string(2 * 1024 * 1024, ' ');
    EXPECT_THROW(readPortsFile(path), support::FileReadError);
}

TEST(PortsFile, AFifoADeviceOrAFolderIsRefusedNamingThePathWithoutWaiting) {
    const tests::TempFolder folder("tovik-ports-file-special");
    const auto fifo = folder.path() / "fifo.json";
    // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto directory = folder.path() / "folder.json";
    std::filesystem::create_directory(directory);
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {fifo, "it is a FIFO (named pipe), not a regular file"},
        {directory, "it is a folder, not a regular file"},
        {"/dev/null", "it is a device, not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        try {
            readPortsFile(path);
            ADD_FAILURE() << "accepted";
        } catch (const support::FileReadError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read " + path.string() + ": " + reason);
        }
    }
}

TEST(PortsFile, ItsMessagesUseNoLibraryWording) {
    const tests::TempFolder folder("tovik-ports-file-wording");
    const auto path = folder.path() / "ports.json";
    std::ofstream(path) << "[{\"device\": \"x\"},";
    try {
        readPortsFile(path);
        ADD_FAILURE() << "accepted";
    } catch (const PortsFileError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(path.string() + " is no JSON port list: parse error"));
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("json.exception")));
    }
}

}  // namespace
}  // namespace app
