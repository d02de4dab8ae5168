// The link over the process's real serial facility: a loader object opened
// by a "socket://" port name talks to a scripted ROM on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loader/detect.h"
#include "support/output_sink.h"
#include "tcp_rom_peer.h"

namespace loader::testing {
namespace {

using ::testing::HasSubstr;

TEST(LoaderOverSocket, DetectsAndDescribesAnEsp32) {
    FakeChip chip(esp32Traits(), 0x00F01D83);
    constexpr uint32_t efuse = 0x3FF5A000;
    chip.regs[efuse + 4 * 1] = 0x0A0B0C0D;
    chip.regs[efuse + 4 * 2] = 0x00002462;
    chip.regs[efuse + 4 * 3] = (1u << 9) | (1u << 15);  // ESP32-D0WD, revision 1
    TcpRomPeer peer(chip);

    support::CapturingSink sink;
    auto esp = detect_chip(sink, peer.url(), 115200, ConnectMode::no_reset);
    ASSERT_NE(dynamic_cast<ESP32ROM*>(esp.get()), nullptr);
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
    EXPECT_THROW(ESP32ROM(sink, url), serial::SerialError);
}

}  // namespace
}  // namespace loader::testing
