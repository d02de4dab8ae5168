// The ROM loader's command interpreter (see rom_loader.h).
#include "sim/chip/rom_loader.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "sim/chip/spi_controller.h"

namespace sim {

using namespace sim::rom;

// One decoded request, as handle() passes it to a command handler. The data span points into the
// caller's packet, so it must not be kept after the handler returns; memData copies its bytes for
// that reason.
struct RomLoader::Request {
    uint8_t command;
    uint32_t checksum;
    std::span<const uint8_t> data;
};

// A RAM download or a flash write between its begin and its end.
struct RomLoader::Download {
    uint32_t offset = 0;
    uint32_t size = 0;       // RAM: total bytes; flash: bytes erased or to be inflated
    // For flash writes this bounds the sequence number: a block whose number is not below it is
    // refused.
    uint32_t blocks = 0;
    uint32_t blockSize = 0;
    // Blocks must arrive in order from 0. It advances once a block is stored, so a repeated or
    // skipped block is refused with kErrFailedToAct.
    uint32_t nextSeq = 0;
    uint32_t written = 0;    // bytes stored so far
    bool compressed = false;
};

// One zlib stream fed block by block, as the ROM's inflater takes it.
class RomLoader::Inflater {
public:
    // Null allocators make zlib use its own, and the value-initialised stream_ gives inflateInit
    // the null input pointer it expects. A failed init leaves ok_ false, so feed() refuses every
    // block.
    Inflater() {
        stream_.zalloc = Z_NULL;
        stream_.zfree = Z_NULL;
        stream_.opaque = Z_NULL;
        ok_ = inflateInit(&stream_) == Z_OK;
    }
    // inflateEnd may run only on a stream that inflateInit set up, hence the check.
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    // A copy would share zlib's internal state, and both destructors would free it.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates one block; false on a broken stream or data after its end.
    bool feed(std::span<const uint8_t> input, std::vector<uint8_t>& output) {
        if (!ok_) return false;
        // Once the stream has ended, an empty block is still accepted, but further bytes are an
        // error.
        if (finished_) return input.empty();
        // zlib declares the input pointer non-const by default, though inflate does not write
        // through it.
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = uInt(input.size());
        std::array<uint8_t, 16384> chunk{};
        // Each round drains up to 16384 bytes, so one block may take several: 40000 inflated bytes
        // come out as 16384, 16384 and 7232.
        while (true) {
            stream_.next_out = chunk.data();
            stream_.avail_out = uInt(chunk.size());
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            output.insert(output.end(), chunk.data(), chunk.data() + (chunk.size() - stream_.avail_out));
            if (rc == Z_STREAM_END) {
                finished_ = true;
                // Bytes left over behind the end of the stream make the block invalid, although
                // the inflated output has already been appended.
                return stream_.avail_in == 0;
            }
            // Reached when the last round used up the input and filled the chunk exactly: the next
            // call can make no progress, which is no error in a stream fed in pieces.
            if (rc == Z_BUF_ERROR) return true;  // needs the next block
            if (rc != Z_OK) return false;
            // Room left in the chunk shows that zlib holds no more output for this input. A full
            // chunk needs another round even with no input left.
            if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
        }
    }

private:
    z_stream stream_{};
    bool ok_ = false;
    bool finished_ = false;
};

// The four references are kept, not copied, so the objects behind them must outlive the loader.
RomLoader::RomLoader(const ChipFacts& facts, const Scenario& scenario, AddressSpace& memory, SpiFlash& flash)
    : facts_(facts), scenario_(scenario), memory_(memory), flash_(flash), syncsToIgnore_(scenario.unansweredSyncs) {}

// Defined here because the unique_ptr members need the complete Download and Inflater types to
// delete them, and the header only declares those.
RomLoader::~RomLoader() = default;

// Any half-finished write is dropped, so data commands fail until a new begin. ramSegments_ is
// kept, so the record of stored RAM blocks runs on across resets.
void RomLoader::restart() {
    ram_.reset();
    flashWrite_.reset();
    inflater_.reset();
    syncsToIgnore_ = scenario_.unansweredSyncs;
    lastReadValue_ = 0;
}

// Builds direction, command, 16-bit length, 32-bit value, payload and a zeroed status. The length
// counts payload and status but not the 8-byte header: a 32-byte payload with a 4-byte status
// gives 36.
void RomLoader::answer(LoaderOutcome& out, uint8_t command, uint32_t value, std::span<const uint8_t> payload) const {
    Bytes packet{kAnswerDirection, command};
    putU16(packet, uint16_t(payload.size() + facts_.statusLength));
    putU32(packet, value);
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.resize(packet.size() + facts_.statusLength, 0);  // status: success, error code 0
    out.answers.push_back(std::move(packet));
}

// Same layout as answer() with no payload and a zero value: the status starts with 1 and the error
// code, then zeros up to statusLength.
void RomLoader::fail(LoaderOutcome& out, uint8_t command, uint8_t error) const {
    Bytes packet{kAnswerDirection, command};
    putU16(packet, uint16_t(facts_.statusLength));
    putU32(packet, 0);
    packet.push_back(0x01);
    packet.push_back(error);
    // Two status bytes are already in place, so statusLength must be at least 2; at exactly 2 the
    // size does not change.
    packet.resize(packet.size() + facts_.statusLength - 2, 0);
    out.answers.push_back(std::move(packet));
}

// The refusal goes out under kUnsupportedAnswerCode, while out.command still holds the code the
// host sent.
void RomLoader::unsupported(LoaderOutcome& out) const { fail(out, kUnsupportedAnswerCode, ROM_INVALID_RECV_MSG); }

// Checks the framing, looks the command up and runs its handler, which fills in the outcome.
// Malformed requests and refused commands get an error answer and change no loader state.
LoaderOutcome RomLoader::handle(std::span<const uint8_t> packet) {
    struct Entry {
        uint8_t code;
        void (RomLoader::*run)(const Request&, LoaderOutcome&);
        bool inSecureDownloadMode;  // still served in secure download mode
    };
    // FLASH_DEFL_END shares flashEnd and FLASH_ENCRYPT_DATA shares flashData. That works because
    // handlers answer with rq.command instead of a fixed code.
    static constexpr Entry kCommands[] = {
        {ESP_FLASH_BEGIN, &RomLoader::flashBegin, true},
        {ESP_FLASH_DATA, &RomLoader::flashData, true},
        {ESP_FLASH_END, &RomLoader::flashEnd, true},
        {ESP_MEM_BEGIN, &RomLoader::memBegin, false},
        {ESP_MEM_END, &RomLoader::memEnd, false},
        {ESP_MEM_DATA, &RomLoader::memData, false},
        {ESP_SYNC, &RomLoader::sync, true},
        {ESP_WRITE_REG, &RomLoader::writeReg, false},
        {ESP_READ_REG, &RomLoader::readReg, false},
        {ESP_SPI_SET_PARAMS, &RomLoader::spiSetParams, true},
        {ESP_SPI_ATTACH, &RomLoader::spiAttach, true},
        {ESP_READ_FLASH_SLOW, &RomLoader::readFlashSlow, false},
        {ESP_CHANGE_BAUDRATE, &RomLoader::changeBaudrate, true},
        {ESP_FLASH_DEFL_BEGIN, &RomLoader::deflBegin, true},
        {ESP_FLASH_DEFL_DATA, &RomLoader::deflData, true},
        {ESP_FLASH_DEFL_END, &RomLoader::flashEnd, true},
        {ESP_SPI_FLASH_MD5, &RomLoader::flashMd5, false},
        {ESP_GET_SECURITY_INFO, &RomLoader::securityInfo, true},
        {ESP_FLASH_ENCRYPT_DATA, &RomLoader::flashData, true},
    };

    LoaderOutcome out;
    if (packet.size() < 2 || packet[0] != kRequestDirection) return out;  // not a request: ignored
    out.command = packet[1];
    // The size test comes first so that the length field is read only from a full header. The
    // field must match the bytes behind the header exactly: a READ_REG packet has 12 bytes and
    // states 4.
    if (packet.size() < kHeaderSize || getU16(packet, 2) != packet.size() - kHeaderSize) {
        fail(out, packet[1], ROM_INVALID_RECV_MSG);
        return out;
    }
    const Request rq{packet[1], getU32(packet, 4), packet.subspan(kHeaderSize)};
    const Entry* entry = nullptr;
    for (const auto& e : kCommands)
        if (e.code == rq.command) entry = &e;
    const auto& refused = scenario_.romRefusedCommands;
    // The null test must stay first, because the last condition dereferences entry.
    if (entry == nullptr || !romHasCommand(facts_, rq.command) ||
        std::find(refused.begin(), refused.end(), rq.command) != refused.end() ||
        (scenario_.secureDownloadMode && !entry->inSecureDownloadMode)) {
        unsupported(out);
        return out;
    }
    (this->*entry->run)(rq, out);
    return out;
}

// A valid SYNC is 07 07 12 20 followed by 32 bytes of 0x55. A malformed one gets an error answer
// and does not use up one of the SYNCs to be ignored.
void RomLoader::sync(const Request& rq, LoaderOutcome& out) {
    static constexpr uint8_t kHead[] = {0x07, 0x07, 0x12, 0x20};
    const bool valid = rq.data.size() == 36 && std::equal(rq.data.begin(), rq.data.begin() + 4, kHead) &&
                       std::all_of(rq.data.begin() + 4, rq.data.end(), [](uint8_t b) { return b == 0x55; });
    if (!valid) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    // Right after a reset the ROM is still settling on the host's rate and
    // lets the first SYNC (or first few) pass without an answer.
    if (syncsToIgnore_ > 0) {
        // The outcome returns with its command set but no answers, so the host sees silence.
        --syncsToIgnore_;
        return;
    }
    const uint32_t value = scenario_.syncAnswerValue.value_or(kSyncAnswerValue);
    for (int i = 0; i < 8; ++i) answer(out, rq.command, value);
}

void RomLoader::readReg(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != 4) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    // Remembered because writeReg repeats it in its answer on chips with writeRegEchoesLastRead.
    lastReadValue_ = memory_.read(getU32(rq.data, 0));
    answer(out, rq.command, lastReadValue_);
}

// The data is a list of 16-byte records (address, value, mask, delay) applied in order, so a later
// record sees what an earlier one wrote. An empty list or a partial record is refused before
// anything is written.
void RomLoader::writeReg(const Request& rq, LoaderOutcome& out) {
    if (rq.data.empty() || rq.data.size() % 16 != 0) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    const SpiLayout& spi = facts_.spi;
    for (size_t at = 0; at < rq.data.size(); at += 16) {
        const uint32_t address = getU32(rq.data, at);
        const uint32_t value = getU32(rq.data, at + 4);
        const uint32_t mask = getU32(rq.data, at + 8);
        const uint32_t delayUs = getU32(rq.data, at + 12);
        // A zero mask skips both the read and the write, leaving a record that only waits.
        if (mask != 0) {
            // Bits outside the mask keep their old value: 0x1234 with value 0x00FF and mask 0x00F0
            // becomes 0x12F4.
            uint32_t word = (memory_.read(address) & ~mask) | (value & mask);
            // The address is compared in canonical form, and setting the start bit runs the SPI
            // command at once. This happens before the word is stored, so the command's other
            // registers must have been written by earlier records or packets.
            if (memory_.canonical(address) == spi.base && (word & kSpiCmdUsr) != 0) {
                runSpiUserCommand(spi, memory_, flash_);
                word &= ~kSpiCmdUsr;  // the controller clears the start bit when done
            }
            memory_.write(address, word);
        }
        // Added for every record, whatever the pacing settings are.
        out.busy += std::chrono::microseconds(delayUs);
    }
    // The ESP8266 ROM leaves the value field as its last register read set it.
    answer(out, rq.command, facts_.writeRegEchoesLastRead ? lastReadValue_ : 0);
}

// The 16-byte header holds the block length at 0 and the sequence number at 4. Success guarantees
// the whole header is present, so callers can read the sequence number without another size check.
std::optional<std::span<const uint8_t>> RomLoader::dataBlock(const Request& rq, LoaderOutcome& out) const {
    if (rq.data.size() < 16 || getU32(rq.data, 0) != rq.data.size() - 16) {
        fail(out, rq.command, ROM_INVALID_RECV_MSG);
        return std::nullopt;
    }
    auto block = rq.data.subspan(16);
    // The request's field is 32 bits wide and the computed checksum 8, so the upper 24 bits must
    // be zero. For the bytes 01 02 the checksum is 0xEF ^ 0x01 ^ 0x02 = 0xEC.
    if (rq.checksum != checksum(block)) {
        fail(out, rq.command, kErrBadChecksum);
        return std::nullopt;
    }
    return block;
}

// Replaces any RAM download in progress and restarts its sequence at 0; memory stays untouched
// until the first block.
void RomLoader::memBegin(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != 16) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    ram_ = std::make_unique<Download>();
    ram_->size = getU32(rq.data, 0);
    ram_->blocks = getU32(rq.data, 4);
    ram_->blockSize = getU32(rq.data, 8);
    ram_->offset = getU32(rq.data, 12);
    answer(out, rq.command, 0);
}

void RomLoader::memData(const Request& rq, LoaderOutcome& out) {
    auto block = dataBlock(rq, out);
    if (!block) return;
    const uint32_t seq = getU32(rq.data, 4);
    // Refuses a block without a begin, out of order, longer than the announced block size, or
    // running past the announced total.
    if (!ram_ || seq != ram_->nextSeq || block->size() > ram_->blockSize ||
        ram_->written + block->size() > ram_->size)
        return fail(out, rq.command, kErrFailedToAct);
    // Placed by sequence number: offset 0x40080000 with blocks of 0x1800 bytes puts block 2 at
    // 0x40083000.
    const uint32_t address = ram_->offset + seq * ram_->blockSize;
    memory_.writeBytes(address, *block);
    ramSegments_.push_back({address, {block->begin(), block->end()}});
    ram_->written += uint32_t(block->size());
    ++ram_->nextSeq;
    answer(out, rq.command, 0);
}

// A non-zero first word ends the download and stays in the loader; zero asks the caller to jump to
// the address in the second word. The jump is only reported through the outcome, next to the
// answer.
void RomLoader::memEnd(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != 8) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    const bool noEntry = getU32(rq.data, 0) != 0;
    ram_.reset();
    answer(out, rq.command, 0);
    if (!noEntry) {
        out.exit = LoaderExit::JumpToRam;
        out.entry = getU32(rq.data, 4);
    }
}

uint32_t RomLoader::eraseLength(uint32_t offset, uint32_t eraseSize) const {
    // Chips without the quirk erase just what was asked, and a zero request stays zero.
    if (!facts_.romEraseQuirk || eraseSize == 0) return eraseSize;
    // The ESP8266 ROM counts the sectors up to the next 64 KB block twice:
    // asked for m sectors it erases min(head, m) + m, head being the sectors
    // from the offset to the next block boundary. Hosts ask for less to
    // compensate.
    const uint32_t sector = SpiFlash::kSectorSize;
    const uint32_t sectorsPerBlock = SpiFlash::kBlockSize / sector;
    // Rounded up, so a partly covered sector counts as a whole one.
    const uint32_t m = (eraseSize + sector - 1) / sector;
    const uint32_t head = sectorsPerBlock - (offset / sector) % sectorsPerBlock;
    // With 4 KB sectors, offset 0x3000 and 20 sectors asked for, head is 16 - 3 = 13, so 13 + 20 =
    // 33 sectors are erased.
    return (std::min(head, m) + m) * sector;
}

// The erase itself happens regardless of pacing; the setting decides only whether its time is
// added to busy.
void RomLoader::eraseForWrite(uint32_t offset, uint32_t length, LoaderOutcome& out) {
    flash_.erase(offset, length);
    if (scenario_.pacing.flash) out.busy += SpiFlash::eraseTime(offset, length);
}

// Some ROMs take a fifth parameter word; its presence is checked by length, but its value is not
// used. Dropping the inflater ends any compressed write that was under way.
void RomLoader::flashBegin(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != (facts_.fiveWordFlashBegin ? 20u : 16u)) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    auto write = std::make_unique<Download>();
    const uint32_t eraseSize = getU32(rq.data, 0);
    write->blocks = getU32(rq.data, 4);
    write->blockSize = getU32(rq.data, 8);
    write->offset = getU32(rq.data, 12);
    write->size = eraseSize;
    eraseForWrite(write->offset, eraseLength(write->offset, eraseSize), out);
    flashWrite_ = std::move(write);
    inflater_.reset();
    answer(out, rq.command, 0);
}

void RomLoader::flashData(const Request& rq, LoaderOutcome& out) {
    auto block = dataBlock(rq, out);
    if (!block) return;
    const uint32_t seq = getU32(rq.data, 4);
    // A write opened by deflBegin is refused here, since its blocks hold a zlib stream and not
    // flash contents.
    if (!flashWrite_ || flashWrite_->compressed || seq != flashWrite_->nextSeq || seq >= flashWrite_->blocks ||
        block->size() > flashWrite_->blockSize)
        return fail(out, rq.command, kErrFailedToAct);
    flash_.program(flashWrite_->offset + seq * flashWrite_->blockSize, *block);
    if (scenario_.pacing.flash) out.busy += SpiFlash::programTime(uint32_t(block->size()));
    flashWrite_->written += uint32_t(block->size());
    ++flashWrite_->nextSeq;
    answer(out, rq.command, 0);
}

// Closes plain and compressed writes alike and also succeeds when none is open. The argument word
// picks what follows: 0 reboots, anything else runs the application.
void RomLoader::flashEnd(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != 4) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    flashWrite_.reset();
    inflater_.reset();
    answer(out, rq.command, 0);
    out.exit = getU32(rq.data, 0) == 0 ? LoaderExit::Reboot : LoaderExit::RunUserCode;
}

void RomLoader::deflBegin(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != (facts_.fiveWordFlashBegin ? 20u : 16u)) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    auto write = std::make_unique<Download>();
    write->size = getU32(rq.data, 0);
    write->blocks = getU32(rq.data, 4);
    write->blockSize = getU32(rq.data, 8);
    write->offset = getU32(rq.data, 12);
    write->compressed = true;
    // The length is used as given, without the eraseLength() correction that flashBegin applies.
    // The same size later caps the inflated output.
    eraseForWrite(write->offset, write->size, out);
    flashWrite_ = std::move(write);
    // Every compressed write is a zlib stream of its own, so it needs a fresh inflater.
    inflater_ = std::make_unique<Inflater>();
    answer(out, rq.command, 0);
}

void RomLoader::deflData(const Request& rq, LoaderOutcome& out) {
    auto block = dataBlock(rq, out);
    if (!block) return;
    const uint32_t seq = getU32(rq.data, 4);
    if (!flashWrite_ || !flashWrite_->compressed || !inflater_ || seq != flashWrite_->nextSeq ||
        seq >= flashWrite_->blocks || block->size() > flashWrite_->blockSize)
        return fail(out, rq.command, kErrFailedToAct);
    std::vector<uint8_t> inflated;
    // The cap is checked after inflating but before programming, so an oversized block never
    // reaches the flash. The stream has consumed the block by then, and a new begin is needed for
    // a fresh one.
    if (!inflater_->feed(*block, inflated) || flashWrite_->written + inflated.size() > flashWrite_->size)
        return fail(out, rq.command, kErrDeflate);
    // Inflated sizes vary, so the position follows the bytes written, not the sequence number:
    // after blocks of 5000 and 3000 bytes the third lands at offset + 8000.
    flash_.program(flashWrite_->offset + flashWrite_->written, inflated);
    if (scenario_.pacing.flash) out.busy += SpiFlash::programTime(uint32_t(inflated.size()));
    flashWrite_->written += uint32_t(inflated.size());
    ++flashWrite_->nextSeq;
    answer(out, rq.command, 0);
}

// The parameters are checked for length and otherwise ignored; the flash model keeps its own
// settings.
void RomLoader::spiSetParams(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != 24) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    answer(out, rq.command, 0);
}

// Like spiSetParams, this acknowledges a request of the right length without acting on it.
void RomLoader::spiAttach(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != 8) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    answer(out, rq.command, 0);
}

void RomLoader::readFlashSlow(const Request& rq, LoaderOutcome& out) {
    static constexpr uint32_t kMaxSlowRead = 64;
    if (rq.data.size() != 8) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    const uint32_t length = getU32(rq.data, 4);
    // Longer reads are refused outright, not shortened to the limit.
    if (length > kMaxSlowRead) return fail(out, rq.command, kErrFlashReadLength);
    const auto bytes = flash_.read(getU32(rq.data, 0), length);
    answer(out, rq.command, 0, bytes);
}

// A zero rate is refused. The new rate is only reported in switchBaud, because the acknowledgement
// still has to leave at the old one.
void RomLoader::changeBaudrate(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != 8 || getU32(rq.data, 0) == 0) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    answer(out, rq.command, 0);
    out.switchBaud = getU32(rq.data, 0);
}

// Hashes the flash range given by the first two words; the other two must be present but are not
// read. The digest is returned as 32 lowercase hex characters, not as 16 raw bytes.
void RomLoader::flashMd5(const Request& rq, LoaderOutcome& out) {
    if (rq.data.size() != 16) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    const auto bytes = flash_.read(getU32(rq.data, 0), getU32(rq.data, 4));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    // EVP_Digest returns 1 on success, so any other result is reported as a flash read error.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digestLength, EVP_md5(), nullptr) != 1)
        return fail(out, rq.command, kErrFlashRead);
    Bytes hex;
    for (unsigned i = 0; i < digestLength; ++i) {
        // The third char takes the terminator snprintf writes, which is not sent.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex.push_back(uint8_t(two[0]));
        hex.push_back(uint8_t(two[1]));
    }
    // One byte per 0.1 microsecond: 1,000,000 bytes add 100,000 microseconds.
    if (scenario_.pacing.flash) out.busy += std::chrono::microseconds(bytes.size() / 10);  // about 10 MB/s
    answer(out, rq.command, 0, hex);
}

// The request must carry no data. The record is 12 bytes: 4 of flags, 1 count byte and 7 key
// purposes.
void RomLoader::securityInfo(const Request& rq, LoaderOutcome& out) {
    if (!rq.data.empty()) return fail(out, rq.command, ROM_INVALID_RECV_MSG);
    const auto& info = scenario_.security;
    Bytes record;
    // Flags given by the scenario win even if they disagree with secureDownloadMode; otherwise the
    // value is 4 in that mode and 0 outside it.
    putU32(record, info.flags.value_or(scenario_.secureDownloadMode ? 1u << 2 : 0u));
    record.push_back(info.flashCryptCnt);
    record.insert(record.end(), info.keyPurposes.begin(), info.keyPurposes.end());
    answer(out, rq.command, 0, record);
}

}  // namespace sim
