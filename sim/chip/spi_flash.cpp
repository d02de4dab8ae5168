// The simulated SPI NOR flash (see spi_flash.h).
#include "sim/chip/spi_flash.h"

#include <algorithm>
#include <bit>
#include <filesystem>

namespace sim {

namespace {

constexpr uint8_t kWriteEnableLatch = 0x02;  // status register 1 bit 1

// SPI flash opcodes the simulated part understands.
constexpr uint8_t kReadId = 0x9F;
constexpr uint8_t kReadStatus1 = 0x05;
constexpr uint8_t kReadStatus2 = 0x35;
constexpr uint8_t kReadStatus3 = 0x15;
constexpr uint8_t kWriteStatus1 = 0x01;
constexpr uint8_t kWriteStatus2 = 0x31;
constexpr uint8_t kWriteStatus3 = 0x11;
constexpr uint8_t kVolatileWriteEnable = 0x50;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;

// The identification is stored with the byte sent first in the low bits: 4 MB has 22 trailing zero
// bits, giving 0x1640EF, which command() clocks out as EF 40 16.
uint32_t defaultJedecId(uint32_t size) {
    const uint32_t capacityCode = uint32_t(std::countr_zero(size));  // 4 MB -> 0x16
    return 0xEF | 0x40 << 8 | capacityCode << 16;
}

}  // namespace

SpiFlash::SpiFlash(const FlashSettings& settings)
    : jedecId_(settings.jedecId.value_or(defaultJedecId(settings.size))),
      status_(settings.status),
      backingPath_(settings.backingFile) {
    if (settings.size < kBlockSize || !std::has_single_bit(settings.size) || settings.size > (1u << 28))
        throw ScenarioError("flash size " + std::to_string(settings.size) +
                            " is not a power of two between 64 KB and 256 MB");
    // Starting from the erased state means a backing file shorter than the chip leaves the rest of
    // the contents at 0xFF.
    data_.assign(settings.size, 0xFF);
    if (backingPath_.empty()) return;

    namespace fs = std::filesystem;
    std::error_code ec;
    const bool exists = fs::exists(backingPath_, ec);
    if (exists) {
        std::ifstream in(backingPath_, std::ios::binary);
        if (!in) throw ScenarioError("cannot read flash file " + backingPath_);
        in.read(reinterpret_cast<char*>(data_.data()), std::streamsize(data_.size()));
    }
    // A file of another size is rewritten to exactly the chip's size, after its contents were read
    // above: a short one is padded with 0xFF, a long one is cut. The truncating open must
    // therefore stay behind the read.
    if (!exists || fs::file_size(backingPath_, ec) != settings.size) {
        std::ofstream out(backingPath_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data_.data()), std::streamsize(data_.size()));
        if (!out) throw ScenarioError("cannot write flash file " + backingPath_);
    }
    // Opening for both reading and writing keeps the existing contents; an output-only open would
    // truncate the file. It also needs the file to exist, which the step above ensures.
    backing_.open(backingPath_, std::ios::binary | std::ios::in | std::ios::out);
    if (!backing_) throw ScenarioError("cannot open flash file " + backingPath_);
}

// Writes the given range of data_ through to the file, so callers change data_ first. Without a
// backing file it does nothing.
void SpiFlash::persist(uint32_t offset, uint32_t length) {
    if (!backing_.is_open()) return;
    // Ranges arrive already wrapped into [0, size).
    backing_.seekp(std::streamoff(offset));
    backing_.write(reinterpret_cast<const char*>(data_.data() + offset), std::streamsize(length));
    // Flushing on each change lets another reader of the file see it while the chip is still
    // running.
    backing_.flush();
}

void SpiFlash::erase(uint32_t offset, uint32_t length) {
    if (length == 0) return;
    const uint64_t first = offset / kSectorSize;
    // The end is computed in 64 bits so that offset plus length cannot overflow. Offset 0x1800
    // with length 0x1000 gives first 1 and last 2, so both touched sectors are erased whole.
    const uint64_t last = (uint64_t(offset) + length - 1) / kSectorSize;
    const uint64_t sectors = size() / kSectorSize;
    // Sector numbers past the end wrap through the modulo below, and the second bound stops after
    // one full round, so no sector is erased twice however large the length.
    for (uint64_t s = first; s <= last && s < first + sectors; ++s) {
        const uint32_t start = uint32_t((s % sectors) * kSectorSize);
        std::fill_n(data_.begin() + start, kSectorSize, 0xFF);
        persist(start, kSectorSize);
    }
}

// Splits the data where it runs over the end of the chip, so each persist() gets one contiguous
// range. On a 4 MB chip, 32 bytes at 0x3FFFF0 become 16 bytes there and 16 at address 0.
void SpiFlash::program(uint32_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const uint32_t at = uint32_t((uint64_t(offset) + done) % size());
        const size_t chunk = std::min<size_t>(bytes.size() - done, size() - at);
        // The AND only clears bits: writing 0xF0 over 0x3C leaves 0x30, and only an erase brings
        // ones back.
        for (size_t i = 0; i < chunk; ++i) data_[at + i] &= bytes[done + i];
        persist(at, uint32_t(chunk));
        done += chunk;
    }
}

std::vector<uint8_t> SpiFlash::read(uint32_t offset, uint32_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = data_[(uint64_t(offset) + i) % size()];
    return out;
}

// The answer has misoBytes bytes for every opcode; those a command does not fill stay 0xFF. A
// status write without a prior enable changes nothing and reports nothing.
std::vector<uint8_t> SpiFlash::command(uint8_t opcode, std::span<const uint8_t> mosi, size_t misoBytes) {
    std::vector<uint8_t> miso(misoBytes, 0xFF);
    // Either enable permits a status write, and both kinds change the same in-memory registers,
    // which are not stored in the backing file.
    const bool writable = (status_[0] & kWriteEnableLatch) != 0 || volatileWriteEnabled_;
    // One enable covers one status write: both forms are used up, so the host must enable again
    // before the next.
    auto statusWritten = [&] {
        status_[0] &= uint8_t(~kWriteEnableLatch);
        volatileWriteEnabled_ = false;
    };
    auto readBack = [&](uint8_t value) {
        for (auto& b : miso) b = value;  // a status register repeats while clocked
    };
    switch (opcode) {
    case kReadId:
        for (size_t i = 0; i < misoBytes; ++i) miso[i] = i < 3 ? uint8_t(jedecId_ >> (8 * i)) : 0xFF;
        break;
    case kReadStatus1: readBack(status_[0]); break;
    case kReadStatus2: readBack(status_[1]); break;
    case kReadStatus3: readBack(status_[2]); break;
    case kWriteEnable: status_[0] |= kWriteEnableLatch; break;
    case kVolatileWriteEnable: volatileWriteEnabled_ = true; break;
    case kWriteDisable:
        status_[0] &= uint8_t(~kWriteEnableLatch);
        volatileWriteEnabled_ = false;
        break;
    case kWriteStatus1:
        if (writable && !mosi.empty()) {
            status_[0] = uint8_t(mosi[0] & ~0x03);  // BUSY and WEL are not writable
            // A second data byte also sets status register 2, so one command can write both; with
            // a single byte register 2 keeps its value.
            if (mosi.size() >= 2) status_[1] = mosi[1];
            statusWritten();
        }
        break;
    case kWriteStatus2:
        if (writable && !mosi.empty()) {
            status_[1] = mosi[0];
            statusWritten();
        }
        break;
    case kWriteStatus3:
        if (writable && !mosi.empty()) {
            status_[2] = mosi[0];
            statusWritten();
        }
        break;
    default: break;
    }
    return miso;
}

// Adds up the time for the sectors erase() would touch, taking a 64 KB block erase wherever an
// aligned block lies wholly inside the range. Offset 0xF000 with length 0x12000 costs a sector, a
// block and a sector: 45 + 150 + 45 = 240 ms.
std::chrono::microseconds SpiFlash::eraseTime(uint32_t offset, uint32_t length) {
    using std::chrono::microseconds;
    constexpr microseconds kSectorErase{45'000};   // 4 KB sector, typical
    constexpr microseconds kBlockErase{150'000};   // 64 KB block, typical
    if (length == 0) return microseconds{0};
    microseconds total{0};
    // Rounding down to a sector start charges the first sector in full even when the range begins
    // inside it.
    uint64_t at = offset / kSectorSize * kSectorSize;
    const uint64_t end = uint64_t(offset) + length;
    while (at < end) {
        if (at % kBlockSize == 0 && at + kBlockSize <= end) {
            total += kBlockErase;
            at += kBlockSize;
        } else {
            total += kSectorErase;
            at += kSectorSize;
        }
    }
    return total;
}

std::chrono::microseconds SpiFlash::programTime(uint32_t length) {
    constexpr int64_t kPageProgramUs = 700;  // 256-byte page, typical
    // Rounds up to whole pages by length alone: 256 bytes take 700 us, 257 take 1400 us and 0 take
    // none. The offset is not known here, so page boundaries crossed by an unaligned write are not
    // counted.
    return std::chrono::microseconds((int64_t(length) + kPageSize - 1) / kPageSize * kPageProgramUs);
}

std::chrono::nanoseconds SpiFlash::readTime(uint32_t length) {
    constexpr int64_t kReadNsPerByte = 100;  // the ROM loader's MD5 runs at the same speed
    // Nanoseconds keep short reads exact: one byte is 100 ns, which would round to zero in whole
    // microseconds.
    return std::chrono::nanoseconds(int64_t(length) * kReadNsPerByte);
}

}  // namespace sim
