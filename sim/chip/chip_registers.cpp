// Register and eFuse contents of a simulated chip (see chip_registers.h).
#include "sim/chip/chip_registers.h"

#include "sim/chip/efuse_fields.h"

namespace sim {

void loadChipRegisters(AddressSpace& memory, EfuseMemory& efuse, const ChipFacts& facts, const Scenario& scenario) {
    if (facts.peripheralMirror) {
        const AddressMirror& m = *facts.peripheralMirror;
        memory.mirror(m.start, m.bytes, m.target);
    }
    memory.preset(kChipDetectMagicReg, scenario.detectMagic.value_or(facts.detectMagic));
    memory.markReadOnly(kChipDetectMagicReg, 4);
    efuse.mapInto(memory);
    for (const RegisterValue& reg : facts.resetValues) memory.preset(reg.address, reg.value);
    // Comes after the reset values, so an address listed in both ends up with what the ROM leaves
    // there.
    for (const RegisterValue& reg : facts.romStartValues) memory.preset(reg.address, reg.value);
    writeEfuses(efuse, facts, scenario);
    if (facts.efuseLayout == EfuseLayout::Esp32) {
        // Revisions 0 to 2 leave bit 31 clear, giving 0x16042000; revision 3 and up give
        // 0x96042000. The lower revision bits go into eFuse block 0 through writeEfuses.
        const bool revBit2 = scenario.efuse.chipRevision >= 3;
        memory.preset(kEsp32SysconDateReg, (revBit2 ? 1u << 31 : 0u) | 0x16042000);
    }
    if (facts.usbOtg && scenario.usbOtg) memory.preset(kEsp32S2UartDevBufNo, 2);
    // Has to stay last: a scenario's raw word replaces whatever the steps above put at the same
    // address.
    for (const auto& [address, value] : scenario.registers) memory.preset(address, value);
}

}  // namespace sim
