// Which application partition the simulated robot's bootloader starts: the
// OTA data's choice, else the factory application, else the first one.
//
// The OTA data partition holds two selection entries, at its start and 4 KB
// in (one per flash sector):
//   ota_seq u32, seq_label 20 bytes, ota_state u32, crc u32
// An entry counts when ota_seq is not 0xFFFFFFFF, its crc is the CRC-32
// (IEEE 802.3) of the four ota_seq bytes started from all ones (zlib's
// crc32() seeded with 0xFFFFFFFF: the chip ROM's crc32_le(0xFFFFFFFF, ...)),
// and its state is not "invalid" (3) or "aborted" (4). The highest counting
// sequence number n selects OTA slot (n - 1) modulo the number of OTA
// application partitions, in subtype order (ota_0, ota_1, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// An application partition of the table, in table order.
struct AppPartition {
    std::string name;
    uint8_t subtype = 0;  // 0x00 factory, 0x10-0x1F ota_0-ota_15, 0x20 test
    uint32_t offset = 0;
    uint32_t size = 0;
};

constexpr uint8_t kAppFactory = 0x00;
constexpr uint8_t kAppOtaFirst = 0x10;
constexpr uint8_t kAppOtaLast = 0x1F;
constexpr uint32_t kOtaDataEntrySpacing = 0x1000;
constexpr uint32_t kOtaDataEntryLength = 32;

// The CRC an OTA selection entry carries for sequence number `seq`.
uint32_t otaSeqCrc(uint32_t seq);

// The sequence number of a counting entry (32 bytes), or absent.
std::optional<uint32_t> otaEntrySequence(const std::vector<uint8_t>& entry);

// The applications to try, first choice first, then the others in table
// order. `otaEntries` holds the two selection entries (empty without an
// OTA data partition).
std::vector<AppPartition> bootOrder(const std::vector<AppPartition>& apps,
                                    const std::vector<std::vector<uint8_t>>& otaEntries);

}  // namespace sim
