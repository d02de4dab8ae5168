// The ESP32 chip model: revision, description, features, MAC, crystal,
// flash supply regulator, flash encryption checks, slow flash reads and
// memory regions, from scripted register answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chip_rig.h"

namespace loader::testing {
namespace {

using ::testing::ElementsAre;

// Scripts eFuse words and registers on a fake chip and checks what the ESP32 loader makes of them.
// The tests build a ChipRig, load its chip's state, call one or more loader methods, and then
// compare the return value, the printed text or the commands the chip recorded. A case loop builds
// a new rig per row, so neither registers nor recorded traffic carry over between rows. Where one
// rig serves several steps, the order matters, because later checks build on bits set earlier.
constexpr uint32_t DATE_REG = 0x3FF6607C;

// eFuse word 3 for a package version, single-core flag and revision bit 0.
uint32_t word3(uint32_t pkg, bool singleCore, bool rev0) {
    // The package number is split: its low three bits go to bits 9 to 11 and its fourth bit to bit
    // 2. Package 9 thus gives 0x200 | 0x4 = 0x204.
    return ((pkg & 7) << 9) | (((pkg >> 3) & 1) << 2) | (singleCore ? 1u : 0u) | (rev0 ? 1u << 15 : 0u);
}

// Revision bits are cumulative, so revision 2 sets bit 15 of word 3 and bit 20 of word 5, and
// revision 3 adds bit 31 of DATE_REG. Setting a higher bit alone would not yield that revision.
void setRevision(ChipRig& rig, uint32_t pkg, bool singleCore, int revision) {
    rig.efuse(3, word3(pkg, singleCore, revision >= 1));
    rig.efuse(5, revision >= 2 ? 1u << 20 : 0);
    rig.chip.regs[DATE_REG] = revision >= 3 ? 1u << 31 : 0;
}

TEST(LoaderEsp32, RevisionCountsAHigherBitOnlyOverTheBitsBelow) {
    // Rows with gaps matter most: {1, 0, 1} stays at revision 1 because the middle bit is missing,
    // and {0, 1, 1} stays at 0.
    struct Case {
        bool b0, b1, b2;
        uint32_t revision;
    } cases[] = {{1, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 2}, {1, 1, 1, 3}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        ChipRig rig("esp32");
        rig.efuse(3, c.b0 ? 1u << 15 : 0);
        rig.efuse(5, c.b1 ? 1u << 20 : 0);
        rig.chip.regs[DATE_REG] = c.b2 ? 1u << 31 : 0;
        EXPECT_EQ(rig.loader->get_chip_revision(), c.revision) << c.b0 << c.b1 << c.b2;
    }
}

TEST(LoaderEsp32, DescriptionByPackageCoresAndRevision) {
    // Package 5 changes its name between revisions 2 and 3. Package 9 proves that the fourth
    // package bit is read, since without it the chip would pass for package 1.
    struct Case {
        uint32_t pkg;
        bool singleCore;
        int revision;
        const char* text;
    } cases[] = {
        {1, false, 3, "ESP32-D0WD-V3 (revision 3)"},
        {0, false, 3, "ESP32-D0WDQ6-V3 (revision 3)"},
        {0, true, 3, "ESP32-S0WDQ6 (revision 3)"},
        {0, false, 1, "ESP32-D0WDQ6 (revision 1)"},
        {1, true, 0, "ESP32-S0WD (revision 0)"},
        {2, false, 1, "ESP32-D2WD (revision 1)"},
        {4, false, 1, "ESP32-U4WDH (revision 1)"},
        {5, false, 3, "ESP32-PICO-V3 (revision 3)"},
        {5, false, 2, "ESP32-PICO-D4 (revision 2)"},
        {6, false, 3, "ESP32-PICO-V3-02 (revision 3)"},
        {3, false, 1, "unknown ESP32 (revision 1)"},
        {9, false, 0, "unknown ESP32 (revision 0)"},
    };
    for (const auto& c : cases) {
        ChipRig rig("esp32");
        setRevision(rig, c.pkg, c.singleCore, c.revision);
        EXPECT_EQ(rig.loader->get_chip_description(), c.text);
    }
}

TEST(LoaderEsp32, FeaturesFromWords3And4And6) {
    // In word 3, bit 1 removes BT, bit 0 means single core, bit 13 enables the frequency entry and
    // bit 12 picks 160MHz over 240MHz. Bit 14 reports the reserved BLK3, while a nonzero value in
    // bits 8 to 12 of word 4 reports the VRef calibration. The low two bits of word 6 choose the
    // coding scheme. The vectors are compared in order, so the sequence of the names counts too.
    struct Case {
        uint32_t w3, w4, w6;
        std::vector<std::string> features;
    } cases[] = {
        {0, 0, 0, {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
        {(1u << 1) | 1u | (1u << 13) | (1u << 12), 0, 1,
         {"WiFi", "Single Core", "160MHz", "Coding Scheme 3/4"}},
        {(1u << 13), 0, 2, {"WiFi", "BT", "Dual Core", "240MHz", "Coding Scheme Repeat (UNSUPPORTED)"}},
        // Bit 12 without bit 13 names no frequency.
        {(1u << 12), 0, 3, {"WiFi", "BT", "Dual Core", "Coding Scheme Invalid"}},
        {(6u << 9) | (1u << 14), 0x1F00, 0,
         {"WiFi", "BT", "Dual Core", "Embedded Flash", "Embedded PSRAM", "VRef calibration in efuse",
          "BLK3 partially reserved", "Coding Scheme None"}},
        {(2u << 9), 0x0100, 0, {"WiFi", "BT", "Dual Core", "Embedded Flash", "VRef calibration in efuse",
                                 "Coding Scheme None"}},
        // Package 8 and up (bit 2) has no embedded flash.
        {(1u << 2) | (2u << 9), 0, 0, {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
    };
    for (const auto& c : cases) {
        ChipRig rig("esp32");
        rig.efuse(3, c.w3);
        rig.efuse(4, c.w4);
        rig.efuse(6, c.w6);
        EXPECT_EQ(rig.loader->get_chip_features(), c.features);
    }
}

TEST(LoaderEsp32, MacFromWords2And1) {
    ChipRig rig("esp32");
    // The upper half of word 2 is filled with ones to show that it does not leak into the MAC. The
    // low half gives the first two bytes and word 1 the other four, high byte first.
    rig.efuse(2, 0xFFFF2462);
    rig.efuse(1, 0xABCDEF01);
    EXPECT_THAT(rig.loader->read_mac(), ElementsAre(0x24, 0x62, 0xAB, 0xCD, 0xEF, 0x01));
}

TEST(LoaderEsp32, CrystalIsNormalisedWithAWarningWhenFarOff) {
    // The estimate is baud times divider over a million, so 10000 * 3997 gives 39.97MHz and
    // becomes 40. An estimate of 33 still falls to 26, but at 7MHz away it warns, whereas 27 does
    // not.
    struct Case {
        uint32_t baud, divider;
        int mhz;
        const char* warning;
    } cases[] = {
        {1000000, 33, 26, "WARNING: Detected crystal freq 33.00MHz is quite different to normalized freq 26MHz. "
                          "Unsupported crystal in use?\n"},
        {1000000, 27, 26, ""},
        {10000, 3997, 40, ""},
        {115200, 347, 40, ""},
        {1000000, 20, 26, "WARNING: Detected crystal freq 20.00MHz is quite different to normalized freq 26MHz. "
                          "Unsupported crystal in use?\n"},
    };
    for (const auto& c : cases) {
        ChipRig rig("esp32");
        rig.chip.regs[0x3FF40014] = c.divider | 0xFFF00000;  // bits above the mask are ignored
        // The baud rate has to be set before the crystal is queried, because the estimate is
        // computed from it.
        rig.loader->_set_port_baudrate(c.baud);
        EXPECT_EQ(rig.loader->get_crystal_freq(), c.mhz);
        EXPECT_EQ(rig.link.sink.out(), c.warning);
    }
}

TEST(LoaderEsp32, VddsdioOverrideWritesTheRegulatorRegister) {
    // The three values share 0x00600000 and differ in the bits above. Mixed-case input such as
    // "1.9v" is accepted and printed in upper case.
    struct Case {
        const char* given;
        uint32_t value;
        const char* printed;
    } cases[] = {{"1.8V", 0x80600000, "1.8V"}, {"1.9v", 0xFE600000, "1.9V"}, {"off", 0x00600000, "OFF"}};
    for (const auto& c : cases) {
        ChipRig rig("esp32");
        rig.loader->override_vddsdio(c.given);
        // ASSERT stops the test here on a wrong count, before regWrites[0] is indexed.
        ASSERT_EQ(rig.chip.regWrites.size(), 1u);
        EXPECT_EQ(rig.chip.regWrites[0].addr, 0x3FF48074u);
        EXPECT_EQ(rig.chip.regWrites[0].value, c.value);
        EXPECT_EQ(rig.chip.regWrites[0].mask, 0xFFFFFFFFu);
        EXPECT_EQ(rig.link.sink.out(), std::string("VDDSDIO regulator set to ") + c.printed + "\n");
    }
    // A new rig makes the final emptiness check speak for the rejected call alone.
    ChipRig rig("esp32");
    try {
        rig.loader->override_vddsdio("3.3V");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "The only accepted VDDSDIO overrides are '1.8V', '1.9V' and 'OFF'");
    }
    EXPECT_TRUE(rig.chip.regWrites.empty());
}

TEST(LoaderEsp32, FlashEncryptionChecks) {
    {
        ChipRig rig("esp32");
        rig.efuse(0, 1u << 16);
        EXPECT_TRUE(rig.loader->is_flash_encryption_key_valid());
        // The single operation is the read of word 0, whose bit 16 already settles the answer.
        EXPECT_EQ(rig.chip.ops.size(), 1u) << "a protected key block needs no further reads";
    }
    {
        ChipRig rig("esp32");
        rig.efuse(21, 0xFFFFFFFF);  // outside the seven words looked at
        EXPECT_FALSE(rig.loader->is_flash_encryption_key_valid());
        // One read of word 0 plus seven reads of key words make eight operations.
        EXPECT_EQ(rig.chip.ops.size(), 8u);
        // Word 20 is the last one examined, so a single bit there turns the answer to true.
        rig.efuse(20, 1);
        EXPECT_TRUE(rig.loader->is_flash_encryption_key_valid());
    }
    {
        ChipRig rig("esp32");
        // The configuration is the top four bits of word 5, here 0xA0000000 >> 28 = 0xA.
        rig.efuse(5, 0xA0000000);
        EXPECT_EQ(rig.loader->get_flash_crypt_config(), 0xAu);
        // Bit 19 of word 0 overrides word 5, which still holds 0xA, and forces 0xF.
        rig.efuse(0, 1u << 19);
        EXPECT_EQ(rig.loader->get_flash_crypt_config(), 0xFu);
        EXPECT_FALSE(rig.loader->get_encrypted_download_disabled());
        rig.efuse(6, 0x80);
        EXPECT_TRUE(rig.loader->get_encrypted_download_disabled());
    }
}

TEST(LoaderEsp32, SlowFlashReadInBlocksOf64) {
    ChipRig rig("esp32");
    // Multiplying by 7 gives a pattern that repeats after 256 bytes, so a smaller shift shows up
    // in the data. The full start address is pinned by the request checks below.
    for (int i = 0; i < 0x2000; ++i) rig.chip.flash.push_back(static_cast<uint8_t>(i * 7));
    std::vector<std::pair<size_t, size_t>> progress;
    Bytes data = rig.loader->read_flash_slow(0x100, 100, [&](size_t done, size_t total) {
        progress.emplace_back(done, total);
    });
    EXPECT_EQ(data, Bytes(rig.chip.flash.begin() + 0x100, rig.chip.flash.begin() + 0x164));
    ASSERT_EQ(rig.chip.requests.size(), 2u);
    // The first eight bytes of a request are its header; the payload is address and length. The
    // 100 bytes split into 64 at 0x100 and 36 at 0x140.
    EXPECT_EQ(Bytes(rig.chip.requests[0].begin() + 8, rig.chip.requests[0].end()),
              packWords({0x100, 64}));
    EXPECT_EQ(Bytes(rig.chip.requests[1].begin() + 8, rig.chip.requests[1].end()),
              packWords({0x140, 36}));
    // No report follows the first 64 bytes: progress comes at multiples of 1024 and at the end.
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{100, 100}}));

    progress.clear();
    rig.loader->read_flash_slow(0, 2048, [&](size_t done, size_t total) { progress.emplace_back(done, total); });
    // The end coincides with a multiple of 1024 here and must still be reported once.
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1024, 2048}, {2048, 2048}}));

    // Dropping the earlier requests lets the next check show that a zero-length read sends
    // nothing.
    rig.chip.requests.clear();
    EXPECT_TRUE(rig.loader->read_flash_slow(0, 0).empty());
    EXPECT_TRUE(rig.chip.requests.empty());

    // Block 1 covers addresses 64 to 127, so the first block arrives whole and the second is one
    // byte short.
    rig.chip.shortFlashBlock = 1;
    try {
        rig.loader->read_flash_slow(0, 128);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Expected 64 byte block, got 63 bytes. Serial errors?");
    }
}

TEST(LoaderEsp32, MemoryRegionsAndRefusals) {
    ChipRig rig("esp32");
    EXPECT_EQ(rig.loader->get_memory_region("IROM"), std::make_pair(0x40000000u, 0x40070000u));
    EXPECT_EQ(rig.loader->get_memory_region("DIRAM_DRAM"), std::make_pair(0x3FFE0000u, 0x3FFFFFFCu));
    // An unknown name yields an empty optional, not an exception.
    EXPECT_EQ(rig.loader->get_memory_region("NOWHERE"), std::nullopt);
    EXPECT_EQ(rig.loader->traits().MEMORY_MAP.size(), 15u);
    try {
        rig.loader->chip_id();
        FAIL();
    } catch (const NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "Function chip_id is not supported for ESP32.");
    }
    // The size comes back unchanged, without rounding up to a sector boundary.
    EXPECT_EQ(rig.loader->get_erase_size(0x1000, 0x1234), 0x1234u);
}

}  // namespace
}  // namespace loader::testing
