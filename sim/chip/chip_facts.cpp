// The table of simulated chips (see chip_facts.h).
#include "sim/chip/chip_facts.h"

#include <algorithm>
#include <array>

#include "sim/chip/efuse_programming.h"
#include "sim/chip/rom_protocol.h"

namespace sim {

namespace {

using namespace sim::rom;

#include "sim/chip/tables/reset_values.inc"

// What the ESP8266's ROM leaves in SPI0 (the flash controller) when it
// starts: a real ROM loader reads 0x80000044 from the USER register before
// any host command (bit 31 the command phase, bits 2 and 6 the chip-select
// hold and set-up). Its register file gives no reset values.
constexpr RegisterValue kEsp8266RomStart[] = {{0x6000021C, 0x80000044}};

// The ESP32's peripherals (0x3FF40000-0x3FF7FFFF) are also reachable
// through a second bus window at 0x60000000-0x6003FFFF: a real ROM answers
// READ_REG 0x60000078 with UART0's date register, and 0x60000014 with the
// divider 0x3FF40014 holds.
constexpr AddressMirror kEsp32PeripheralMirror{0x60000000, 0x40000, 0x3FF40000};

// Commands each ROM loader has. Stub-only commands (0xD0-0xD3) are in none.
constexpr uint8_t kEsp8266Commands[] = {ESP_FLASH_BEGIN, ESP_FLASH_DATA, ESP_FLASH_END, ESP_MEM_BEGIN, ESP_MEM_END,
                                        ESP_MEM_DATA, ESP_SYNC, ESP_WRITE_REG, ESP_READ_REG};
// The ESP8266's nine commands plus SPI set-up, slow flash reads, baud rate change, compressed
// writes, MD5 and encrypted data. Security info is left out, so romHasCommand() denies it for this
// chip.
constexpr uint8_t kEsp32Commands[] = {ESP_FLASH_BEGIN, ESP_FLASH_DATA, ESP_FLASH_END, ESP_MEM_BEGIN, ESP_MEM_END,
                                      ESP_MEM_DATA, ESP_SYNC, ESP_WRITE_REG, ESP_READ_REG, ESP_SPI_SET_PARAMS,
                                      ESP_SPI_ATTACH, ESP_READ_FLASH_SLOW, ESP_CHANGE_BAUDRATE, ESP_FLASH_DEFL_BEGIN,
                                      ESP_FLASH_DEFL_DATA, ESP_FLASH_DEFL_END, ESP_SPI_FLASH_MD5,
                                      ESP_FLASH_ENCRYPT_DATA};
// ESP32-S2, ESP32-C3, ESP32-C6 beta: encryption is asked for in flash begin,
// so no encrypted-data command; security info exists.
constexpr uint8_t kEsp32S2Commands[] = {ESP_FLASH_BEGIN, ESP_FLASH_DATA, ESP_FLASH_END, ESP_MEM_BEGIN, ESP_MEM_END,
                                        ESP_MEM_DATA, ESP_SYNC, ESP_WRITE_REG, ESP_READ_REG, ESP_SPI_SET_PARAMS,
                                        ESP_SPI_ATTACH, ESP_READ_FLASH_SLOW, ESP_CHANGE_BAUDRATE,
                                        ESP_FLASH_DEFL_BEGIN, ESP_FLASH_DEFL_DATA, ESP_FLASH_DEFL_END,
                                        ESP_SPI_FLASH_MD5, ESP_GET_SECURITY_INFO};
// ESP32-S3 betas: security info and the encrypted-data command.
constexpr uint8_t kEsp32S3Commands[] = {ESP_FLASH_BEGIN, ESP_FLASH_DATA, ESP_FLASH_END, ESP_MEM_BEGIN, ESP_MEM_END,
                                        ESP_MEM_DATA, ESP_SYNC, ESP_WRITE_REG, ESP_READ_REG, ESP_SPI_SET_PARAMS,
                                        ESP_SPI_ATTACH, ESP_READ_FLASH_SLOW, ESP_CHANGE_BAUDRATE,
                                        ESP_FLASH_DEFL_BEGIN, ESP_FLASH_DEFL_DATA, ESP_FLASH_DEFL_END,
                                        ESP_SPI_FLASH_MD5, ESP_GET_SECURITY_INFO, ESP_FLASH_ENCRYPT_DATA};

// The first number is the controller's base address and the others are offsets from it: 0x60000200
// + 0x1C is the USER register that kEsp8266RomStart sets. The two zeros mark registers this chip
// lacks; it keeps its data bit lengths in USER1, where the later chips have separate length
// registers.
constexpr SpiLayout kEsp8266Spi{0x60000200, 0x1C, 0x20, 0x24, 0, 0, 0x40};
constexpr SpiLayout kEsp32Spi{0x3FF42000, 0x1C, 0x20, 0x24, 0x28, 0x2C, 0x80};
// The five control offsets each sit 4 bytes below the ESP32's (0x18 for 0x1C, up to 0x28 for
// 0x2C), and the data buffer starts at 0x58 instead of 0x80. An ESP32 offset used here would
// therefore hit a neighbouring register.
constexpr SpiLayout kEsp32S2Spi{0x3F402000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};
// Same offsets as the ESP32-S2 at another base; the entries of both ESP32-S3 betas and the
// ESP32-C6 beta use it too.
constexpr SpiLayout kEsp32C3Spi{0x60002000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};

// The boot texts are defaults: Chip sends them only when the scenario gives no text of its own. On
// a chip whose UART clock follows the crystal they go out at a scaled rate, so an ESP8266 with its
// 26 MHz crystal sends at 26/40 of the 40 MHz rate.
constexpr std::string_view kEsp8266Download = " ets Jan  8 2013,rst cause:2, boot mode:(1,7)\r\n\r\n";
// The first number of the boot mode tells the two texts apart: 1 is the serial loader, 3 is a
// start from flash.
constexpr std::string_view kEsp8266Firmware = " ets Jan  8 2013,rst cause:2, boot mode:(3,6)\r\n\r\n";
// The boot value holds the strapping pins: 0x3 here and 0x13 in the firmware text differ only in
// bit 4, which is GPIO0, low for download.
constexpr std::string_view kEsp32Download =
    "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n"
    "waiting for download\r\n";
constexpr std::string_view kEsp32Firmware =
    "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";
// From the ESP32 on, the download texts end in "waiting for download"; the ESP8266's has no such
// line, so a host cannot count on it for every chip.
constexpr std::string_view kEsp32S2Download =
    "ESP-ROM:esp32s2-rc4-20191025\r\nBuild:Oct 25 2019\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0/1))\r\n"
    "waiting for download\r\n";
// Differs from the download text in bit 3 of the boot value, 0x8 against 0x0.
constexpr std::string_view kEsp32S2Firmware =
    "ESP-ROM:esp32s2-rc4-20191025\r\nBuild:Oct 25 2019\r\nrst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)\r\n";
// Serves both ESP32-S3 betas, so a change here shows in two chips.
constexpr std::string_view kEsp32S3Download =
    "ESP-ROM:esp32s3-beta\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0))\r\nwaiting for download\r\n";
constexpr std::string_view kEsp32S3Firmware =
    "ESP-ROM:esp32s3-beta\r\nrst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)\r\n";
constexpr std::string_view kEsp32C3Download =
    "ESP-ROM:esp32c3-api1-20210207\r\nBuild:Feb  7 2021\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART1))\r\n"
    "waiting for download\r\n";
constexpr std::string_view kEsp32C3Firmware =
    "ESP-ROM:esp32c3-api1-20210207\r\nBuild:Feb  7 2021\r\nrst:0x1 (POWERON),boot:0xc (SPI_FAST_FLASH_BOOT)\r\n";
constexpr std::string_view kEsp32C6Download =
    "ESP-ROM:esp32c6-beta\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0))\r\nwaiting for download\r\n";
constexpr std::string_view kEsp32C6Firmware =
    "ESP-ROM:esp32c6-beta\r\nrst:0x1 (POWERON),boot:0xc (SPI_FAST_FLASH_BOOT)\r\n";

// eFuse windows and blocks (read registers; offsets from the window).
constexpr uint32_t kEsp8266OtpWindows[] = {0x3FF00050};
// An offset in the window and a count of words: four words from 0x3FF00050 to 0x3FF0005C, which
// fill the 0x10-byte window exactly.
constexpr EfuseBlock kEsp8266OtpBlocks[] = {{0x00, 4}};
// The ESP32's eFuse controller is reached at 0x6001A000 too, through the
// peripheral mirror below.
constexpr uint32_t kEsp32EfuseWindows[] = {0x3FF5A000};
// Block 0 is seven words, 0x00 to 0x18; its last word, at 0x3FF5A018, is the one the ESP32's
// encryptDisableReg names. The next block starts only at 0x38 because the addresses between are
// block 0's write registers, not read registers.
constexpr EfuseBlock kEsp32EfuseBlocks[] = {{0x00, 7}, {0x38, 8}, {0x58, 8}, {0x78, 8}};
// Block 0 (write-disable word and the repeated system fields), block 1 (MAC
// and SPI pads), block 2 (system data), block 3 (user data), blocks 4-9 (keys
// 0-5), block 10 (system data part 2).
constexpr EfuseBlock kEsp32S2FamilyBlocks[] = {{0x2C, 6},  {0x44, 6},  {0x5C, 8},  {0x7C, 8},
                                               {0x9C, 8},  {0xBC, 8},  {0xDC, 8},  {0xFC, 8},
                                               {0x11C, 8}, {0x13C, 8}, {0x15C, 8}};
// This base plus 0x30, the second word of block 0, gives 0x3F41A030, the chip's encryptDisableReg.
// The two must move together; the same sum holds for the ESP32-S3 and ESP32-C3 windows.
constexpr uint32_t kEsp32S2EfuseWindows[] = {0x3F41A000};
// The same address reaches the ESP32's eFuse controller, but there it comes through the peripheral
// mirror and not from a window of its own.
constexpr uint32_t kEsp32S3EfuseWindows[] = {0x6001A000};
// Used by the ESP32-C6 beta's map as well as the ESP32-C3's.
constexpr uint32_t kEsp32C3EfuseWindows[] = {0x60008800};

// The ESP8266's OTP words are not programmed through the window, and the
// ESP32-C6 beta's eFuse controller is not documented: both read-only.
constexpr EfuseMap kEsp8266Otp{kEsp8266OtpWindows, 0x10, kEsp8266OtpBlocks, nullptr};
// One window is enough, because the mirror turns 0x6001A000 into 0x3FF40000 + 0x1A000 = 0x3FF5A000
// before windows are searched. The last member describes how the eFuses are programmed; a null
// there makes the map read-only.
constexpr EfuseMap kEsp32Efuse{kEsp32EfuseWindows, 0x200, kEsp32EfuseBlocks, &kEsp32EfuseProgramming};
// The 0x200-byte window has to reach past the last block, which ends at 0x15C + 8 * 4 = 0x17C. The
// three maps from here on share one block table and differ in their window and programming
// description.
constexpr EfuseMap kEsp32S2Efuse{kEsp32S2EfuseWindows, 0x200, kEsp32S2FamilyBlocks, &kEsp32S2EfuseProgramming};
constexpr EfuseMap kEsp32S3Efuse{kEsp32S3EfuseWindows, 0x200, kEsp32S2FamilyBlocks, &kEsp32S3EfuseProgramming};
constexpr EfuseMap kEsp32C3Efuse{kEsp32C3EfuseWindows, 0x200, kEsp32S2FamilyBlocks, &kEsp32C3EfuseProgramming};
constexpr EfuseMap kEsp32C6Efuse{kEsp32C3EfuseWindows, 0x200, kEsp32S2FamilyBlocks, nullptr};

// UART clock divider fields: the ESP8266 has a plain 20-bit divider; the
// ESP32 and ESP32-S2 a 20-bit integer part and a fraction; the ESP32-S3,
// ESP32-C3 and ESP32-C6 a 12-bit integer part and a fraction.
constexpr ClockDividerLayout kPlainDivider{20, false};
// The fraction matters at high rates: 40 MHz / 115200 is about 347.2, and a plain divider would
// have to drop the 0.2.
constexpr ClockDividerLayout kWideDivider{20, true};
// Twelve bits hold at most 4095, so a 40 MHz clock cannot be divided down to much less than 9,770
// baud.
constexpr ClockDividerLayout kNarrowDivider{12, true};

// One entry per chip, and the order counts: chipFacts() falls back to index 1. Designated
// initializers must follow the order of the members in ChipFacts. Each entry sets exactly one of
// uartClockPerXtal and fixedUartClockMHz to a nonzero value: the ESP8266's UART runs at 2 * 26 =
// 52 MHz from its default crystal, while the ESP32-S2's stays at 40 MHz whatever the crystal. A
// new chip also needs the array size raised; a size too large would leave an empty entry at the
// end that the lookups still visit.
const std::array<ChipFacts, 7> kChips{{
    {.kind = ChipKind::Esp8266, .name = "ESP8266", .optionName = "esp8266", .detectMagic = 0xFFF0C101,
     .altDetectMagic = std::nullopt, .statusLength = 2, .spi = kEsp8266Spi, .efuseLayout = EfuseLayout::Esp8266Otp,
     .efuse = kEsp8266Otp, .encryptDisableReg = 0, .encryptDisableMask = 0, .uartClkdivReg = 0x60000014,
     .clockDivider = kPlainDivider, .uartClockPerXtal = 2, .fixedUartClockMHz = 0, .defaultXtalMHz = 26,
     .fiveWordFlashBegin = false, .romEraseQuirk = true, .writeRegEchoesLastRead = true,
     .revisionInPackageWord = false, .adcCalibrationWord = false, .usbOtg = false, .romCommands = kEsp8266Commands,
     .downloadBootText = kEsp8266Download, .firmwareBootText = kEsp8266Firmware, .resetValues = {},
     .romStartValues = kEsp8266RomStart},
    {.kind = ChipKind::Esp32, .name = "ESP32", .optionName = "esp32", .detectMagic = 0x00F01D83,
     .altDetectMagic = std::nullopt, .statusLength = 4, .spi = kEsp32Spi, .efuseLayout = EfuseLayout::Esp32,
     .efuse = kEsp32Efuse, .encryptDisableReg = 0x3FF5A018, .encryptDisableMask = 0x80, .uartClkdivReg = 0x3FF40014,
     .clockDivider = kWideDivider, .uartClockPerXtal = 1, .fixedUartClockMHz = 0, .defaultXtalMHz = 40,
     .fiveWordFlashBegin = false, .romEraseQuirk = false, .writeRegEchoesLastRead = false,
     .revisionInPackageWord = false, .adcCalibrationWord = false, .usbOtg = false, .romCommands = kEsp32Commands,
     .downloadBootText = kEsp32Download, .firmwareBootText = kEsp32Firmware, .resetValues = kEsp32ResetValues,
     .romStartValues = {}, .peripheralMirror = kEsp32PeripheralMirror},
    {.kind = ChipKind::Esp32S2, .name = "ESP32-S2", .optionName = "esp32s2", .detectMagic = 0x000007C6,
     .altDetectMagic = std::nullopt, .statusLength = 4, .spi = kEsp32S2Spi, .efuseLayout = EfuseLayout::Esp32S2Family,
     .efuse = kEsp32S2Efuse, .encryptDisableReg = 0x3F41A030, .encryptDisableMask = 0x00080000,
     .uartClkdivReg = 0x3F400014, .clockDivider = kWideDivider, .uartClockPerXtal = 0, .fixedUartClockMHz = 40,
     .defaultXtalMHz = 40, .fiveWordFlashBegin = true, .romEraseQuirk = false, .writeRegEchoesLastRead = false,
     .revisionInPackageWord = false, .adcCalibrationWord = true, .usbOtg = true, .romCommands = kEsp32S2Commands,
     .downloadBootText = kEsp32S2Download, .firmwareBootText = kEsp32S2Firmware,
     .resetValues = kEsp32S2ResetValues},
    {.kind = ChipKind::Esp32S3Beta2, .name = "ESP32-S3(beta2)", .optionName = "esp32s3beta2",
     .detectMagic = 0xEB004136, .altDetectMagic = std::nullopt, .statusLength = 4, .spi = kEsp32C3Spi,
     .efuseLayout = EfuseLayout::Esp32S2Family, .efuse = kEsp32S3Efuse, .encryptDisableReg = 0x6001A030,
     .encryptDisableMask = 0x00100000, .uartClkdivReg = 0x60000014, .clockDivider = kNarrowDivider,
     .uartClockPerXtal = 0, .fixedUartClockMHz = 40, .defaultXtalMHz = 40, .fiveWordFlashBegin = true,
     .romEraseQuirk = false, .writeRegEchoesLastRead = false, .revisionInPackageWord = false,
     .adcCalibrationWord = false, .usbOtg = false, .romCommands = kEsp32S3Commands,
     .downloadBootText = kEsp32S3Download, .firmwareBootText = kEsp32S3Firmware},
    {.kind = ChipKind::Esp32S3Beta3, .name = "ESP32-S3(beta3)", .optionName = "esp32s3beta3",
     .detectMagic = 0x00000009, .altDetectMagic = std::nullopt, .statusLength = 4, .spi = kEsp32C3Spi,
     .efuseLayout = EfuseLayout::Esp32S2Family, .efuse = kEsp32S3Efuse, .encryptDisableReg = 0x6001A030,
     .encryptDisableMask = 0x00100000, .uartClkdivReg = 0x60000014, .clockDivider = kNarrowDivider,
     .uartClockPerXtal = 0, .fixedUartClockMHz = 40, .defaultXtalMHz = 40, .fiveWordFlashBegin = true,
     .romEraseQuirk = false, .writeRegEchoesLastRead = false, .revisionInPackageWord = false,
     .adcCalibrationWord = false, .usbOtg = false, .romCommands = kEsp32S3Commands,
     .downloadBootText = kEsp32S3Download, .firmwareBootText = kEsp32S3Firmware},
    {.kind = ChipKind::Esp32C3, .name = "ESP32-C3", .optionName = "esp32c3", .detectMagic = 0x6921506F,
     .altDetectMagic = 0x1B31506F, .statusLength = 4, .spi = kEsp32C3Spi, .efuseLayout = EfuseLayout::Esp32S2Family,
     .efuse = kEsp32C3Efuse, .encryptDisableReg = 0x60008830, .encryptDisableMask = 0x00100000,
     .uartClkdivReg = 0x60000014, .clockDivider = kNarrowDivider, .uartClockPerXtal = 0, .fixedUartClockMHz = 40,
     .defaultXtalMHz = 40, .fiveWordFlashBegin = true, .romEraseQuirk = false, .writeRegEchoesLastRead = false,
     .revisionInPackageWord = true, .adcCalibrationWord = false, .usbOtg = false, .romCommands = kEsp32S2Commands,
     .downloadBootText = kEsp32C3Download, .firmwareBootText = kEsp32C3Firmware,
     .resetValues = kEsp32C3ResetValues},
    {.kind = ChipKind::Esp32C6Beta, .name = "ESP32-C6 BETA", .optionName = "esp32c6beta", .detectMagic = 0x0DA1806F,
     .altDetectMagic = std::nullopt, .statusLength = 4, .spi = kEsp32C3Spi, .efuseLayout = EfuseLayout::Esp32S2Family,
     .efuse = kEsp32C6Efuse, .encryptDisableReg = 0x60008830, .encryptDisableMask = 0x00100000,
     .uartClkdivReg = 0x60000014, .clockDivider = kNarrowDivider, .uartClockPerXtal = 0, .fixedUartClockMHz = 40,
     .defaultXtalMHz = 40, .fiveWordFlashBegin = true, .romEraseQuirk = false, .writeRegEchoesLastRead = false,
     .revisionInPackageWord = true, .adcCalibrationWord = false, .usbOtg = false, .romCommands = kEsp32S2Commands,
     .downloadBootText = kEsp32C6Download, .firmwareBootText = kEsp32C6Firmware},
}};

}  // namespace

// Always returns an entry, so callers need no check. The table lives as long as the program, which
// lets Chip keep the reference as a member.
const ChipFacts& chipFacts(ChipKind kind) {
    for (const auto& facts : kChips)
        if (facts.kind == kind) return facts;
    // The ESP32's entry, for a kind that is not in the table; moving the entries about would
    // change this fallback.
    return kChips[1];
}

// Matches the whole name, case included: "esp32" finds the ESP32 alone, and "esp32s3" finds
// nothing because the betas are "esp32s3beta2" and "esp32s3beta3". Unlike chipFacts() it has no
// fallback, so an unknown name gives null and the caller must test for it.
const ChipFacts* findChipFacts(std::string_view optionName) {
    for (const auto& facts : kChips)
        if (facts.optionName == optionName) return &facts;
    return nullptr;
}

// A view of the table itself, in table order; nothing is copied and it stays valid for the whole
// run.
std::span<const ChipFacts> allChipFacts() { return kChips; }

// Looks only at the ROM's own list, so a stub-only command such as 0xD0 gives false for each chip,
// even while a stub that knows it is running.
bool romHasCommand(const ChipFacts& facts, uint8_t command) {
    return std::find(facts.romCommands.begin(), facts.romCommands.end(), command) != facts.romCommands.end();
}

}  // namespace sim
