// Operations on the SPI flash and the link that only read or configure:
// raw SPI flash commands through the chip's SPI controller registers, the
// flash id and status register, the security information, the baud change,
// the hard reset and the flash size codes.
#include "loader/esp_loader.h"

namespace loader {

namespace {

// SPI controller bits.
constexpr uint32_t SPI_USR_COMMAND = 1u << 31;
constexpr uint32_t SPI_USR_MISO = 1u << 28;
constexpr uint32_t SPI_USR_MOSI = 1u << 27;
constexpr uint32_t SPI_CMD_USR = 1u << 18;
// The length field holds bits minus one, so the 7 written below means an 8-bit command.
constexpr unsigned SPI_USR2_COMMAND_LEN_SHIFT = 28;
constexpr unsigned SPI_MOSI_BITLEN_S = 17;
constexpr unsigned SPI_MISO_BITLEN_S = 8;

// The result is taken from W0 alone, which is one 32-bit register.
constexpr unsigned MAX_SPI_READ_BITS = 32;
constexpr size_t MAX_SPI_WRITE_BYTES = 64;
constexpr int SPI_COMMAND_POLLS = 10;

constexpr size_t SECURITY_INFO_LENGTH = 12;

}  // namespace

// Runs one flash command by programming the SPI controller through register reads and writes:
// lengths, phases and data are set up first, then the command is started and polled. The return
// value is W0 as it stands afterwards, so it is only meaningful when read_bits is above zero.
uint32_t ESPLoader::run_spiflash_command(uint8_t spiflash_command, std::span<const uint8_t> data,
                                         unsigned read_bits) {
    if (read_bits > MAX_SPI_READ_BITS) {
        throw FatalError("Reading more than 32 bits back from a SPI flash operation is unsupported");
    }
    if (data.size() > MAX_SPI_WRITE_BYTES) {
        throw FatalError("Writing more than 64 bytes of data with one SPI command is unsupported");
    }
    const ChipTraits& t = traits();
    // The base address is optional in the traits and is dereferenced right after this check.
    if (!t.SPI_REG_BASE) notSupported("run_spiflash_command");
    const uint32_t base = *t.SPI_REG_BASE;
    const uint32_t cmdReg = base;
    const uint32_t usrReg = base + t.SPI_USR_OFFS;
    const uint32_t usr1Reg = base + t.SPI_USR1_OFFS;
    const uint32_t usr2Reg = base + t.SPI_USR2_OFFS;
    const uint32_t w0Reg = base + t.SPI_W0_OFFS;

    uint32_t dataBits = static_cast<uint32_t>(data.size() * 8);
    // These two registers are put back after the command completes, since the setup below
    // overwrites them.
    uint32_t oldUsr = read_reg(usrReg);
    uint32_t oldUsr2 = read_reg(usr2Reg);

    uint32_t flags = SPI_USR_COMMAND;
    if (read_bits > 0) flags |= SPI_USR_MISO;
    if (dataBits > 0) flags |= SPI_USR_MOSI;

    // Chips with separate length registers take each length in its own register, again as bits
    // minus one. The MISO offset is dereferenced on the strength of the MOSI one, so a chip's
    // traits must set both.
    if (t.SPI_MOSI_DLEN_OFFS) {
        if (dataBits > 0) write_reg(base + *t.SPI_MOSI_DLEN_OFFS, dataBits - 1);
        if (read_bits > 0) write_reg(base + *t.SPI_MISO_DLEN_OFFS, read_bits - 1);
    } else {
        // Zero is handled apart because 0 - 1 would wrap and spill over the neighbouring fields.
        // For flash_id, 24 bits to read and none to write give 23 << 8, or 0x1700.
        uint32_t misoLength = read_bits == 0 ? 0 : read_bits - 1;
        uint32_t mosiLength = dataBits == 0 ? 0 : dataBits - 1;
        write_reg(usr1Reg, (misoLength << SPI_MISO_BITLEN_S) | (mosiLength << SPI_MOSI_BITLEN_S));
    }
    write_reg(usrReg, flags);
    write_reg(usr2Reg, (7u << SPI_USR2_COMMAND_LEN_SHIFT) | spiflash_command);
    if (data.empty()) {
        // W0 is returned unmasked, so no earlier value is left in it before the command runs.
        write_reg(w0Reg, 0);
    } else {
        Bytes padded(data.begin(), data.end());
        // readWord takes four bytes at a time, so the data is zero-filled to a whole number of
        // words: 5 bytes become 8, and 64 stay 64.
        padded.resize((padded.size() + 3) / 4 * 4, 0);
        for (size_t i = 0; i < padded.size(); i += 4) {
            write_reg(w0Reg + static_cast<uint32_t>(i), readWord(padded, i));
        }
    }
    // Setting this bit starts the transfer, so it must come after all the setup. The loop below
    // waits for it to read back as zero.
    write_reg(cmdReg, SPI_CMD_USR);

    bool done = false;
    // There is no sleep between polls; the register reads themselves set the pace.
    for (int poll = 0; poll < SPI_COMMAND_POLLS; ++poll) {
        if ((read_reg(cmdReg) & SPI_CMD_USR) == 0) {
            done = true;
            break;
        }
    }
    if (!done) throw FatalError("SPI command did not complete in time");

    uint32_t status = read_reg(w0Reg);
    write_reg(usrReg, oldUsr);
    write_reg(usr2Reg, oldUsr2);
    return status;
}

uint32_t ESPLoader::flash_id() { return run_spiflash_command(SPIFLASH_RDID, {}, 24); }

// Each register is read with its own command and placed one byte higher than the last: 0x02
// followed by 0x40 gives 0x4002. Counts above 3 are treated as 3, and 0 sends nothing and returns
// 0.
uint32_t ESPLoader::read_status(unsigned num_bytes) {
    static constexpr uint8_t commands[] = {SPIFLASH_RDSR, SPIFLASH_RDSR2, SPIFLASH_RDSR3};
    uint32_t status = 0;
    unsigned count = std::min<unsigned>(num_bytes, 3);
    for (unsigned i = 0; i < count; ++i) {
        status += run_spiflash_command(commands[i], {}, 8) << (8 * i);
    }
    return status;
}

// For num_bytes of 2 and 0x4002, this sends 02 40 in one write, then 02 and 40 separately with
// their own commands.
void ESPLoader::write_status(uint32_t new_status, unsigned num_bytes, bool set_non_volatile) {
    static constexpr uint8_t commands[] = {SPIFLASH_WRSR, SPIFLASH_WRSR2, SPIFLASH_WRSR3};
    uint8_t enable = set_non_volatile ? SPIFLASH_WREN : SPIFLASH_WEVSR;
    // Some flash chips take both status bytes in one write, others one at a time: do both.
    if (num_bytes == 2) {
        run_spiflash_command(enable);
        const uint8_t both[] = {static_cast<uint8_t>(new_status), static_cast<uint8_t>(new_status >> 8)};
        run_spiflash_command(SPIFLASH_WRSR, both);
    }
    unsigned count = std::min<unsigned>(num_bytes, 3);
    for (unsigned i = 0; i < count; ++i) {
        // Flash chips drop the write enable after a status write, so it is sent again before each
        // one.
        run_spiflash_command(enable);
        const uint8_t one[] = {static_cast<uint8_t>(new_status)};
        run_spiflash_command(commands[i], one);
        // Moves the next status byte into the low position for the following command.
        new_status >>= 8;
    }
    run_spiflash_command(SPIFLASH_WRDI);
}

SecurityInfo ESPLoader::get_security_info() {
    Response response = check_command("get security info", ESP_GET_SECURITY_INFO);
    // Checked before any indexing, as the fields below reach up to byte 11. A longer response is
    // accepted and its extra bytes are ignored.
    if (response.data.size() < SECURITY_INFO_LENGTH) {
        throw FatalError(fmt::format("Security info response is {} bytes long, expected {}", response.data.size(),
                                     SECURITY_INFO_LENGTH));
    }
    SecurityInfo info;
    info.flags = readWord(response.data, 0);
    info.flash_crypt_cnt = response.data[4];
    // Bytes 5 to 11 are seven purposes of one byte each, following the 4-byte flags and the 1-byte
    // count.
    std::copy(response.data.begin() + 5, response.data.begin() + 12, info.key_purposes.begin());
    return info;
}

void ESPLoader::change_baud(uint32_t baud, bool refusalThrows) {
    stub_and_esp32_function_only("change_baud");
    print("Changing baud rate to {}", baud);
    // The stub also needs the present rate to compute the new divider.
    uint32_t present = IS_STUB() ? _port->baudrate() : 0;
    Bytes request = packWords({baud, present});
    if (refusalThrows) {
        // A loader that refuses keeps its rate: so does the host.
        check_command("change baud rate", ESP_CHANGE_BAUDRATE, request);
    } else {
        command(ESP_CHANGE_BAUDRATE, request);
    }
    print("Changed.");
    _set_port_baudrate(baud);
    sleep(BAUD_CHANGE_SETTLE);
    flush_input();
}

void ESPLoader::hard_reset() {
    print("Hard resetting via RTS pin...");
    // On the usual board wiring, asserting RTS holds the chip in reset and releasing it lets the
    // chip boot, so both calls are needed.
    _setRTS(true);
    sleep(HARD_RESET_PULSE);
    _setRTS(false);
}

uint8_t ESPLoader::parse_flash_size_arg(const ChipTraits& chip, const std::string& arg) {
    return flashSizeCode(chip, arg);
}

}  // namespace loader
