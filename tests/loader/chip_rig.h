// A loader object of a named chip class talking to a FakeChip of that class.
#pragma once

#include "link_fixture.h"
#include "loader/chips.h"
#include "loader/detect.h"

namespace loader::testing {

struct ChipRig {
    explicit ChipRig(const std::string& chipName, bool trace = false)
        : chipClass(_chip_to_rom_loader(chipName)),
          chip(chipClass.traits(), chipClass.traits().CHIP_DETECT_MAGIC_VALUE.front()) {
        chip.attach(*link.port);
        loader = chipClass.create(link.context(), link.port, link.options(trace));
    }

    // eFuse word n of an ESP32-family chip.
    void efuse(unsigned n, uint32_t value) { chip.regs[*chipClass.traits().EFUSE_RD_REG_BASE + 4 * n] = value; }

    LinkFixture link;
    const ChipClass& chipClass;
    FakeChip chip;
    std::unique_ptr<ESPLoader> loader;
};

}  // namespace loader::testing
