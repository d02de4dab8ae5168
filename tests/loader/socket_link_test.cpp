// The link over the process's real serial facility: a loader object opened
// by a "socket://" port name talks to a scripted ROM, or to a hostile peer,
// on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "tests/serial/flooding_peer.h"
#include "loader/detect.h"
#include "support/output_sink.h"
#include "tcp_rom_peer.h"

namespace loader::testing {
namespace {

using ::testing::HasSubstr;
using ::testing_support::FloodingPeer;

TEST(LoaderOverSocket, DetectsAndDescribesAnEsp32) {
    FakeChip chip(esp32Traits(), 0x00F01D83);
    constexpr uint32_t efuse = 0x3FF5A000;
    chip.regs[efuse + 4 * 1] = 0x0A0B0C0D;
    chip.regs[efuse + 4 * 2] = 0x00002462;
    chip.regs[efuse + 4 * 3] = (1u << 9) | (1u << 15);  // ESP32-D0WD, revision 1
    TcpRomPeer peer(chip);

    support::CapturingSink sink;
    ConnectionRequest request;
    request.port = peer.url();
    request.before = ConnectMode::no_reset;
    auto esp = connect_to_chip(LinkContext(sink), request);
    ASSERT_EQ(esp->family(), ChipFamily::esp32);
    EXPECT_EQ(esp->get_chip_description(), "ESP32-D0WD (revision 1)");
    EXPECT_EQ(esp->get_chip_features(), (std::vector<std::string>{"WiFi", "BT", "Dual Core", "Coding Scheme None"}));
    EXPECT_EQ(esp->read_mac(), (std::array<uint8_t, 6>{0x24, 0x62, 0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_THAT(sink.out(), HasSubstr("Connecting..."));
    EXPECT_THAT(sink.out(), HasSubstr("Detecting chip type... ESP32\n"));
    esp.reset();
    peer.stop();
    EXPECT_EQ(chip.ops.front(), ESP_SYNC);
}

TEST(LoaderOverSocket, UnreachablePortIsASerialError) {
    support::CapturingSink sink;
    // Nothing listens on the port of a peer that has been stopped.
    std::string url;
    {
        FakeChip chip(esp32Traits(), 0);
        TcpRomPeer peer(chip);
        url = peer.url();
    }
    EXPECT_THROW(ESP32ROM(LinkContext(sink), url), serial::SerialError);
}

// A far end that never stops sending must not hold the link: every wait for
// an answer ends, with an error, and the host's buffers stay bounded (the
// peer is left with most of what it tried to send).
struct FloodCase {
    const char* name;
    std::vector<uint8_t> prefix;
    std::vector<uint8_t> pattern;
    int pauseMs;
    const char* error;
};

TEST(LoaderOverSocket, AFloodingPeerEndsEveryWait) {
    const FloodCase cases[] = {
        // Empty frames without end: never an answer to the request.
        {"frame delimiters", {}, {0xC0}, 0, "Response doesn't match request"},
        // One frame that never closes.
        {"endless frame", {0xC0}, {0x41}, 0, "Received a packet longer than 65543 bytes"},
        // Escapes without end.
        {"endless escapes", {0xC0}, {0xDB, 0xDC}, 0, "Received a packet longer than 65543 bytes"},
        // A frame that keeps growing slowly, never long enough to be refused.
        {"trickling frame", {0xC0}, {0x41}, 10, "Timed out waiting for packet content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FloodingPeer peer(c.prefix, c.pattern, std::chrono::milliseconds(c.pauseMs));
        support::CapturingSink sink;
        ESP32ROM esp(LinkContext(sink), peer.url());
        try {
            esp.command(ESP_READ_REG, packWords({0x40001000}), 0, true, 0.5);
            FAIL() << "a flood was taken for an answer";
        } catch (const FatalError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST(LoaderOverSocket, AFloodingPeerCannotHoldTheConnection) {
    FloodingPeer peer({}, {0xC0}, std::chrono::milliseconds(0));
    support::CapturingSink sink;
    ConnectionRequest request;
    request.port = peer.url();
    request.chip = "esp32";
    request.before = ConnectMode::no_reset;
    request.connect_attempts = 1;
    try {
        connect_to_chip(LinkContext(sink), request);
        FAIL();
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "Failed to connect to ESP32: Response doesn't match request");
    }
}

TEST(LoaderOverSocket, CancellingEndsAnEndlessConnectionAttempt) {
    // A silent far end and no limit on the attempts: only the cancel token
    // ends the connection loop.
    FloodingPeer peer({}, {}, std::chrono::milliseconds(10));
    support::CapturingSink sink;
    support::CancelSource source;
    ConnectionRequest request;
    request.port = peer.url();
    request.chip = "esp32";
    request.connect_attempts = 0;
    LinkContext link(sink);
    link.cancel = source.token();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.cancel();
    });
    EXPECT_THROW(connect_to_chip(link, request), support::Cancelled);
    canceller.join();
    EXPECT_THAT(sink.out(), HasSubstr("Connecting..."));
}

}  // namespace
}  // namespace loader::testing
