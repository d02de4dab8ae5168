// The eFuse controllers' programming facts (see efuse_programming.h).
//
// Register offsets, reset values and op codes are those of the register files
// (chipdata/svd: EFUSE.CONF, EFUSE.CMD, BLKn_WDATA*, PGM_DATA*,
// PGM_CHECK_VALUE*, DEC_STATUS). Which WR_DIS and RD_DIS bit guards what the
// register files do not say, except that RD_DIS covers blocks 4-10 on the
// newer chips; the guard rows below are the same bits romwick's eFuse tables
// give (efuse/tables/*.fields, where each bit no document states is marked
// as a guess), folded into masks, one row per guarding bit and block-0 word.
// One rests on what a real ESP32 showed: ADC_VREF write-protected while
// CLK8M_FREQ stayed writable, so the two have different guarding bits.
#include "sim/chip/efuse_programming.h"

namespace sim {

namespace {

constexpr uint32_t kProgramOp = 0x5A5A;
constexpr uint32_t kReadOp = 0x5AA5;
constexpr uint32_t kReadCmd = 1u << 0;
constexpr uint32_t kProgramCmd = 1u << 1;

// ---- ESP32 ------------------------------------------------------------------

constexpr uint32_t kEsp32WriteData[] = {0x1C, 0x98, 0xB8, 0xD8};  // BLK0_WDATA0, BLK1-3_WDATA0
// BLOCK1-3 (flash encryption key, secure boot key, block 3): WR_DIS 7-9, RD_DIS 0-2.
constexpr int8_t kEsp32BlockWriteDisable[] = {-1, 7, 8, 9};
constexpr int8_t kEsp32BlockReadDisable[] = {-1, 0, 1, 2};
constexpr EfuseGuard kEsp32WriteGuards[] = {
    {0, 0, 0x000F0000},   // RD_DIS
    {0, 4, 0x00001F00},   // ADC_VREF
    {1, 0, 0x0000FFFF},   // WR_DIS
    {2, 0, 0x0FF00000},   // FLASH_CRYPT_CNT, UART_DOWNLOAD_DIS
    {3, 1, 0xFFFFFFFF},   // MAC
    {3, 2, 0x00FFFFFF},   // MAC, MAC_CRC
    {3, 3, 0x0000BFFF},   // core, Bluetooth, cache, package, rated frequency, SPI_PAD_CONFIG_HD, CHIP_VER_REV1
    {3, 5, 0x03D00000},   // CHIP_VER_REV2, VOL_LEVEL_HP_INV, WAFER_VERSION_MINOR
    {4, 4, 0x000000FF},   // CLK8M_FREQ
    {5, 4, 0x0001C000},   // XPD_SDIO_REG, XPD_SDIO_TIEH, XPD_SDIO_FORCE
    {6, 5, 0x000FFFFF},   // SPI_PAD_CONFIG_CLK, _Q, _D, _CS0
    {10, 3, 0x00004000},  // BLK3_PART_RESERVE
    {10, 5, 0xF0000000},  // FLASH_CRYPT_CONFIG
    {10, 6, 0x00000403},  // CODING_SCHEME, KEY_STATUS
    {12, 6, 0x00000010},  // ABS_DONE_0
    {13, 6, 0x00000020},  // ABS_DONE_1
    {14, 6, 0x00000040},  // JTAG_DISABLE
    {15, 6, 0x00000384},  // CONSOLE_DEBUG_DISABLE, DISABLE_DL_ENCRYPT, _DECRYPT, _CACHE
};
// RD_DIS bit 3 hides the same block-0 fields that WR_DIS bit 10 guards.
constexpr EfuseGuard kEsp32ReadGuards[] = {
    {3, 3, 0x00004000},
    {3, 5, 0xF0000000},
    {3, 6, 0x00000403},
};

// ---- ESP32-S2, ESP32-S3, ESP32-C3 -------------------------------------------

// BLOCK1-10: WR_DIS 20-29; the key blocks and BLOCK10 (blocks 4-10): RD_DIS 0-6.
constexpr int8_t kNewerBlockWriteDisable[] = {-1, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
constexpr int8_t kNewerBlockReadDisable[] = {-1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6};

// Block-0 words: 0 WR_DIS, 1-5 the repeated system fields (RD_REPEAT_DATA0-4).
constexpr EfuseGuard kEsp32S2WriteGuards[] = {
    {0, 1, 0x0000007F},   // RD_DIS
    {1, 1, 0x00000080},   // DIS_RTC_RAM_BOOT
    {2, 1, 0x000EFF00},   // cache, download, USB, CAN, boot remap and JTAG disables
    {3, 1, 0xE0000000},   // VDD_SPI_MODECURLIM, VDD_SPI_DREFH
    {3, 2, 0x0003FFFF},   // the other VDD_SPI fields, WDT_DELAY_SEL
    {4, 2, 0x001C0000},   // SPI_BOOT_CRYPT_CNT
    {5, 2, 0x00200000},   // SECURE_BOOT_KEY_REVOKE0
    {6, 2, 0x00400000},   // SECURE_BOOT_KEY_REVOKE1
    {7, 2, 0x00800000},   // SECURE_BOOT_KEY_REVOKE2
    {8, 2, 0x0F000000},   // KEY_PURPOSE_0
    {9, 2, 0xF0000000},   // KEY_PURPOSE_1
    {10, 3, 0x0000000F},  // KEY_PURPOSE_2
    {11, 3, 0x000000F0},  // KEY_PURPOSE_3
    {12, 3, 0x00000F00},  // KEY_PURPOSE_4
    {13, 3, 0x0000F000},  // KEY_PURPOSE_5
    {14, 3, 0x000F0000},  // KEY_PURPOSE_6
    {15, 3, 0x00100000},  // SECURE_BOOT_EN
    {16, 3, 0x00200000},  // SECURE_BOOT_AGGRESSIVE_REVOKE
    {18, 3, 0xF0000000},  // FLASH_TPUW
    {18, 4, 0x07FFFFF7},  // download mode, boot, print, flash type, SECURE_VERSION
    {30, 1, 0x07F00000},  // USB pad and PHY fields
};

constexpr EfuseGuard kEsp32S3WriteGuards[] = {
    {0, 1, 0x0000007F},   // RD_DIS
    {1, 1, 0x00000080},   // DIS_RTC_RAM_BOOT
    {2, 1, 0x0018FF00},   // cache, download, USB, CAN, APP CPU, pad JTAG and manual-encrypt disables
    {2, 3, 0x03C00000},   // DIS_USB_JTAG, DIS_USB_DEVICE, STRAP_JTAG_SEL, USB_PHY_SEL
    {3, 1, 0xE0000000},   // VDD_SPI_MODECURLIM, VDD_SPI_DREFH
    {3, 2, 0x0003FFFF},   // the other VDD_SPI fields, WDT_DELAY_SEL
    {4, 2, 0x001C0000},   // SPI_BOOT_CRYPT_CNT
    {5, 2, 0x00200000},   // SECURE_BOOT_KEY_REVOKE0
    {6, 2, 0x00400000},   // SECURE_BOOT_KEY_REVOKE1
    {7, 2, 0x00800000},   // SECURE_BOOT_KEY_REVOKE2
    {8, 2, 0x0F000000},   // KEY_PURPOSE_0
    {9, 2, 0xF0000000},   // KEY_PURPOSE_1
    {10, 3, 0x0000000F},  // KEY_PURPOSE_2
    {11, 3, 0x000000F0},  // KEY_PURPOSE_3
    {12, 3, 0x00000F00},  // KEY_PURPOSE_4
    {13, 3, 0x0000F000},  // KEY_PURPOSE_5
    {15, 3, 0x00100000},  // SECURE_BOOT_EN
    {16, 3, 0x00200000},  // SECURE_BOOT_AGGRESSIVE_REVOKE
    {17, 3, 0x0C000000},  // POWER_GLITCH_DSENSE
    {17, 4, 0x40000000},  // POWERGLITCH_EN
    {18, 3, 0xF0000000},  // FLASH_TPUW
    {18, 4, 0x3FFFFFFF},  // download mode, boot, print, flash type and ECC, SECURE_VERSION
    {30, 1, 0x1FE00000},  // USB pad fields, BTLC_GPIO_ENABLE
    {31, 1, 0x00070000},  // SOFT_DIS_JTAG
};

constexpr EfuseGuard kEsp32C3WriteGuards[] = {
    {0, 1, 0x0000007F},   // RD_DIS
    {1, 1, 0x00000080},   // DIS_RTC_RAM_BOOT
    {2, 1, 0x0018DF00},   // cache, USB, download, CAN, JTAG selection and manual-encrypt disables
    {3, 2, 0x00030000},   // WDT_DELAY_SEL
    {4, 2, 0x001C0000},   // SPI_BOOT_CRYPT_CNT
    {5, 2, 0x00200000},   // SECURE_BOOT_KEY_REVOKE0
    {6, 2, 0x00400000},   // SECURE_BOOT_KEY_REVOKE1
    {7, 2, 0x00800000},   // SECURE_BOOT_KEY_REVOKE2
    {8, 2, 0x0F000000},   // KEY_PURPOSE_0
    {9, 2, 0xF0000000},   // KEY_PURPOSE_1
    {10, 3, 0x0000000F},  // KEY_PURPOSE_2
    {11, 3, 0x000000F0},  // KEY_PURPOSE_3
    {12, 3, 0x00000F00},  // KEY_PURPOSE_4
    {13, 3, 0x0000F000},  // KEY_PURPOSE_5
    {15, 3, 0x00100000},  // SECURE_BOOT_EN
    {16, 3, 0x00200000},  // SECURE_BOOT_AGGRESSIVE_REVOKE
    {17, 1, 0xE0000000},  // POWERGLITCH_EN, POWER_GLITCH_DSENSE
    {18, 3, 0xF0000000},  // FLASH_TPUW
    {18, 4, 0x3FFFFFFF},  // download mode, boot, print, flash type and ECC, SECURE_VERSION
    {30, 1, 0x1FE00000},  // USB pad fields, VDD_SPI_AS_GPIO, BTLC_GPIO_ENABLE
    {31, 1, 0x00070000},  // SOFT_DIS_JTAG
};

constexpr EfuseProgramming newerController(std::span<const EfuseGuard> writeGuards) {
    return {
        .style = EfuseProgramStyle::SharedRegisters,
        .conf = 0x1CC,
        .confMask = 0xFFFF,
        .confReset = 0,
        .opCodeMask = 0xFFFF,
        .programOp = kProgramOp,
        .readOp = kReadOp,
        .cmd = 0x1D4,
        .cmdMask = 0x3F,
        .readCmd = kReadCmd,
        .programCmd = kProgramCmd,
        .blockNumberShift = 2,
        .blockNumberMask = 0xF,
        .writeData = {},
        .programData = 0x00,
        .programDataWords = 8,
        .checkValue = 0x20,
        .checkValueWords = 3,
        .decodeStatus = 0,
        .writeDisable = {0, 0, 0, 32},
        .readDisable = {0, 1, 0, 7},
        .blockWriteDisable = kNewerBlockWriteDisable,
        .blockReadDisable = kNewerBlockReadDisable,
        .block0WriteGuards = writeGuards,
        .block0ReadGuards = {},
        .codingScheme = std::nullopt,
    };
}

}  // namespace

const EfuseProgramming kEsp32EfuseProgramming{
    .style = EfuseProgramStyle::PerBlockRegisters,
    .conf = 0xFC,
    .confMask = 0x1FFFF,  // OP_CODE and FORCE_NO_WR_RD_DIS
    .confReset = 0x00010000,
    .opCodeMask = 0xFFFF,
    .programOp = kProgramOp,
    .readOp = kReadOp,
    .cmd = 0x104,
    .cmdMask = 0x3,
    .readCmd = kReadCmd,
    .programCmd = kProgramCmd,
    .blockNumberShift = 0,
    .blockNumberMask = 0,
    .writeData = kEsp32WriteData,
    .programData = 0,
    .programDataWords = 0,
    .checkValue = 0,
    .checkValueWords = 0,
    .decodeStatus = 0x11C,
    .writeDisable = {0, 0, 0, 16},
    .readDisable = {0, 0, 16, 4},
    .blockWriteDisable = kEsp32BlockWriteDisable,
    .blockReadDisable = kEsp32BlockReadDisable,
    .block0WriteGuards = kEsp32WriteGuards,
    .block0ReadGuards = kEsp32ReadGuards,
    .codingScheme = EfuseBitRun{0, 6, 0, 2},
};

const EfuseProgramming kEsp32S2EfuseProgramming = newerController(kEsp32S2WriteGuards);
const EfuseProgramming kEsp32S3EfuseProgramming = newerController(kEsp32S3WriteGuards);
const EfuseProgramming kEsp32C3EfuseProgramming = newerController(kEsp32C3WriteGuards);

}  // namespace sim
