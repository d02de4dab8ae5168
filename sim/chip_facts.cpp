// The table of simulated chips (see chip_facts.h).
#include "sim/chip_facts.h"

#include <algorithm>
#include <array>

#include "sim/rom_protocol.h"

namespace sim {

namespace {

using namespace sim::rom;

// Commands each ROM loader has. Stub-only commands (0xD0-0xD3) are in none.
constexpr uint8_t kEsp8266Commands[] = {kFlashBegin, kFlashData, kFlashEnd, kMemBegin, kMemEnd,
                                        kMemData,    kSync,      kWriteReg, kReadReg};
// Unlike the two lists below, this one has no kGetSecurityInfo, so romHasCommand answers false for
// it on an ESP32. kFlashEncryptData is here because the ESP32 takes encrypted data as a command of
// its own.
constexpr uint8_t kEsp32Commands[] = {kFlashBegin,     kFlashData,      kFlashEnd,     kMemBegin,    kMemEnd,
                                      kMemData,        kSync,           kWriteReg,     kReadReg,     kSpiSetParams,
                                      kSpiAttach,      kReadFlashSlow,  kChangeBaudrate, kFlashDeflBegin,
                                      kFlashDeflData,  kFlashDeflEnd,   kSpiFlashMd5,  kFlashEncryptData};
// ESP32-S2, ESP32-C3, ESP32-C6 beta: encryption is asked for in flash begin,
// so no encrypted-data command; security info exists.
constexpr uint8_t kEsp32S2Commands[] = {kFlashBegin,    kFlashData,     kFlashEnd,      kMemBegin,       kMemEnd,
                                        kMemData,       kSync,          kWriteReg,      kReadReg,        kSpiSetParams,
                                        kSpiAttach,     kReadFlashSlow, kChangeBaudrate, kFlashDeflBegin,
                                        kFlashDeflData, kFlashDeflEnd,  kSpiFlashMd5,   kGetSecurityInfo};
// ESP32-S3 betas: security info and the encrypted-data command.
constexpr uint8_t kEsp32S3Commands[] = {kFlashBegin,    kFlashData,     kFlashEnd,       kMemBegin,       kMemEnd,
                                        kMemData,       kSync,          kWriteReg,       kReadReg,        kSpiSetParams,
                                        kSpiAttach,     kReadFlashSlow, kChangeBaudrate, kFlashDeflBegin,
                                        kFlashDeflData, kFlashDeflEnd,  kSpiFlashMd5,    kGetSecurityInfo,
                                        kFlashEncryptData};

// The values fill SpiLayout by position and share one type, so two swapped offsets would still
// compile. All but the first are added to base: usr is at 0x60000200 + 0x1C = 0x6000021C and w0 at
// 0x60000240. The two zeros mean there are no length registers, not that these sit at base.
constexpr SpiLayout kEsp8266Spi{0x60000200, 0x1C, 0x20, 0x24, 0, 0, 0x40};
// The usr offsets equal the ESP8266's, but this controller has separate length registers, at
// 0x3FF42028 and 0x3FF4202C, and w0 moves up to 0x3FF42080.
constexpr SpiLayout kEsp32Spi{0x3FF42000, 0x1C, 0x20, 0x24, 0x28, 0x2C, 0x80};
// From usr to misoDlen each offset is 4 lower than on the ESP32, and w0 is at 0x58, so code for
// one layout would hit the wrong registers on the other.
constexpr SpiLayout kEsp32S2Spi{0x3F402000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};
// Same offsets as the ESP32-S2 at another base. The rows of both ESP32-S3 betas and the ESP32-C6
// beta use this layout too, so a change here reaches four chips.
constexpr SpiLayout kEsp32C3Spi{0x60002000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};

// The two ESP8266 texts differ only in the boot mode pair, (1,7) for download and (3,6) for flash.
// Neither has a "waiting for download" line, so a host can tell them apart by that pair alone.
constexpr std::string_view kEsp8266Download = " ets Jan  8 2013,rst cause:2, boot mode:(1,7)\r\n\r\n";
constexpr std::string_view kEsp8266Firmware = " ets Jan  8 2013,rst cause:2, boot mode:(3,6)\r\n\r\n";
// The adjacent literals join into one text. The boot code tells the modes apart, 0x3 here and 0x13
// from flash, and only the download text ends with the waiting line.
constexpr std::string_view kEsp32Download =
    "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n"
    "waiting for download\r\n";
constexpr std::string_view kEsp32Firmware =
    "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";
constexpr std::string_view kEsp32S2Download =
    "ESP-ROM:esp32s2-rc4-20191025\r\nBuild:Oct 25 2019\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0/1))\r\n"
    "waiting for download\r\n";
constexpr std::string_view kEsp32S2Firmware =
    "ESP-ROM:esp32s2-rc4-20191025\r\nBuild:Oct 25 2019\r\nrst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)\r\n";
// Shared by the beta2 and beta3 rows, so an edit shows on both chips.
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

// clang-format off
const std::array<ChipFacts, 7> kChips{{
    // kind, name, option, magic, alt magic, status length, SPI, eFuse layout, eFuse base, window,
    // encrypt-disable reg/mask, UART CLKDIV, UART clock per crystal, fixed UART MHz, default crystal MHz,
    // five-word begin, erase quirk, ROM commands, boot texts
    {ChipKind::Esp8266, "ESP8266", "esp8266", 0xFFF0C101, std::nullopt, 2, kEsp8266Spi,
     EfuseLayout::Esp8266Otp, 0x3FF00050, 0x10, 0, 0,
     0x60000014, 2, 0, 26, false, true, kEsp8266Commands, kEsp8266Download, kEsp8266Firmware},
    {ChipKind::Esp32, "ESP32", "esp32", 0x00F01D83, std::nullopt, 4, kEsp32Spi,
     EfuseLayout::Esp32, 0x3FF5A000, 0x100, 0x3FF5A018, 0x80,
     0x3FF40014, 1, 0, 40, false, false, kEsp32Commands, kEsp32Download, kEsp32Firmware},
    {ChipKind::Esp32S2, "ESP32-S2", "esp32s2", 0x000007C6, std::nullopt, 4, kEsp32S2Spi,
     EfuseLayout::Esp32S2Family, 0x3F41A000, 0x200, 0x3F41A030, 0x00080000,
     0x3F400014, 0, 40, 40, true, false, kEsp32S2Commands, kEsp32S2Download, kEsp32S2Firmware},
    {ChipKind::Esp32S3Beta2, "ESP32-S3(beta2)", "esp32s3beta2", 0xEB004136, std::nullopt, 4, kEsp32C3Spi,
     EfuseLayout::Esp32S2Family, 0x6001A000, 0x200, 0x6001A030, 0x00100000,
     0x60000014, 0, 40, 40, true, false, kEsp32S3Commands, kEsp32S3Download, kEsp32S3Firmware},
    {ChipKind::Esp32S3Beta3, "ESP32-S3(beta3)", "esp32s3beta3", 0x00000009, std::nullopt, 4, kEsp32C3Spi,
     EfuseLayout::Esp32S2Family, 0x6001A000, 0x200, 0x6001A030, 0x00100000,
     0x60000014, 0, 40, 40, true, false, kEsp32S3Commands, kEsp32S3Download, kEsp32S3Firmware},
    {ChipKind::Esp32C3, "ESP32-C3", "esp32c3", 0x6921506F, 0x1B31506F, 4, kEsp32C3Spi,
     EfuseLayout::Esp32S2Family, 0x60008800, 0x200, 0x60008830, 0x00100000,
     0x60000014, 0, 40, 40, true, false, kEsp32S2Commands, kEsp32C3Download, kEsp32C3Firmware},
    {ChipKind::Esp32C6Beta, "ESP32-C6 BETA", "esp32c6beta", 0x0DA1806F, std::nullopt, 4, kEsp32C3Spi,
     EfuseLayout::Esp32S2Family, 0x60008800, 0x200, 0x60008830, 0x00100000,
     0x60000014, 0, 40, 40, true, false, kEsp32S2Commands, kEsp32C6Download, kEsp32C6Firmware},
}};
// clang-format on

}  // namespace

// Returns a reference into the static table, so callers may keep it for the life of the program.
// Every ChipKind has a row; a new enumerator without one would silently get the fallback below.
const ChipFacts& chipFacts(ChipKind kind) {
    for (const auto& facts : kChips)
        if (facts.kind == kind) return facts;
    // Row 1 is the ESP32, picked by position: inserting or moving rows ahead of it changes the
    // fallback. Only a value outside the listed kinds gets here.
    return kChips[1];
}

// The match is exact and case-sensitive, against the option name and not the display name:
// "esp32c3" is found, while "ESP32-C3" gives null. So does "esp32s3", since only the beta2 and
// beta3 names are in the table.
const ChipFacts* findChipFacts(std::string_view optionName) {
    // The row must be bound by reference, because its address is returned; a copy would be gone
    // once the loop ended.
    for (const auto& facts : kChips)
        if (facts.optionName == optionName) return &facts;
    return nullptr;
}

// A view of the table itself, in row order, with nothing copied.
std::span<const ChipFacts> allChipFacts() { return kChips; }

// Scans the chip's own list, which is under twenty entries and needs no order. kFlashEncryptData,
// for example, is found for the ESP32 and the ESP32-S3 betas but not for the ESP32-S2 or ESP32-C3.
bool romHasCommand(const ChipFacts& facts, uint8_t command) {
    return std::find(facts.romCommands.begin(), facts.romCommands.end(), command) != facts.romCommands.end();
}

}  // namespace sim
