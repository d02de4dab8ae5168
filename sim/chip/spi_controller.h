// The SPI flash controller's user-command interface, as the ROM leaves it to
// the host: the host writes the user, user-2, length and data-buffer
// registers with WRITE_REG, sets the start bit (bit 18) of the command
// register, and reads the answer from the first data-buffer word.
#pragma once

#include <cstdint>

#include "sim/chip/address_space.h"
#include "sim/chip/chip_facts.h"
#include "sim/chip/spi_flash.h"

namespace sim {

inline constexpr uint32_t kSpiCmdUsr = 1u << 18;
inline constexpr uint32_t kSpiUsrCommand = 1u << 31;
inline constexpr uint32_t kSpiUsrMiso = 1u << 28;
inline constexpr uint32_t kSpiUsrMosi = 1u << 27;

// Runs the user command the registers describe and puts what the flash
// answered into the data buffer. The start bit is cleared by the caller's
// write of the command register (it reads back as 0 once done).
void runSpiUserCommand(const SpiLayout& spi, AddressSpace& memory, SpiFlash& flash);

}  // namespace sim
