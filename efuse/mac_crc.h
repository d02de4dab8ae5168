// The CRC-8 the ESP32 keeps beside its factory MAC address.
//
// Block 0 holds the factory MAC (words 1-2) and MAC_CRC (word 2 bits
// 16-23), the CRC-8 of the six MAC bytes. Some real chips carry a MAC whose
// stored CRC is not that CRC; romwick shows such a chip as any other and
// flags the pair (summary, JSON), with the stored and the computed CRC.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "efuse/field_set.h"

namespace efuse {

inline constexpr std::string_view kFactoryMacField = "MAC";
inline constexpr std::string_view kFactoryMacCrcField = "MAC_CRC";

// CRC-8 with the reflected polynomial 0x8C (x^8 + x^5 + x^4 + 1), initial
// value 0 and no final XOR, over the bytes in order.
uint8_t crc8(std::span<const uint8_t> bytes);

// The CRC of a MAC field's value: over its six bytes, first shown byte first.
uint8_t macCrc(const FieldValue& mac);

struct MacCrcCheck {
    uint8_t stored;
    uint8_t computed;
    bool matches() const { return stored == computed; }
};

// For the factory MAC of a chip that keeps its CRC, both CRCs; nothing for
// any other field, or when either field is read-protected.
std::optional<MacCrcCheck> checkMacCrc(const EfuseFieldSet& efuses, const EfuseField& field);

}  // namespace efuse
