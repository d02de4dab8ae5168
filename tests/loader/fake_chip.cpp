// The scripted ROM loader of the link tests.
#include "fake_chip.h"

namespace loader::testing {

namespace {
// Plays the chip's side of the serial protocol. Bytes written to the port are unframed into
// requests, recorded, and dispatched by command code; the replies are framed back into the same
// port. Register writes land in a map, and setting bit 18 of the SPI command register runs a
// simulated flash command on the values already stored there. That command leaves its result in
// the first data register and starts a countdown during which the command register reads as busy.
uint32_t word(const Bytes& b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
void put(Bytes& out, uint32_t w) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}
}  // namespace

void FakeChip::onWrite(ScriptedPort& port, const Bytes& written) {
    for (const Bytes& request : unframe(written)) {
        // Packets shorter than the eight-byte header, or whose direction byte is not 0, are
        // dropped unrecorded.
        if (request.size() < 8 || request[0] != 0) continue;
        // Recording comes before the silent check, so tests can count requests that got no reply.
        ops.push_back(request[1]);
        requests.push_back(request);
        if (!silent) handle(port, request);
    }
}

void FakeChip::answer(ScriptedPort& port, uint8_t op, uint32_t value, Bytes data, bool failed) {
    Bytes packet = {0x01, op, 0, 0};
    put(packet, value);
    packet.insert(packet.end(), data.begin(), data.end());
    Bytes status(statusLength, 0);
    // Failure writes two status bytes, so statusLength must be at least 2.
    if (failed) {
        status[0] = 0x01;
        status[1] = 0x05;
    }
    packet.insert(packet.end(), status.begin(), status.end());
    // The length covers data plus status but not the header, so it is filled in last: 64 data
    // bytes and 4 status bytes give 68.
    size_t length = packet.size() - 8;
    packet[2] = static_cast<uint8_t>(length);
    packet[3] = static_cast<uint8_t>(length >> 8);
    port.arriveFrame(packet);
}

uint32_t FakeChip::readRegister(uint32_t addr) {
    if (traits_->SPI_REG_BASE && addr == *traits_->SPI_REG_BASE) {
        // With spiBusyPolls at 2, two reads return the busy bit and the third returns 0.
        if (busyLeft_ > 0) {
            --busyLeft_;
            return 1u << 18;
        }
        return 0;
    }
    // Using find keeps reads from adding entries; an unset register reads as 0.
    auto it = regs.find(addr);
    return it == regs.end() ? 0 : it->second;
}

void FakeChip::writeRegister(uint32_t addr, uint32_t value, uint32_t mask) {
    // Bits outside the mask survive: writing 0xAB with mask 0x0F over 0xF0 gives 0xFB.
    regs[addr] = (regs[addr] & ~mask) | (value & mask);
    if (traits_->SPI_REG_BASE && addr == *traits_->SPI_REG_BASE && (value & (1u << 18))) runSpiCommand();
}

void FakeChip::runSpiCommand() {
    const ChipTraits& t = *traits_;
    uint32_t base = *t.SPI_REG_BASE;
    uint32_t usr = regs[base + t.SPI_USR_OFFS];
    uint8_t command = static_cast<uint8_t>(regs[base + t.SPI_USR2_OFFS] & 0xFF);
    size_t dataBytes = 0;
    if (usr & (1u << 27)) {
        // The length is stored as bits minus one, either in its own register or in a nine-bit
        // field of USR1. A stored 23 means 24 bits, or 3 bytes.
        uint32_t bits = t.SPI_MOSI_DLEN_OFFS ? regs[base + *t.SPI_MOSI_DLEN_OFFS]
                                             : (regs[base + t.SPI_USR1_OFFS] >> 17) & 0x1FF;
        dataBytes = (bits + 1) / 8;
    }
    Bytes data;
    for (size_t i = 0; i < dataBytes; i += 4) put(data, regs[base + t.SPI_W0_OFFS + static_cast<uint32_t>(i)]);
    // Whole words were copied, so the surplus bytes of the last one are cut off.
    data.resize(dataBytes);
    spiCommands.push_back({command, data, (usr & (1u << 28)) != 0});
    uint32_t result = 0;
    switch (command) {
        case 0x9F: result = flashId; break;
        case 0x05: result = flashStatus[0]; break;
        case 0x35: result = flashStatus[1]; break;
        case 0x15: result = flashStatus[2]; break;
        default: result = regs[base + t.SPI_W0_OFFS]; break;
    }
    // The result overwrites the first data register, which is why the outgoing data was copied
    // beforehand.
    regs[base + t.SPI_W0_OFFS] = result;
    busyLeft_ = spiBusyPolls;
}

void FakeChip::handle(ScriptedPort& port, const Bytes& request) {
    uint8_t op = request[1];
    Bytes data(request.begin() + 8, request.end());
    // Refusal is checked first, so a refused command changes no registers.
    if (refuseOp && *refuseOp == op) {
        answer(port, op, 0, {}, true);
        return;
    }
    switch (op) {
        case 0x08:  // SYNC
            if (ignoreSyncs > 0) {
                --ignoreSyncs;
                return;
            }
            // One SYNC brings eight answers, which the reader has to drain before its next
            // command.
            for (int i = 0; i < 8; ++i) answer(port, op, stub ? 0 : 0x20120707, {});
            return;
        case 0x0A:  // READ_REG
            if (secureDownload) {
                // An answer under another code that says "invalid command".
                Bytes packet = {0x01, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0x01, 0x05, 0x00, 0x00};
                port.arriveFrame(packet);
                return;
            }
            answer(port, op, readRegister(word(data, 0)), {});
            return;
        case 0x09:  // WRITE_REG
            // Each record takes 16 bytes and is applied in order; an incomplete tail is ignored.
            for (size_t off = 0; off + 16 <= data.size(); off += 16) {
                RegWrite w{word(data, off), word(data, off + 4), word(data, off + 8), word(data, off + 12)};
                regWrites.push_back(w);
                writeRegister(w.addr, w.value, w.mask);
            }
            answer(port, op, 0, {});
            return;
        case 0x0E: {  // READ_FLASH_SLOW
            uint32_t addr = word(data, 0), length = word(data, 4);
            // The requested range must lie inside flash, so tests fill it before reading.
            Bytes block(flash.begin() + addr, flash.begin() + addr + length);
            if (shortFlashBlock >= 0 && addr / 64 == static_cast<uint32_t>(shortFlashBlock)) block.pop_back();
            answer(port, op, 0, block);
            return;
        }
        case 0x0F:  // CHANGE_BAUDRATE
            baudChanges.emplace_back(word(data, 0), word(data, 4));
            answer(port, op, 0, {});
            return;
        case 0x14:  // GET_SECURITY_INFO
            answer(port, op, 0, securityInfo);
            return;
        default:
            answer(port, op, 0, {});
            return;
    }
}

}  // namespace loader::testing
