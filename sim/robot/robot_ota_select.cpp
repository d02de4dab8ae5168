// The bootloader's choice of application (see robot_ota_select.h).
#include "sim/robot/robot_ota_select.h"

#include <zlib.h>

#include <algorithm>

namespace sim {

namespace {

// Erased flash reads as all ones, so a sequence of this value means the entry was never written.
constexpr uint32_t kErasedSequence = 0xFFFFFFFF;
constexpr uint32_t kStateInvalid = 3;
constexpr uint32_t kStateAborted = 4;

// Needs four bytes from `at` on. Each byte is widened before its shift, since one of 0x80 or more
// moved up 24 bits would not fit a signed int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

bool isOta(const AppPartition& app) { return app.subtype >= kAppOtaFirst && app.subtype <= kAppOtaLast; }

}  // namespace

uint32_t otaSeqCrc(uint32_t seq) {
    // The conversions keep the low eight bits, so the bytes come out in flash order: sequence 1 is
    // hashed as 01 00 00 00.
    const Bytef bytes[4] = {Bytef(seq), Bytef(seq >> 8), Bytef(seq >> 16), Bytef(seq >> 24)};
    return uint32_t(crc32(0xFFFFFFFFUL, bytes, 4));
}

std::optional<uint32_t> otaEntrySequence(const std::vector<uint8_t>& entry) {
    if (entry.size() < kOtaDataEntryLength) return std::nullopt;
    const uint32_t seq = le32(entry, 0);
    const uint32_t state = le32(entry, 24);
    const uint32_t crc = le32(entry, 28);
    // The CRC covers the sequence number alone, so it says nothing about the state, which is
    // tested separately.
    if (seq == kErasedSequence || crc != otaSeqCrc(seq)) return std::nullopt;
    if (state == kStateInvalid || state == kStateAborted) return std::nullopt;
    return seq;
}

std::vector<AppPartition> bootOrder(const std::vector<AppPartition>& apps,
                                    const std::vector<std::vector<uint8_t>>& otaEntries) {
    std::vector<AppPartition> slots;
    std::copy_if(apps.begin(), apps.end(), std::back_inserter(slots), isOta);
    // The table may list ota_1 before ota_0, but the modulo below counts in subtype order.
    std::stable_sort(slots.begin(), slots.end(),
                     [](const AppPartition& a, const AppPartition& b) { return a.subtype < b.subtype; });

    std::optional<AppPartition> first;
    std::optional<uint32_t> best;
    for (const auto& entry : otaEntries) {
        const auto seq = otaEntrySequence(entry);
        // Zero is passed over because n - 1 would wrap around.
        if (seq && *seq != 0 && (!best || *seq > *best)) best = seq;
    }
    // With two slots and counting sequences 4 and 5, 5 wins and (5 - 1) % 2 = 0 picks ota_0.
    if (best && !slots.empty()) first = slots[(*best - 1) % slots.size()];
    if (!first) {
        const auto factory = std::find_if(apps.begin(), apps.end(),
                                          [](const AppPartition& a) { return a.subtype == kAppFactory; });
        if (factory != apps.end()) first = *factory;
    }
    if (!first && !apps.empty()) first = apps.front();

    std::vector<AppPartition> order;
    if (!first) return order;
    order.push_back(*first);
    // The offset identifies a partition here, so the first choice is not tried twice.
    for (const auto& app : apps)
        if (app.offset != first->offset) order.push_back(app);
    return order;
}

}  // namespace sim
