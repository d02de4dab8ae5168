// The SPI controller's user-command execution (see spi_controller.h).
#include "sim/chip/spi_controller.h"

#include <algorithm>
#include <vector>

namespace sim {

namespace {
constexpr size_t kDataBufferBytes = 64;  // W0..W15
}

void runSpiUserCommand(const SpiLayout& spi, AddressSpace& memory, SpiFlash& flash) {
    const uint32_t user = memory.read(spi.base + spi.usr);
    const uint32_t user1 = memory.read(spi.base + spi.usr1);
    const uint32_t user2 = memory.read(spi.base + spi.usr2);
    if ((user & kSpiUsrCommand) == 0) return;  // no command phase: nothing reaches the flash
    const uint8_t opcode = uint8_t(user2 & 0xFF);

    // Bit lengths are stored minus one: in their own registers on the ESP32
    // family, in user register 1 on the ESP8266.
    auto bits = [&](bool enabled, uint32_t lengthReg, int user1Shift) -> size_t {
        if (!enabled) return 0;
        if (spi.mosiDlen != 0) return (memory.read(spi.base + lengthReg) & 0xFFFFFF) + 1;
        return ((user1 >> user1Shift) & 0x1FF) + 1;
    };
    const size_t mosiBytes = std::min(kDataBufferBytes, (bits(user & kSpiUsrMosi, spi.mosiDlen, 17) + 7) / 8);
    const size_t misoBytes = std::min(kDataBufferBytes, (bits(user & kSpiUsrMiso, spi.misoDlen, 8) + 7) / 8);

    std::vector<uint8_t> mosi(mosiBytes);
    for (size_t i = 0; i < mosiBytes; ++i)
        mosi[i] = uint8_t(memory.read(spi.base + spi.w0 + uint32_t(i / 4) * 4) >> (8 * (i % 4)));

    const std::vector<uint8_t> miso = flash.command(opcode, mosi, misoBytes);
    for (size_t word = 0; word * 4 < miso.size(); ++word) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4 && word * 4 + i < miso.size(); ++i) value |= uint32_t(miso[word * 4 + i]) << (8 * i);
        memory.write(spi.base + spi.w0 + uint32_t(word) * 4, value);
    }
}

}  // namespace sim
