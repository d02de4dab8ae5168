// The ROM loader's wire protocol as the chip side sees it.
//
// Command codes, the error codes the ROM puts into the second status byte,
// the data checksum, and little-endian helpers for packing answers. The chip
// side is an independent peer of the host link: nothing here is shared with
// the loader layer, so a fault on one side cannot hide the same fault on the
// other. The protocol's own constants are spelled as the host link spells
// them (ESP_FLASH_BEGIN, ESP_CHECKSUM_MAGIC, ...), so one grep finds both
// sides; the chip side's own names follow the house style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim::rom {

using Bytes = std::vector<uint8_t>;

// Request and answer direction bytes.
inline constexpr uint8_t kRequestDirection = 0x00;
inline constexpr uint8_t kAnswerDirection = 0x01;
inline constexpr size_t kHeaderSize = 8;

// Command codes.
inline constexpr uint8_t ESP_FLASH_BEGIN = 0x02;
inline constexpr uint8_t ESP_FLASH_DATA = 0x03;
inline constexpr uint8_t ESP_FLASH_END = 0x04;
inline constexpr uint8_t ESP_MEM_BEGIN = 0x05;
inline constexpr uint8_t ESP_MEM_END = 0x06;
inline constexpr uint8_t ESP_MEM_DATA = 0x07;
inline constexpr uint8_t ESP_SYNC = 0x08;
inline constexpr uint8_t ESP_WRITE_REG = 0x09;
inline constexpr uint8_t ESP_READ_REG = 0x0A;
inline constexpr uint8_t ESP_SPI_SET_PARAMS = 0x0B;
inline constexpr uint8_t ESP_SPI_ATTACH = 0x0D;
inline constexpr uint8_t ESP_READ_FLASH_SLOW = 0x0E;
inline constexpr uint8_t ESP_CHANGE_BAUDRATE = 0x0F;
inline constexpr uint8_t ESP_FLASH_DEFL_BEGIN = 0x10;
inline constexpr uint8_t ESP_FLASH_DEFL_DATA = 0x11;
inline constexpr uint8_t ESP_FLASH_DEFL_END = 0x12;
inline constexpr uint8_t ESP_SPI_FLASH_MD5 = 0x13;
inline constexpr uint8_t ESP_GET_SECURITY_INFO = 0x14;
inline constexpr uint8_t ESP_ERASE_FLASH = 0xD0;    // flasher stub only
inline constexpr uint8_t ESP_ERASE_REGION = 0xD1;   // flasher stub only
inline constexpr uint8_t ESP_READ_FLASH = 0xD2;     // flasher stub only
inline constexpr uint8_t ESP_RUN_USER_CODE = 0xD3;  // flasher stub only
inline constexpr uint8_t ESP_FLASH_ENCRYPT_DATA = 0xD4;

// Error codes of the second status byte (the first is 1 on failure).
inline constexpr uint8_t ROM_INVALID_RECV_MSG = 0x05;  // unknown command, bad length or parameters
inline constexpr uint8_t kErrFailedToAct = 0x06;       // command out of sequence
inline constexpr uint8_t kErrBadChecksum = 0x07;
inline constexpr uint8_t kErrFlashWrite = 0x08;
inline constexpr uint8_t kErrFlashRead = 0x09;
inline constexpr uint8_t kErrFlashReadLength = 0x0A;
inline constexpr uint8_t kErrDeflate = 0x0B;

// The command code carried by the ROM's answer to a command it does not
// accept at all (unknown, absent from this ROM, or refused in secure download
// mode). It differs from every request code, which is how the host tells this
// refusal from a failed command.
inline constexpr uint8_t kUnsupportedAnswerCode = 0x00;

// The value field of each of the ROM's eight SYNC answers, unless the
// scenario gives another (it varies between real chips).
inline constexpr uint32_t kSyncAnswerValue = 0x20120707;

inline constexpr uint8_t ESP_CHECKSUM_MAGIC = 0xEF;

// XOR of the data block, seeded with 0xEF.
inline uint8_t checksum(std::span<const uint8_t> data) {
    uint8_t state = ESP_CHECKSUM_MAGIC;
    for (uint8_t b : data) state ^= b;
    return state;
}

inline uint32_t getU32(std::span<const uint8_t> bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

inline uint16_t getU16(std::span<const uint8_t> bytes, size_t offset) {
    return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

inline void putU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

inline void putU16(Bytes& out, uint16_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

}  // namespace sim::rom
