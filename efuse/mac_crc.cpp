// The factory MAC's CRC-8 (see mac_crc.h).
#include "efuse/mac_crc.h"

#include <vector>

namespace efuse {

uint8_t crc8(std::span<const uint8_t> bytes) {
    uint8_t crc = 0;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc & 1u) ? uint8_t((crc >> 1) ^ 0x8Cu) : uint8_t(crc >> 1);
    }
    return crc;
}

uint8_t macCrc(const FieldValue& mac) {
    // The field keeps its lowest bits first; the address is shown, and checked, from its last byte.
    const auto& bytes = mac.bytes();
    const std::vector<uint8_t> shown(bytes.rbegin(), bytes.rend());
    return crc8(shown);
}

std::optional<MacCrcCheck> checkMacCrc(const EfuseFieldSet& efuses, const EfuseField& field) {
    if (field.name() != kFactoryMacField || field.def().type != FieldType::Mac) return std::nullopt;
    const EfuseField* crc = efuses.find(kFactoryMacCrcField);
    if (crc == nullptr || crc->readProtected() || field.readProtected()) return std::nullopt;
    return MacCrcCheck{uint8_t(crc->get().asNumber()), macCrc(field.get())};
}

}  // namespace efuse
