// The request/response protocol of the ROM loader and the flasher stub:
// command codes, time-outs, the data checksum and the packet layouts.
//
// Request:  00 <op> <data length u16> <checksum u32> <data>
// Response: 01 <op> <data length u16> <value u32>    <data ... status>
// All multi-byte fields are little-endian.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace loader {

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
// Stub only.
inline constexpr uint8_t ESP_ERASE_FLASH = 0xD0;
inline constexpr uint8_t ESP_ERASE_REGION = 0xD1;
inline constexpr uint8_t ESP_READ_FLASH = 0xD2;
inline constexpr uint8_t ESP_RUN_USER_CODE = 0xD3;
inline constexpr uint8_t ESP_FLASH_ENCRYPT_DATA = 0xD4;

// The loader's error code for a command it does not accept.
inline constexpr uint8_t ROM_INVALID_RECV_MSG = 5;
inline constexpr uint8_t ESP_CHECKSUM_MAGIC = 0xEF;

inline constexpr uint8_t DIRECTION_REQUEST = 0x00;
inline constexpr uint8_t DIRECTION_RESPONSE = 0x01;
inline constexpr size_t PACKET_HEADER_LENGTH = 8;
// A response to another command is skipped this many times before giving up.
inline constexpr int RESPONSE_MATCH_ATTEMPTS = 100;

// Time-outs in seconds ("per MB" means per 1,000,000 bytes).
inline constexpr double DEFAULT_TIMEOUT = 3;
inline constexpr double CHIP_ERASE_TIMEOUT = 120;
inline constexpr double MAX_TIMEOUT = CHIP_ERASE_TIMEOUT * 2;
inline constexpr double SYNC_TIMEOUT = 0.1;
inline constexpr double ERASE_REGION_TIMEOUT_PER_MB = 30;
inline constexpr double ERASE_WRITE_TIMEOUT_PER_MB = 40;
inline constexpr double MD5_TIMEOUT_PER_MB = 8;
inline constexpr double MEM_END_ROM_TIMEOUT = 0.05;
inline constexpr double DEFAULT_SERIAL_WRITE_TIMEOUT = 10;
inline constexpr int DEFAULT_CONNECT_ATTEMPTS = 7;

// Waits of a session, in seconds: the classic reset sequence's steps, the
// pause after a SYNC without answer, the settling after a baud change and
// the hard reset's pulse.
inline constexpr double RESET_STEP_WAIT = 0.1;
inline constexpr double RESET_RELEASE_WAIT = 0.05;
inline constexpr double SYNC_RETRY_WAIT = 0.05;
inline constexpr double BAUD_CHANGE_SETTLE = 0.05;
inline constexpr double HARD_RESET_PULSE = 0.1;

// Transport defaults.
inline constexpr const char* DEFAULT_PORT = "/dev/ttyUSB0";
inline constexpr uint32_t ESP_ROM_BAUD = 115200;

// XOR of every byte, starting from `state`.
uint8_t checksum(std::span<const uint8_t> data, uint8_t state = ESP_CHECKSUM_MAGIC);

// A time-out that grows with the amount of data, never below DEFAULT_TIMEOUT.
double timeout_per_mb(double seconds_per_mb, double size_bytes);

// The request packet, before framing.
std::vector<uint8_t> buildRequest(uint8_t op, std::span<const uint8_t> data, uint32_t chk);

// Little-endian 32-bit words, the shape of almost every request's data.
std::vector<uint8_t> packWords(std::initializer_list<uint32_t> words);
std::vector<uint8_t> packWords(std::span<const uint32_t> words);
void appendWord(std::vector<uint8_t>& out, uint32_t word);
uint32_t readWord(std::span<const uint8_t> bytes, size_t offset);

}  // namespace loader
