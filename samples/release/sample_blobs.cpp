// sample_blobs: the data images of the sample firmware release that no
// compiler makes.
//
//   sample_blobs otadata OUT          the initial OTA data: 8 KB, the first
//                                     entry selecting the first OTA slot
//   sample_blobs spiffs OUT SIZE TEXT a file-system image of SIZE bytes that
//                                     looks like SPIFFS and holds one file
//                                     "/version.txt" with TEXT
//   sample_blobs filler OUT SIZE      SIZE bytes of firmware-like filler for
//                                     the large application (compresses
//                                     about as well as real code does)
//
// Every output is a pure function of the arguments, so two builds of the
// release are byte for byte the same. Files are written all at once or not
// at all. Usage mistakes end with status 2, failures to write with 1.
#include <zlib.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "support/atomic_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, size_t at, uint16_t value) {
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

void put32(Bytes& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

// ---- OTA data ----------------------------------------------------------------

// Two 4 KB sectors, one selection entry at the start of each:
//   ota_seq u32, seq_label 20 bytes, ota_state u32, crc u32
// crc is the CRC-32 (IEEE 802.3) of the four ota_seq bytes, computed from an
// all-ones start value: zlib's crc32() seeded with 0xFFFFFFFF instead of 0,
// which is the chip ROM's crc32_le(0xFFFFFFFF, ...) that the ESP32's
// bootloader checks the entry with. Sequence 1 selects the first OTA slot
// ((seq - 1) modulo the number of slots).
constexpr size_t kOtaDataSize = 0x2000;
constexpr uint32_t kOtaSeqFirstSlot = 1;
constexpr uint32_t kOtaStateUndefined = 0xFFFFFFFF;  // no rollback tracking: bootable

uint32_t otaSeqCrc(uint32_t seq) {
    const std::array<Bytef, 4> bytes{Bytef(seq), Bytef(seq >> 8), Bytef(seq >> 16), Bytef(seq >> 24)};
    return uint32_t(crc32(0xFFFFFFFFUL, bytes.data(), uInt(bytes.size())));
}

Bytes otaData() {
    Bytes out(kOtaDataSize, 0xFF);
    put32(out, 0, kOtaSeqFirstSlot);
    // seq_label (bytes 4-23) stays erased.
    put32(out, 24, kOtaStateUndefined);
    put32(out, 28, otaSeqCrc(kOtaSeqFirstSlot));
    return out;
}

// ---- SPIFFS-like file system ---------------------------------------------------

// The layout of the ESP32's usual SPIFFS configuration: 4 KB blocks of
// 256-byte pages; the first page of every block is its object lookup page
// (one 16-bit object id per page of the block, 0xFFFF free) ending in the
// block's magic; used pages start with a 5-byte header (object id, span
// index, flags with the used/final/index bits cleared). One file: an index
// page (object id with the top bit set) and one data page.
constexpr size_t kBlock = 4096;
constexpr size_t kPage = 256;
constexpr uint16_t kObjectId = 0x0001;
constexpr uint16_t kIndexFlag = 0x8000;
// Page flags are set by clearing their bits.
constexpr uint8_t kFlagUsed = 0x01, kFlagFinal = 0x02, kFlagIndex = 0x04;
constexpr uint8_t kFlagsIndex = uint8_t(0xFF & ~(kFlagUsed | kFlagFinal | kFlagIndex));
constexpr uint8_t kFlagsData = uint8_t(0xFF & ~(kFlagUsed | kFlagFinal));

Bytes spiffs(size_t size, std::string_view text) {
    Bytes out(size, 0xFF);
    const size_t blocks = size / kBlock;
    for (size_t block = 0; block < blocks; ++block) {
        const uint16_t magic = uint16_t(0x20140529u ^ kPage ^ uint32_t(blocks - block));
        put16(out, block * kBlock + kPage - 2, magic);
    }
    // Block 0: page 1 holds the index, page 2 the data; lookup entry n
    // stands for page n + 1.
    put16(out, 0, kObjectId | kIndexFlag);
    put16(out, 2, kObjectId);

    const size_t index = kPage;
    put16(out, index, kObjectId | kIndexFlag);
    put16(out, index + 2, 0);  // span index
    out[index + 4] = kFlagsIndex;
    put32(out, index + 8, uint32_t(text.size()));  // file size
    out[index + 12] = 1;                          // type: file
    const std::string_view name = "/version.txt";
    for (size_t i = 0; i < name.size(); ++i) out[index + 13 + i] = uint8_t(name[i]);
    out[index + 13 + name.size()] = 0;
    put16(out, index + 13 + 32, 2);  // the data page

    const size_t data = 2 * kPage;
    put16(out, data, kObjectId);
    put16(out, data + 2, 0);
    out[data + 4] = kFlagsData;
    for (size_t i = 0; i < text.size(); ++i) out[data + 5 + i] = uint8_t(text[i]);
    return out;
}

// ---- filler ------------------------------------------------------------------

// Code-like bytes: seven in eight from a small set of frequent values (as
// opcodes and small constants are), the rest spread out; xorshift32 makes
// them reproducible. zlib shrinks them to about two thirds, as it does
// real firmware.
Bytes filler(size_t size) {
    static constexpr std::array<uint8_t, 16> kFrequent{0x00, 0x01, 0x0C, 0x20, 0x22, 0x28, 0x31, 0x41,
                                                        0x81, 0x91, 0xA2, 0xC0, 0xE5, 0xF0, 0xFF, 0x06};
    Bytes out(size);
    uint32_t state = 0x2545F491;
    for (auto& byte : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = (state & 0x700) != 0 ? kFrequent[state & 0x0F] : uint8_t(state >> 24);
    }
    return out;
}

// ---- command line --------------------------------------------------------------

constexpr std::string_view kUsage =
    "usage: sample_blobs otadata OUT\n"
    "       sample_blobs spiffs OUT SIZE TEXT\n"
    "       sample_blobs filler OUT SIZE\n";

// A size between 4 KB and 16 MB; spiffs images also a whole number of blocks.
bool parseSize(std::string_view text, size_t& size) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    return error == std::errc{} && end == text.data() + text.size() && size >= kBlock && size <= (size_t{16} << 20);
}

int usage(std::string_view problem) {
    std::fprintf(stderr, "sample_blobs: error: %.*s\n%.*s", int(problem.size()), problem.data(), int(kUsage.size()),
                 kUsage.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() < 2) return usage("a command and an output file are required");
    const std::string_view command = args[0];
    const std::string output(args[1]);
    Bytes bytes;
    size_t size = 0;
    if (command == "otadata" && args.size() == 2) {
        bytes = otaData();
    } else if (command == "spiffs" && args.size() == 4) {
        if (!parseSize(args[2], size) || size % kBlock != 0)
            return usage("SIZE must be a whole number of 4096-byte blocks, up to 16 MB");
        if (args[3].size() > kPage - 5) return usage("TEXT must fit one page (251 bytes)");
        bytes = spiffs(size, args[3]);
    } else if (command == "filler" && args.size() == 3) {
        if (!parseSize(args[2], size)) return usage("SIZE must be a number of bytes from 4096 to 16 MB");
        bytes = filler(size);
    } else {
        return usage("unknown command or wrong number of arguments");
    }
    try {
        support::writeFileAtomically(output, std::span<const uint8_t>(bytes));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sample_blobs: %s\n", error.what());
        return 1;
    }
    return 0;
}
