// The chips besides the ESP32: ESP8266, ESP32-S2, the ESP32-S3 betas,
// ESP32-C3 and ESP32-C6 beta, and the constants every class carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "chip_rig.h"
#include "loader/stub_loaders.h"

namespace loader::testing {
namespace {

using ::testing::ElementsAre;

// Returns the text of a FatalError or of a type derived from it, such as NotSupportedError. Other
// exceptions pass through and fail the test. If nothing is thrown, the placeholder text makes the
// comparison fail with a readable message.
template <class F>
std::string fatalText(F&& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "(no FatalError)";
}

// ---- ESP8266 -----------------------------------------------------------------

struct Otp {
    // The fields are named after their register offsets and default to zero, so a case lists only
    // the words up to the last one it needs.
    uint32_t w50 = 0, w54 = 0, w58 = 0, w5c = 0;
};

// All four words are written on each call, so nothing from an earlier setOtp on the same rig
// remains.
void setOtp(ChipRig& rig, const Otp& otp) {
    rig.chip.regs[0x3FF00050] = otp.w50;
    rig.chip.regs[0x3FF00054] = otp.w54;
    rig.chip.regs[0x3FF00058] = otp.w58;
    rig.chip.regs[0x3FF0005C] = otp.w5c;
}

TEST(LoaderEsp8266, DescriptionAndFeaturesFromTheOtpBits) {
    // Bit 4 and 5 are in word 0x50; bit 80 is bit 16 of 0x58; bits 121-123 are bits 25-27 of 0x5C.
    struct Case {
        // Each word holds 32 bits, so bit 80 is 64 + 16 in word 0x58 and bit 122 is 96 + 26 in
        // word 0x5C. Setting bit 5 beside bit 4 turns N08 into H08. Combinations without a size in
        // the name give plain "ESP8285", yet the embedded flash is still listed as a feature.
        Otp otp;
        const char* description;
        bool embedded;
    } cases[] = {
        {{}, "ESP8266EX", false},
        {{1u << 4, 0, 0, 0}, "ESP8285N08", true},
        {{(1u << 4) | (1u << 5), 0, 0, 0}, "ESP8285H08", true},
        {{1u << 4, 0, 0, 1u << 26}, "ESP8285N16", true},
        {{0, 0, 1u << 16, 1u << 25}, "ESP8285N16", true},
        {{1u << 5, 0, 1u << 16, (1u << 25) | (1u << 26)}, "ESP8285", true},
        {{1u << 4, 0, 0, 1u << 27}, "ESP8285", true},
    };
    for (const auto& c : cases) {
        ChipRig rig("esp8266");
        setOtp(rig, c.otp);
        EXPECT_EQ(rig.loader->get_chip_description(), c.description);
        std::vector<std::string> features = {"WiFi"};
        if (c.embedded) features.emplace_back("Embedded Flash");
        EXPECT_EQ(rig.loader->get_chip_features(), features);
    }
}

TEST(LoaderEsp8266, ChipIdAndMacWithVendorPrefixes) {
    ChipRig rig("esp8266");
    // The ID is the low 24 bits of word 0x54 followed by the top byte of word 0x50: 0x123456 and
    // 0xAB give 0x123456AB.
    setOtp(rig, {0xAB000000, 0x00123456, 0, 0});
    EXPECT_EQ(rig.loader->chip_id(), 0x123456ABu);
    // The last three MAC bytes are 34 56 from word 0x54 and AB from the top of word 0x50. Bits
    // 16-23 of word 0x54 choose the vendor prefix: 0 gives 18 FE 34 and 1 gives AC D0 74.
    setOtp(rig, {0xAB000000, 0x00003456, 0, 0});
    EXPECT_THAT(rig.loader->read_mac(), ElementsAre(0x18, 0xFE, 0x34, 0x34, 0x56, 0xAB));
    setOtp(rig, {0xAB000000, 0x00013456, 0, 0});
    EXPECT_THAT(rig.loader->read_mac(), ElementsAre(0xAC, 0xD0, 0x74, 0x34, 0x56, 0xAB));
    // A nonzero word 0x5C supplies the prefix itself and takes precedence. The selector 2 has no
    // prefix of its own, as the next case shows, where the same selector with an empty word is an
    // error.
    setOtp(rig, {0xAB000000, 0x00023456, 0, 0x00A1B2C3});
    EXPECT_THAT(rig.loader->read_mac(), ElementsAre(0xA1, 0xB2, 0xC3, 0x34, 0x56, 0xAB));
    setOtp(rig, {0xAB000000, 0x00023456, 0, 0});
    EXPECT_EQ(fatalText([&] { rig.loader->read_mac(); }), "Unknown OUI");
}

TEST(LoaderEsp8266, EraseSizeWorkaround) {
    struct Case {
        // The sizes fit a rule in sectors of 0x1000 and blocks of 16. The head is the number of
        // sectors up to the next block boundary, at most the number wanted. Below twice the head,
        // half the count is returned, rounded up; otherwise the count less the head. Thus 16
        // sectors from 0 give 8, 256 give 240, 2 from sector 15 give 1, and 3 from sector 8 give
        // 2.
        uint32_t offset, size, erase;
    } cases[] = {
        {0, 0x1000, 0x1000},   {0, 0x10000, 0x8000},    {0, 0x100000, 0xF0000},
        {0xF000, 0x2000, 0x1000}, {0x8000, 0x3000, 0x2000}, {0x1000, 0, 0},
    };
    ChipRig rig("esp8266");
    for (const auto& c : cases) {
        EXPECT_EQ(rig.loader->get_erase_size(c.offset, c.size), c.erase) << std::hex << c.offset << " " << c.size;
    }
    // The stub loader needs no correction, so the size comes back unchanged where the ROM loader
    // would return 0x8000.
    EXPECT_EQ(rig.loader->make_stub_loader()->get_erase_size(0, 0x10000), 0x10000u);
}

TEST(LoaderEsp8266, RefusesWhatItLacks) {
    ChipRig rig("esp8266");
    EXPECT_EQ(fatalText([&] { rig.loader->override_vddsdio("1.8V"); }),
              "Overriding VDDSDIO setting only applies to ESP32");
    // The text above has already matched as a FatalError; this line pins the narrower type, which
    // callers can catch on its own.
    EXPECT_THROW(rig.loader->override_vddsdio("1.8V"), NotImplementedInROMError);
    EXPECT_EQ(fatalText([&] { rig.loader->read_flash_slow(0, 64); }),
              "ESP8266 ROM does not support function read_flash_slow.");
    EXPECT_THROW(rig.loader->read_efuse(0), NotSupportedError);
    EXPECT_THROW(rig.loader->is_flash_encryption_key_valid(), NotSupportedError);
    // The refusals come before any traffic: not one request has reached the chip.
    EXPECT_TRUE(rig.chip.ops.empty());
}

TEST(LoaderEsp8266, CrystalMeasuredWithDividerTwo) {
    ChipRig rig("esp8266");
    // The register holds the UART clock divider. Divider times baud rate, over one million and
    // over the ESP8266's extra factor of 2, gives the crystal: 80 * 1000000 / 1000000 / 2 = 40
    // MHz.
    rig.chip.regs[0x60000014] = 80;
    // The estimate uses the port's current rate, so the rate must be set before
    // get_crystal_freq(); another rate with the same divider would give another result.
    rig.loader->_set_port_baudrate(1000000);
    EXPECT_EQ(rig.loader->get_crystal_freq(), 40);
    EXPECT_EQ(rig.link.sink.out(), "");
}

// ---- ESP32-S2 ---------------------------------------------------------------------

class LoaderEsp32S2 : public ::testing::Test {};

TEST_F(LoaderEsp32S2, DescriptionAndFeaturesByPackage) {
    struct Case {
        uint32_t pkg;
        uint32_t blk2word4;
        bool secure;
        const char* description;
        std::vector<std::string> features;
    } cases[] = {
        {0, 0, false, "ESP32-S2", {"WiFi"}},
        {1, 0x10, false, "ESP32-S2FH16",
         {"WiFi", "Embedded 2MB Flash", "105C temp rating", "ADC and temperature sensor calibration in BLK2 of efuse"}},
        {2, 0x20, true, "ESP32-S2FH32",
         {"WiFi", "Secure Download Mode Enabled", "Embedded 4MB Flash", "105C temp rating"}},
        {5, 0, false, "unknown ESP32-S2", {"WiFi"}},
    };
    for (const auto& c : cases) {
        ChipRig rig("esp32s2");
        // The package number sits from bit 21 of this word. In the word below, 0x10 adds the
        // calibration feature and 0x20 does not, and an unknown package such as 5 adds no flash or
        // temperature entry.
        rig.chip.regs[0x3F41A050] = c.pkg << 21;
        rig.chip.regs[0x3F41A06C] = c.blk2word4;
        // The flag is set by hand because no connect() runs here. The fake chip's own
        // secureDownload stays off, so the eFuse reads are still answered.
        rig.loader->secure_download_mode = c.secure;
        EXPECT_EQ(rig.loader->get_chip_description(), c.description);
        EXPECT_EQ(rig.loader->get_chip_features(), c.features);
    }
}

TEST_F(LoaderEsp32S2, MacCrystalAndRefusals) {
    ChipRig rig("esp32s2");
    rig.chip.regs[0x3F41A044] = 0x11223344;
    // The MAC starts with the low half of this word, 7C DF, followed by the four bytes of the word
    // before it. The upper half is filled with ones to show that it is ignored.
    rig.chip.regs[0x3F41A048] = 0xFFFF7CDF;
    EXPECT_THAT(rig.loader->read_mac(), ElementsAre(0x7C, 0xDF, 0x11, 0x22, 0x33, 0x44));
    size_t opsBefore = rig.chip.ops.size();
    EXPECT_EQ(rig.loader->get_crystal_freq(), 40);
    EXPECT_EQ(rig.chip.ops.size(), opsBefore) << "no register is read for a fixed crystal";
    EXPECT_EQ(rig.loader->get_flash_crypt_config(), std::nullopt);
    EXPECT_EQ(fatalText([&] { rig.loader->override_vddsdio("1.8V"); }),
              "VDD_SDIO overrides are not supported for ESP32-S2");
    EXPECT_EQ(fatalText([&] { rig.loader->chip_id(); }), "Function chip_id is not supported for ESP32-S2.");
}

TEST_F(LoaderEsp32S2, KeyPurposesDecideWhetherAKeyIsThere) {
    struct Case {
        // Each key block has a four-bit purpose. Register 0x34 holds key 0 from bit 24 and key 1
        // from bit 28; register 0x38 holds keys 2 to 5 from bit 0 upwards. The last case therefore
        // puts the two halves of a 256-bit key in keys 1 and 3, which need not be neighbours.
        uint32_t reg34, reg38;
        bool valid;
    } cases[] = {
        {0, 0, false},
        {4u << 24, 0, true},                 // XTS-AES-128 in key 0
        {0, 4u << 12, true},                 // ... in key 5
        {2u << 28, 0, false},                // one half of a 256-bit key
        {2u << 28, 3u << 4, true},           // both halves
    };
    for (const auto& c : cases) {
        ChipRig rig("esp32s2");
        rig.chip.regs[0x3F41A034] = c.reg34;
        rig.chip.regs[0x3F41A038] = c.reg38;
        EXPECT_EQ(rig.loader->is_flash_encryption_key_valid(), c.valid);
    }
    ChipRig rig("esp32s2");
    // Read in four-bit steps from the right, this gives key 2 = 7, key 3 = 8, key 4 = 9 and key 5
    // = 0xA.
    rig.chip.regs[0x3F41A038] = 0x0000A987;
    EXPECT_EQ(rig.loader->get_key_block_purpose(2), 7u);
    EXPECT_EQ(rig.loader->get_key_block_purpose(5), 0xAu);
    EXPECT_EQ(fatalText([&] { rig.loader->get_key_block_purpose(6); }), "Valid key block numbers must be in range 0-5");
    rig.chip.regs[0x3F41A030] = 0x00080000;
    EXPECT_TRUE(rig.loader->get_encrypted_download_disabled());
}

TEST_F(LoaderEsp32S2, UsbAnswerIsAskedOnceAndShrinksTheBlocks) {
    ChipRig rig("esp32s2");
    // The upper bits are filled with other data to show that they do not affect the answer; the 2
    // at the bottom is what marks USB.
    rig.chip.regs[ESP32S2ROM::UARTDEV_BUF_NO] = 0xABCD0002;
    rig.loader->_post_connect();
    EXPECT_EQ(rig.loader->ESP_RAM_BLOCK, 0x800u);
    EXPECT_EQ(rig.loader->FLASH_WRITE_SIZE, 0x400u);
    // The request count is taken here so that the check below can show that the second answer came
    // without another register read.
    size_t reads = rig.chip.ops.size();
    rig.chip.regs[ESP32S2ROM::UARTDEV_BUF_NO] = 0;  // remembered for the process
    EXPECT_TRUE(rig.loader->uses_usb());
    EXPECT_EQ(rig.chip.ops.size(), reads);

    auto stub = rig.loader->make_stub_loader();
    EXPECT_TRUE(stub->IS_STUB());
    EXPECT_EQ(stub->ESP_RAM_BLOCK, 0x800u);
    // For USB the stub loader takes 0x800 for both block sizes, while the ROM loader writes flash
    // in blocks of 0x400.
    EXPECT_EQ(stub->FLASH_WRITE_SIZE, 0x800u);

    rig.loader->secure_download_mode = true;
    // Secure download mode takes precedence over the USB answer already saved by the calls above.
    EXPECT_FALSE(rig.loader->uses_usb());
}

TEST_F(LoaderEsp32S2, HardResetOverUartPulsesRtsWithoutWaiting) {
    ChipRig rig("esp32s2");
    rig.chip.regs[ESP32S2ROM::UARTDEV_BUF_NO] = 0;
    rig.loader->hard_reset();
    std::string lines;
    for (const auto& e : rig.link.port->lineEvents) lines += std::string(1, e.line) + (e.active ? "1" : "0");
    // One pulse on RTS, with DTR repeated after each change, and no sleep in between. The waits
    // belong to the USB case in the next test.
    EXPECT_EQ(lines, "R1D0R0D0");
    EXPECT_TRUE(rig.link.clock->sleeps.empty());
    EXPECT_EQ(rig.link.sink.out(), "");
}

TEST_F(LoaderEsp32S2, HardResetOverUsbChecksTheStrappingFirst) {
    {
        ChipRig rig("esp32s2");
        rig.chip.regs[ESP32S2ROM::UARTDEV_BUF_NO] = 2;
        rig.chip.regs[ESP32S2ROM::GPIO_STRAP_REG] = 0x8;  // SPI boot strap: can leave download mode
        double t0 = rig.link.clock->now();
        rig.loader->hard_reset();
        ASSERT_EQ(rig.link.port->lineEvents.size(), 4u);
        // The events are R1, D0, R0, D0, so index 2 is the release of RTS.
        EXPECT_NEAR(rig.link.port->lineEvents[2].time - t0, 0.2, 1e-9);  // RTS released after 0.2 s
        EXPECT_NEAR(rig.link.clock->now() - t0, 0.4, 1e-9);             // and 0.2 s more
    }
    {
        ChipRig rig("esp32s2");
        rig.chip.regs[ESP32S2ROM::UARTDEV_BUF_NO] = 2;
        try {
            rig.loader->hard_reset();
            FAIL();
        } catch (const support::ExitRequest& request) {
            EXPECT_EQ(request.status(), 1);
        }
        EXPECT_EQ(rig.link.sink.out(),
                  "ERROR: ESP32-S2 chip was placed into download mode using GPIO0.\n"
                  "romlink can not exit the download mode over USB. To run the app, reset the chip manually.\n"
                  "To suppress this error, set --after option to 'no_reset'.\n");
        EXPECT_TRUE(rig.link.port->lineEvents.empty());

    }
    {
        // Rigs without strapping pins ask for no check (ROMLINK_TESTING).
        ChipRig rig("esp32s2");
        rig.chip.regs[ESP32S2ROM::UARTDEV_BUF_NO] = 2;
        // rig.loader already has a context without the variable, so a second loader is made from a
        // changed one. It works on the same port, and its output goes to the same sink.
        LinkContext testRig = rig.link.context();
        testRig.env.set(kTestingVariable, "1");
        auto loader = rig.chipClass.create(testRig, rig.link.port, rig.link.options());
        loader->hard_reset();
        EXPECT_EQ(rig.link.sink.out(), "ROMLINK_TESTING is set, ignoring strapping mode check\n");
        EXPECT_EQ(rig.link.port->lineEvents.size(), 4u);
    }
}

// ---- ESP32-S3 betas, ESP32-C3, ESP32-C6 beta ------------------------------------------

TEST(LoaderNewerChips, DescriptionsFeaturesAndCrystal) {
    struct Case {
        const char* chip;
        // From bit 18 the word holds the chip revision and from bit 21 the package. So 3 << 18 is
        // revision 3 of a known package, while 1 << 21 is revision 0 of an unknown one.
        uint32_t blk1word3;
        const char* description;
        std::vector<std::string> features;
    } cases[] = {
        {"esp32s3beta2", 0, "ESP32-S3(beta2)", {"WiFi", "BLE"}},
        {"esp32s3beta3", 0, "ESP32-S3(beta3)", {"WiFi", "BLE"}},
        {"esp32c3", 3u << 18, "ESP32-C3 (revision 3)", {"Wi-Fi"}},
        {"esp32c3", (1u << 21) | (2u << 18), "unknown ESP32-C3 (revision 2)", {"Wi-Fi"}},
        {"esp32c6beta", 1u << 18, "ESP32-C6 (revision 1)", {"Wi-Fi"}},
        {"esp32c6beta", 1u << 21, "unknown ESP32-C6 (revision 0)", {"Wi-Fi"}},
    };
    for (const auto& c : cases) {
        ChipRig rig(c.chip);
        rig.chip.regs[0x60008850] = c.blk1word3;
        EXPECT_EQ(rig.loader->get_chip_description(), c.description);
        EXPECT_EQ(rig.loader->get_chip_features(), c.features);
        EXPECT_EQ(rig.loader->get_crystal_freq(), 40);
    }
}

TEST(LoaderNewerChips, VddsdioRefusalsAndMac) {
    struct Case {
        const char* chip;
        // The ESP32-C6 beta shares the ESP32-C3's refusal text and MAC register, so the name
        // ESP32-C3 in its row is what the class really returns.
        const char* refusal;
        uint32_t macReg;
    } cases[] = {
        {"esp32s3beta2", "VDD_SDIO overrides are not supported for ESP32-S3", 0x6001A044},
        {"esp32s3beta3", "VDD_SDIO overrides are not supported for ESP32-S3", 0x6001A044},
        {"esp32c3", "VDD_SDIO overrides are not supported for ESP32-C3", 0x60008844},
        {"esp32c6beta", "VDD_SDIO overrides are not supported for ESP32-C3", 0x60008844},
    };
    for (const auto& c : cases) {
        ChipRig rig(c.chip);
        EXPECT_EQ(fatalText([&] { rig.loader->override_vddsdio("1.8V"); }), c.refusal);
        rig.chip.regs[c.macReg] = 0x01020304;
        // As on the ESP32-S2, the second word supplies the first two MAC bytes, here A0 B0, and
        // the first word the remaining four.
        rig.chip.regs[c.macReg + 4] = 0x0000A0B0;
        EXPECT_THAT(rig.loader->read_mac(), ElementsAre(0xA0, 0xB0, 0x01, 0x02, 0x03, 0x04));
        EXPECT_EQ(rig.loader->get_flash_crypt_config(), std::nullopt);
    }
}

TEST(LoaderNewerChips, Esp32C3TakesOnlyXtsAes128Keys) {
    ChipRig rig("esp32c3");
    // This puts purpose 2 in key 1, and the next line puts purpose 3 in key 2. On the ESP32-S2
    // such a pair counts as a 256-bit key; here it does not.
    rig.chip.regs[0x60008834] = 2u << 28;
    rig.chip.regs[0x60008838] = 3u;
    EXPECT_FALSE(rig.loader->is_flash_encryption_key_valid());
    // Purpose 4 in key 4 is an XTS-AES-128 key and is enough by itself, even though key 1 still
    // holds the unusable half.
    rig.chip.regs[0x60008838] = 4u << 8;
    EXPECT_TRUE(rig.loader->is_flash_encryption_key_valid());
}

// ---- constants ---------------------------------------------------------------------

TEST(LoaderChipIndex, ClassConstants) {
    struct Case {
        const char* chip;
        const char* name;
        // No value and 0 mean different things: the ESP8266 has no image chip ID, while 0 is the
        // ID of the ESP32.
        std::optional<uint32_t> imageId;
        size_t status;
        uint32_t bootloader;
        const char* stubClass;
    } cases[] = {
        {"esp8266", "ESP8266", std::nullopt, 2, 0x0, "ESP8266StubLoader"},
        {"esp32", "ESP32", 0, 4, 0x1000, "ESP32StubLoader"},
        {"esp32s2", "ESP32-S2", 2, 4, 0x1000, "ESP32S2StubLoader"},
        {"esp32s3beta2", "ESP32-S3(beta2)", 4, 4, 0x1000, "ESP32S3BETA2StubLoader"},
        {"esp32s3beta3", "ESP32-S3(beta3)", 6, 4, 0x1000, "ESP32S3BETA3StubLoader"},
        {"esp32c3", "ESP32-C3", 5, 4, 0x0, "ESP32C3StubLoader"},
        {"esp32c6beta", "ESP32-C6 BETA", 7, 4, 0x0, "ESP32C3StubLoader"},
    };
    for (const auto& c : cases) {
        const ChipTraits& t = _chip_to_rom_loader(c.chip).traits();
        EXPECT_EQ(t.CHIP_NAME, c.name);
        EXPECT_EQ(t.IMAGE_CHIP_ID, c.imageId) << c.chip;
        EXPECT_EQ(t.STATUS_BYTES_LENGTH, c.status) << c.chip;
        EXPECT_EQ(t.BOOTLOADER_FLASH_OFFSET, c.bootloader) << c.chip;
        EXPECT_EQ(t.STUB_CLASS, c.stubClass);
        EXPECT_FALSE(t.IS_STUB);
    }
    // Only the two beta names exist for the ESP32-S3, and the plain name is refused instead of
    // being mapped to one of them.
    EXPECT_THROW(_chip_to_rom_loader("esp32s3"), FatalError);
}

TEST(LoaderChipIndex, StubLoadersShareThePortAndChangeTheLoaderConstants) {
    ChipRig rig("esp32c6beta");
    rig.loader->secure_download_mode = true;
    auto stub = rig.loader->make_stub_loader();
    EXPECT_NE(dynamic_cast<ESP32C3StubLoader*>(stub.get()), nullptr);
    // The ESP32-C6 beta runs the ESP32-C3 stub, so the reported name changes when the stub loader
    // takes over.
    EXPECT_EQ(stub->CHIP_NAME(), "ESP32-C3");
    EXPECT_TRUE(stub->IS_STUB());
    // Stub answers end with two status bytes where this chip's ROM sends four, so the new object
    // needs its own traits to split an answer correctly.
    EXPECT_EQ(stub->traits().STATUS_BYTES_LENGTH, 2u);
    EXPECT_EQ(stub->FLASH_WRITE_SIZE, 0x4000u);
    EXPECT_EQ(stub->port(), rig.loader->port());
    // The secure mode flag is carried over from the ROM loader, but sync_stub_detected is not set
    // by the takeover.
    EXPECT_TRUE(stub->secure_download_mode);
    EXPECT_FALSE(stub->sync_stub_detected);
}

TEST(LoaderChipIndex, FlashSizeNamesPerChip) {
    EXPECT_EQ(ESPLoader::parse_flash_size_arg(esp32Traits(), "4MB"), 0x20);
    EXPECT_EQ(ESPLoader::parse_flash_size_arg(esp8266Traits(), "2MB-c1"), 0x50);
    // The same size name has different codes per chip, 0x90 here and 0x40 on the ESP32-C3, so the
    // traits must be those of the target chip.
    EXPECT_EQ(ESPLoader::parse_flash_size_arg(esp8266Traits(), "16MB"), 0x90);
    EXPECT_EQ(ESPLoader::parse_flash_size_arg(esp32c3Traits(), "16MB"), 0x40);
    EXPECT_EQ(fatalText([] { ESPLoader::parse_flash_size_arg(esp32s2Traits(), "2MB-c1"); }),
              "Flash size '2MB-c1' is not supported by this chip type. Supported sizes: 1MB, 2MB, 4MB, 8MB, 16MB");
    // The argument is the capacity byte of the flash ID, a power of two in bytes: 0x16 is 2^22, or
    // 4 MB, and 0x1A is 2^26, or 64 MB. The value 0x11 has no name and gives no result.
    EXPECT_EQ(detectedFlashSize(0x16), std::optional<std::string>("4MB"));
    EXPECT_EQ(detectedFlashSize(0x1A), std::optional<std::string>("64MB"));
    EXPECT_EQ(detectedFlashSize(0x11), std::nullopt);
}

TEST(LoaderChipIndex, MemoryMapsOfTheOtherChips) {
    EXPECT_EQ(ChipRig("esp8266").loader->get_memory_region("IROM"), std::make_pair(0x40201010u, 0x402E1010u));
    // A region is a pair of start and end address; here 0x40000000 - 0x3FFB0000 gives 0x50000
    // bytes. The temporary rig lives until the end of the statement, long enough for the
    // comparison.
    EXPECT_EQ(ChipRig("esp32s2").loader->get_memory_region("DRAM"), std::make_pair(0x3FFB0000u, 0x40000000u));
    EXPECT_EQ(ChipRig("esp32s3beta3").loader->get_memory_region("IRAM"), std::make_pair(0x40370000u, 0x403E0000u));
    EXPECT_EQ(ChipRig("esp32c6beta").loader->get_memory_region("RTC_DRAM"), std::make_pair(0x50000000u, 0x50002000u));
}

}  // namespace
}  // namespace loader::testing
