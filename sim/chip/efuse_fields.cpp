// eFuse settings into eFuse words (see efuse_fields.h).
#include "sim/chip/efuse_fields.h"

#include <string>

namespace sim {

namespace {

uint32_t bit(bool on, int index) { return on ? 1u << index : 0u; }

void writeEsp8266Otp(EfuseMemory& otp, const EfuseSettings& settings) {
    const auto& mac = settings.mac;
    // The first three MAC bytes are either one of the two vendor prefixes the
    // ROM knows by a selector in OTP word 1, or spelt out in OTP word 3.
    uint32_t selector = 0;
    uint32_t mac3 = 0;
    if (mac[0] == 0x18 && mac[1] == 0xFE && mac[2] == 0x34) {
        selector = 0;
    } else if (mac[0] == 0xAC && mac[1] == 0xD0 && mac[2] == 0x74) {
        selector = 1;
    } else {
        mac3 = uint32_t(mac[0]) << 16 | uint32_t(mac[1]) << 8 | mac[2];
    }
    otp.setWord(0, 0, uint32_t(mac[5]) << 24);
    otp.setWord(0, 1, selector << 16 | uint32_t(mac[3]) << 8 | mac[4]);
    otp.setWord(0, 2, 0);
    otp.setWord(0, 3, mac3);
}

// ESP32: block 0 words 0-6 hold the system fields, block 1 the flash
// encryption key.
void writeEsp32(EfuseMemory& efuse, const EfuseSettings& settings) {
    auto block0 = [&](size_t n, uint32_t value) { efuse.setWord(0, n, value); };
    const auto& mac = settings.mac;
    const uint32_t pkg = settings.packageVersion.value_or(1);
    const uint32_t rev = settings.chipRevision;
    const bool revBit0 = rev >= 1;
    const bool revBit1 = settings.chipVerRev2.value_or(rev >= 2);
    const uint8_t crc = settings.macCrc.value_or(macCrc8(mac));

    block0(0, bit(settings.flashKeyReadProtected, 16) | bit(settings.flashCryptConfigReadProtected, 19));
    block0(1, uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5]);
    block0(2, uint32_t(crc) << 16 | uint32_t(mac[0]) << 8 | mac[1]);
    block0(3, bit(settings.singleCore, 0) | bit(settings.bluetoothDisabled, 1) | ((pkg >> 3) & 1u) << 2 |
                  (pkg & 7u) << 9 | bit(settings.cpuFreqLow, 12) | bit(settings.cpuFreqRated, 13) |
                  bit(settings.blk3PartiallyReserved, 14) | bit(revBit0, 15));
    block0(4, (settings.vrefCalibration & 0x1Fu) << 8);
    block0(5, bit(revBit1, 20) | (settings.flashCryptConfig & 0xFu) << 28);
    block0(6, (settings.codingScheme & 3u) | bit(settings.encryptedDownloadDisabled, 7));
    for (size_t n = 0; n < efuse.wordCount(1); ++n)
        efuse.setWord(1, n, settings.flashKeyProgrammed && n < 7 ? 0x5A5A0000u + uint32_t(n) : 0);
}

// ESP32-S2 family: block 0 word 1 onwards repeat the system fields (key
// purposes in words 2 and 3), block 1 holds MAC and package, block 2 the
// ESP32-S2's calibration marker.
void writeEsp32S2Family(EfuseMemory& efuse, const ChipFacts& facts, const EfuseSettings& settings) {
    const auto& mac = settings.mac;
    const uint32_t pkg = settings.packageVersion.value_or(0);
    const auto& kp = settings.keyPurposes;

    efuse.setWord(0, 1, settings.encryptedDownloadDisabled ? facts.encryptDisableMask : 0);
    efuse.setWord(0, 2, uint32_t(kp[0] & 0xF) << 24 | uint32_t(kp[1] & 0xF) << 28);
    efuse.setWord(0, 3, uint32_t(kp[2] & 0xF) | uint32_t(kp[3] & 0xF) << 4 | uint32_t(kp[4] & 0xF) << 8 |
                            uint32_t(kp[5] & 0xF) << 12);
    efuse.setWord(1, 0, uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5]);
    efuse.setWord(1, 1, uint32_t(mac[0]) << 8 | mac[1]);
    // Block 1 word 3: package version in bits 21-24, and on the ESP32-C3
    // family the chip revision in bits 18-20.
    efuse.setWord(1, 3, (pkg & 0xFu) << 21 | (facts.revisionInPackageWord ? (settings.chipRevision & 7u) << 18 : 0u));
    if (facts.adcCalibrationWord) efuse.setWord(2, 4, settings.adcCalibrationInBlk2 ? 1u << 4 : 0u);
}

}  // namespace

uint8_t macCrc8(std::span<const uint8_t> bytes) {
    uint8_t crc = 0;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc & 1u) ? uint8_t((crc >> 1) ^ 0x8Cu) : uint8_t(crc >> 1);
    }
    return crc;
}

void writeEfuses(EfuseMemory& efuse, const ChipFacts& facts, const Scenario& scenario) {
    switch (facts.efuseLayout) {
    case EfuseLayout::Esp8266Otp: writeEsp8266Otp(efuse, scenario.efuse); break;
    case EfuseLayout::Esp32: writeEsp32(efuse, scenario.efuse); break;
    case EfuseLayout::Esp32S2Family: writeEsp32S2Family(efuse, facts, scenario.efuse); break;
    }
    for (const EfuseWord& raw : scenario.efuseWords) {
        if (raw.block >= efuse.blockCount() || raw.word >= efuse.wordCount(raw.block))
            throw ScenarioError("the " + std::string(facts.name) + " has no eFuse block " + std::to_string(raw.block) +
                                " word " + std::to_string(raw.word));
        efuse.setWord(raw.block, raw.word, raw.value);
    }
}

}  // namespace sim
