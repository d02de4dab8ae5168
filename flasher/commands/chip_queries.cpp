// Memory, identity, flash status and security queries.
#include "flasher/commands/chip_queries.h"

#include <ostream>

#include <fmt/format.h>

#include "flasher/commands/print_overwrite.h"
#include "support/atomic_file.h"

namespace flasher {

// Runs short register, identity, status and security requests against a connected chip and prints
// the answers through the loader's sink. No state is kept between calls; what a command needs
// comes from its argument struct and from the chip. The two check functions look at arguments
// alone, and dump_mem and write_flash_status call them again before touching the chip, so a caller
// that skipped the early check still gets the same error. chip_id falls back on read_mac, which
// prints the line built here. Errors from the loader pass to the caller, except the one chip_id
// catches.
std::string macLine(const std::array<uint8_t, 6>& mac) {
    return fmt::format("MAC: {:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void read_mem(loader::ESPLoader& esp, const ReadMemArgs& args) {
    const uint32_t address = args.address;
    esp.sink().outLine(fmt::format("0x{:08x} = 0x{:08x}", address, esp.read_reg(address)));
}

void write_mem(loader::ESPLoader& esp, const WriteMemArgs& args) {
    const uint32_t address = args.address;
    const uint32_t value = args.value;
    const uint32_t mask = args.mask;
    // The register is not read back: the line printed next repeats the arguments and says nothing
    // about what the register now holds.
    esp.write_reg(address, value, mask, 0);
    esp.sink().outLine(fmt::format("Wrote {:08x}, mask {:08x} to {:08x}", value, mask, address));
}

void check_dump_mem(const DumpMemArgs& args) {
    const uint32_t address = args.address;
    const uint64_t size = args.size;
    // The sum is taken in 64 bits because size is 64 bits wide. A region may end exactly at the
    // top: 0xFFFFFFFC + 4 gives 2^32 and passes, while 0xFFFFFFFC + 8 is refused.
    if (address + size > (uint64_t{1} << 32)) {
        throw loader::FatalError(fmt::format("Memory region 0x{:08x} + {} bytes reaches past the end of the 32-bit "
                                             "address space",
                                             address, size));
    }
}

void check_write_flash_status(const WriteFlashStatusArgs& args) {
    const unsigned bytes = args.bytes;
    const uint64_t value = args.value;
    // Any bit left above the low 8 * bytes bits means the value is too wide: 0x1FF with one byte
    // leaves 1 and is refused, 0xFF leaves 0 and passes.
    if ((value >> (8 * bytes)) != 0) {
        throw loader::FatalError(
            fmt::format("Status value 0x{:x} does not fit in {} byte{}", value, bytes, bytes == 1 ? "" : "s"));
    }
}

void dump_mem(loader::ESPLoader& esp, const DumpMemArgs& args) {
    check_dump_mem(args);
    const uint32_t address = args.address;
    const uint64_t size = args.size;
    support::OutputSink& sink = esp.sink();
    uint64_t done = 0;
    // The output is opened before the first read, so a path that cannot be
    // written fails at once; it takes its name only once everything was
    // read, so a failed read leaves no partial dump.
    support::writeFileAtomically(args.filename, [&](std::ostream& out) {
        // Only whole words are read, so a size of 10 reads offsets 0 and 4 and writes 8 bytes. The
        // narrowing of address + offset below loses nothing because check_dump_mem has bounded the
        // region.
        for (uint64_t offset = 0; offset + 4 <= size; offset += 4) {
            const uint32_t value = esp.read_reg(static_cast<uint32_t>(address + offset));
            // The word is split low byte first, whatever the host's byte order: 0x12345678 is
            // written as 78 56 34 12.
            const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                                   static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
            out.write(bytes, sizeof bytes);
            done += 4;
            // Progress appears once per 256 words. The division by size cannot be by zero, since
            // the loop body needs a size of at least 4.
            if (done % 1024 == 0) {
                print_overwrite(sink, fmt::format("{} bytes read... ({} %)", done, done * 100 / size));
            }
        }
    });
    print_overwrite(sink, fmt::format("Read {} bytes", done), true);
    sink.outLine("Done!");
}

void read_mac(loader::ESPLoader& esp) { esp.sink().outLine(macLine(esp.read_mac())); }

void chip_id(loader::ESPLoader& esp) {
    try {
        const uint32_t id = esp.chip_id();
        esp.sink().outLine(fmt::format("Chip ID: 0x{:08x}", id));
    } catch (const loader::NotSupportedError&) {
        esp.sink().outLine(fmt::format("Warning: {} has no Chip ID. Reading MAC instead.", esp.CHIP_NAME()));
        read_mac(esp);
    }
}

void flash_id(loader::ESPLoader& esp) {
    const uint32_t id = esp.flash_id();
    // The ID is unpacked from the low byte up: 0x1640EF gives manufacturer ef, type 40 and
    // capacity 16, printed as device 4016. A capacity code without a known size prints "Unknown"
    // and is no error.
    const auto manufacturer = static_cast<uint8_t>(id & 0xFF);
    const auto memoryType = static_cast<uint8_t>((id >> 8) & 0xFF);
    const auto capacity = static_cast<uint8_t>((id >> 16) & 0xFF);
    support::OutputSink& sink = esp.sink();
    sink.outLine(fmt::format("Manufacturer: {:02x}", manufacturer));
    sink.outLine(fmt::format("Device: {:02x}{:02x}", memoryType, capacity));
    sink.outLine(fmt::format("Detected flash size: {}", loader::detectedFlashSize(capacity).value_or("Unknown")));
}

void read_flash_status(loader::ESPLoader& esp, const ReadFlashStatusArgs& args) {
    const unsigned bytes = args.bytes;
    esp.sink().outLine(fmt::format("Status value: 0x{:04x}", esp.read_status(bytes)));
}

void write_flash_status(loader::ESPLoader& esp, const WriteFlashStatusArgs& args) {
    const unsigned bytes = args.bytes;
    // Two hex digits per status byte, so that the three lines line up: the value 2 prints as
    // 0x0002 for two bytes and 0x000002 for three.
    auto show = [bytes](uint32_t value) { return fmt::format("0x{:0{}x}", value, bytes * 2); };
    check_write_flash_status(args);
    const uint32_t value = args.value;
    support::OutputSink& sink = esp.sink();
    sink.outLine("Initial flash status: " + show(esp.read_status(bytes)));
    sink.outLine("Setting flash status: " + show(value));
    esp.write_status(value, bytes, args.non_volatile);
    // This is a fresh read from the chip, so bits that did not take the new value show up here.
    // Nothing compares it with the requested value.
    sink.outLine("After flash status:   " + show(esp.read_status(bytes)));
}

void get_security_info(loader::ESPLoader& esp) {
    const loader::SecurityInfo info = esp.get_security_info();
    support::OutputSink& sink = esp.sink();
    sink.outLine(fmt::format("Flags: 0x{:08x} (0b{:b})", info.flags, info.flags));
    sink.outLine(fmt::format("Flash_Crypt_Cnt: 0x{:x}", info.flash_crypt_cnt));
    std::string purposes;
    // to_string prints each purpose as a decimal number, not as a character. An empty list ends up
    // as "()".
    for (uint8_t purpose : info.key_purposes) purposes += (purposes.empty() ? "" : ", ") + std::to_string(purpose);
    sink.outLine(fmt::format("Key_Purposes: ({})", purposes));
}

void run(loader::ESPLoader& esp) { esp.run(); }

}  // namespace flasher
