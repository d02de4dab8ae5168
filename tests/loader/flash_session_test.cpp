// Flash write sessions on a ROM loader: begin and end words, run, soft
// reset, and the SPI attach and parameter commands.
#include <gtest/gtest.h>

#include "chip_rig.h"

namespace loader::testing {
namespace {

// The request payload (after the 8-byte header) as little-endian words.
std::vector<uint32_t> words(const Bytes& request) {
    std::vector<uint32_t> out;
    for (size_t offset = 8; offset + 4 <= request.size(); offset += 4) out.push_back(readWord(request, offset));
    return out;
}

TEST(LoaderFlashSession, BeginCarriesAFifthWordOnlyOnTheNewerRoms) {
    struct Case {
        const char* chip;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"esp32", {0x1000, 4, 0x400, 0x10000}},
        {"esp32s2", {0x1000, 4, 0x400, 0x10000, 0}},
        {"esp32c3", {0x1000, 4, 0x400, 0x10000, 0}},
    };
    for (const auto& c : cases) {
        ChipRig rig(c.chip);
        EXPECT_EQ(rig.loader->flash_begin(0x1000, 0x10000), 4u) << c.chip;
        ASSERT_EQ(rig.chip.ops, std::vector<uint8_t>{ESP_FLASH_BEGIN}) << c.chip;
        EXPECT_EQ(words(rig.chip.requests[0]), c.expected) << c.chip;
        EXPECT_NE(rig.link.sink.out().find("s to erase flash block\n"), std::string::npos) << c.chip;
    }
}

TEST(LoaderFlashSession, RunAndSoftResetOnARomLoader) {
    ChipRig rig("esp32");
    rig.loader->soft_reset(true);  // already in the bootloader: nothing is sent
    EXPECT_TRUE(rig.chip.ops.empty());
    rig.loader->run();
    EXPECT_EQ(rig.chip.ops, (std::vector<uint8_t>{ESP_FLASH_BEGIN, ESP_FLASH_END}));
    EXPECT_EQ(words(rig.chip.requests[0]), (std::vector<uint32_t>{0, 0, 0x400, 0}));
    EXPECT_EQ(words(rig.chip.requests[1]), std::vector<uint32_t>{1});  // no reboot
    EXPECT_EQ(rig.link.sink.out(), "");  // an empty begin takes no erase time worth reporting
}

TEST(LoaderFlashSession, AttachAndParameters) {
    ChipRig esp32("esp32");
    esp32.loader->flash_spi_attach(0x0B408446);
    esp32.loader->flash_set_parameters(4 * 1024 * 1024);
    EXPECT_EQ(esp32.chip.ops, (std::vector<uint8_t>{ESP_SPI_ATTACH, ESP_SPI_SET_PARAMS}));
    EXPECT_EQ(words(esp32.chip.requests[0]), (std::vector<uint32_t>{0x0B408446, 0}));
    EXPECT_EQ(words(esp32.chip.requests[1]), (std::vector<uint32_t>{0, 0x400000, 0x10000, 0x1000, 0x100, 0xFFFF}));

    // The ESP8266 ROM attaches its flash with an empty flash begin and keeps its own parameters.
    ChipRig esp8266("esp8266");
    esp8266.loader->flash_spi_attach(0);
    esp8266.loader->flash_set_parameters(4 * 1024 * 1024);
    EXPECT_EQ(esp8266.chip.ops, std::vector<uint8_t>{ESP_FLASH_BEGIN});
}

}  // namespace
}  // namespace loader::testing
