// Register and eFuse contents of a simulated chip (see chip_registers.h).
#include "sim/chip_registers.h"

namespace sim {

namespace {

// Builds the words a host reads to identify the chip. loadChipRegisters writes the detection word,
// lets the row's eFuse layout choose one of three loaders, marks the eFuse window read-only and
// writes the scenario's raw words last. The loaders shift each setting into its bit field and mask
// most numeric ones, so that an oversized value cannot spill into its neighbours.
uint32_t bit(bool on, int index) { return on ? 1u << index : 0u; }

void loadEsp8266Otp(AddressSpace& memory, const ChipFacts& facts, const EfuseSettings& efuse) {
    const auto& mac = efuse.mac;
    // The first three MAC bytes are either one of the two vendor prefixes the
    // ROM knows by a selector in OTP word 1, or spelt out in OTP word 3.
    uint32_t selector = 0;
    uint32_t mac3 = 0;
    if (mac[0] == 0x18 && mac[1] == 0xFE && mac[2] == 0x34) {
        selector = 0;
    } else if (mac[0] == 0xAC && mac[1] == 0xD0 && mac[2] == 0x74) {
        selector = 1;
    } else {
        // With AA:BB:CC as the first three bytes this is 0x00AABBCC. The selector stays 0, as for
        // the first vendor prefix, so it is the non-zero word 3 that tells the two cases apart.
        mac3 = uint32_t(mac[0]) << 16 | uint32_t(mac[1]) << 8 | mac[2];
    }
    const uint32_t mac0 = uint32_t(mac[5]) << 24;
    // Only MAC bytes 3 and 4 go here; the last one sits alone in the top byte of word 0. For
    // AC:D0:74:A1:B2:C3, word 0 is 0xC3000000 and word 1 is 0x0001A1B2.
    const uint32_t mac1 = selector << 16 | uint32_t(mac[3]) << 8 | mac[4];
    memory.preset(facts.efuseBase + 0x0, mac0);
    memory.preset(facts.efuseBase + 0x4, mac1);
    memory.preset(facts.efuseBase + 0x8, 0);
    memory.preset(facts.efuseBase + 0xC, mac3);
}

void loadEsp32Efuses(AddressSpace& memory, const ChipFacts& facts, const EfuseSettings& efuse) {
    auto word = [&](int n, uint32_t value) { memory.preset(facts.efuseBase + 4 * uint32_t(n), value); };
    const auto& mac = efuse.mac;
    const uint32_t pkg = efuse.packageVersion.value_or(1);
    const uint32_t rev = efuse.chipRevision;
    // The revision is spread over three words, one bit per step, and higher revisions keep the
    // lower bits: 1 sets word 3 bit 15, 2 adds word 5 bit 20, 3 adds date register bit 31.
    // chipVerRev2, when given, overrides the middle bit alone.
    const bool revBit0 = rev >= 1;
    const bool revBit1 = efuse.chipVerRev2.value_or(rev >= 2);
    const bool revBit2 = rev >= 3;

    word(0, bit(efuse.flashKeyReadProtected, 16) | bit(efuse.flashCryptConfigReadProtected, 19));
    word(1, uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5]);
    word(2, uint32_t(mac[0]) << 8 | mac[1]);
    // The package number is split: its low three bits go to bits 9-11 and its fourth to bit 2.
    // Package 9 thus gives 0x200 | 0x4.
    word(3, bit(efuse.singleCore, 0) | bit(efuse.bluetoothDisabled, 1) | ((pkg >> 3) & 1u) << 2 |
                (pkg & 7u) << 9 | bit(efuse.cpuFreqLow, 12) | bit(efuse.cpuFreqRated, 13) |
                bit(efuse.blk3PartiallyReserved, 14) | bit(revBit0, 15));
    word(4, (efuse.vrefCalibration & 0x1Fu) << 8);
    word(5, bit(revBit1, 20) | (efuse.flashCryptConfig & 0xFu) << 28);
    // Bit 7 must agree with the ESP32 row of the chip table, whose encrypt-disable register is
    // this word (base + 0x18) with mask 0x80.
    word(6, (efuse.codingScheme & 3u) | bit(efuse.encryptedDownloadDisabled, 7));
    // A programmed key fills words 14 to 20 with distinct non-zero values, 0x5A5A000E in the
    // first; word 21 is 0 either way.
    for (int n = 14; n <= 21; ++n) word(n, efuse.flashKeyProgrammed && n <= 20 ? 0x5A5A0000u + uint32_t(n) : 0);
    memory.preset(kEsp32SysconDateReg, bit(revBit2, 31) | 0x16042000);
}

void loadEsp32S2FamilyEfuses(AddressSpace& memory, const ChipFacts& facts, const Scenario& scenario) {
    const auto& efuse = scenario.efuse;
    const uint32_t base = facts.efuseBase;
    const auto& mac = efuse.mac;
    const uint32_t pkg = efuse.packageVersion.value_or(0);
    const auto& kp = efuse.keyPurposes;

    memory.preset(base + 0x30, efuse.encryptedDownloadDisabled ? facts.encryptDisableMask : 0);
    // Each purpose takes four bits, and the six run on from this word into the next: purposes 1 to
    // 6 in order give 0x21000000 here and 0x6543 at +0x38.
    memory.preset(base + 0x34, uint32_t(kp[0] & 0xF) << 24 | uint32_t(kp[1] & 0xF) << 28);
    memory.preset(base + 0x38, uint32_t(kp[2] & 0xF) | uint32_t(kp[3] & 0xF) << 4 | uint32_t(kp[4] & 0xF) << 8 |
                                   uint32_t(kp[5] & 0xF) << 12);
    memory.preset(base + 0x44, uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5]);
    memory.preset(base + 0x48, uint32_t(mac[0]) << 8 | mac[1]);
    // Block 1 word 3: package version in bits 21-24; the ESP32-C3 family keeps
    // its revision in bits 18-20 of the same word.
    const bool revisionHere = facts.kind == ChipKind::Esp32C3 || facts.kind == ChipKind::Esp32C6Beta;
    // Package 1 with revision 3 on an ESP32-C3 gives 0x200000 | 0xC0000 = 0x2C0000.
    memory.preset(base + 0x50, (pkg & 0xFu) << 21 | (revisionHere ? (efuse.chipRevision & 7u) << 18 : 0u));
    if (facts.kind == ChipKind::Esp32S2) {
        memory.preset(base + 0x6C, efuse.adcCalibrationInBlk2 ? 1u << 4 : 0u);
        if (scenario.usbOtg) memory.preset(kEsp32S2UartDevBufNo, 2);
    }
}

}  // namespace

uint32_t uartClockDivider(const ChipFacts& facts, uint32_t xtalMHz, uint32_t baud) {
    const uint64_t clockHz =
        facts.uartClockPerXtal != 0 ? uint64_t(xtalMHz) * facts.uartClockPerXtal * 1'000'000 : uint64_t(facts.fixedUartClockMHz) * 1'000'000;
    if (baud == 0) return 0;
    // Multiplying by 16 before dividing keeps the fraction: 40 MHz at 115200 baud gives 5555,
    // which is 347 and 3/16, packed as 0x0030015B.
    const uint64_t sixteenths = clockHz * 16 / baud;
    return uint32_t((sixteenths / 16) & 0xFFFFF) | uint32_t(sixteenths % 16) << 20;
}

void loadChipRegisters(AddressSpace& memory, const ChipFacts& facts, const Scenario& scenario) {
    memory.preset(kChipDetectMagicReg, scenario.detectMagic.value_or(facts.detectMagic));
    memory.markReadOnly(kChipDetectMagicReg, 4);
    // There is no default case, so a new layout needs its own case here or its eFuse words go
    // unfilled.
    switch (facts.efuseLayout) {
    case EfuseLayout::Esp8266Otp: loadEsp8266Otp(memory, facts, scenario.efuse); break;
    case EfuseLayout::Esp32: loadEsp32Efuses(memory, facts, scenario.efuse); break;
    case EfuseLayout::Esp32S2Family: loadEsp32S2FamilyEfuses(memory, facts, scenario); break;
    }
    memory.markReadOnly(facts.efuseBase, facts.efuseWindow);
    // Comes after the loaders, so a scenario word for an address they filled is the later write.
    for (const auto& [address, value] : scenario.registers) memory.preset(address, value);
}

}  // namespace sim
