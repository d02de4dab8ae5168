// The virtual eFuse file (see virtual_file.h).
#include "efuse/virtual_file.h"

#include <cstring>

#include <fmt/format.h>
#include <zlib.h>

namespace efuse {

namespace {

// Turns the eFuse words of a virtual chip into one checksummed byte string and back. Encoding
// appends the parts in order and seals them with a CRC. Decoding refuses an oversized, foreign or
// too short file, then checks the CRC, and only then walks the contents with a Reader, comparing
// the name, the block count and each block header with the chip's table. Both directions follow
// the order of chip.blocks, so a change to the layout has to be made in both. A refused file
// raises VirtualFileError.
constexpr char kMagic[8] = {'R', 'W', 'E', 'F', 'U', 'S', 'E', '1'};

uint32_t crc32Of(std::span<const uint8_t> bytes) {
    return uint32_t(::crc32(0L, bytes.data(), uInt(bytes.size())));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Reads the file front to back; every step is bounded by what is left.
class Reader {
public:
    Reader(std::span<const uint8_t> bytes, const std::string& path) : bytes_(bytes), path_(path) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw VirtualFileError(fmt::format("The virtual eFuse file '{}' is damaged: {}", path_, what));
    }
    std::span<const uint8_t> take(size_t n, const char* what) {
        // at_ never passes the end, so this subtraction cannot wrap, where at_ + n could; the
        // position moves only after the check.
        if (bytes_.size() - at_ < n) fail(fmt::format("it ends inside the {}", what));
        auto part = bytes_.subspan(at_, n);
        at_ += n;
        return part;
    }
    uint8_t u8(const char* what) { return take(1, what)[0]; }
    uint32_t u32(const char* what) {
        auto b = take(4, what);
        // Each byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more would
        // be shifted into the sign bit.
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    size_t offset() const { return at_; }
    bool done() const { return at_ == bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    // Held by reference: the path has to outlive the reader.
    const std::string& path_;
    size_t at_ = 0;
};

}  // namespace

// `blocks` runs parallel to chip.blocks; `at` throws when a block or a word is missing, and extra
// ones are ignored. A five-letter name and a single block of 8 words give 8 + 1 + 5 + 1 + 2 + 32 +
// 4 = 53 bytes.
std::vector<uint8_t> encodeVirtualFile(const ChipDefs& chip, const std::vector<std::vector<uint32_t>>& blocks) {
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.push_back(uint8_t(chip.chipName.size()));
    out.insert(out.end(), chip.chipName.begin(), chip.chipName.end());
    out.push_back(uint8_t(chip.blocks.size()));
    for (size_t i = 0; i < chip.blocks.size(); ++i) {
        out.push_back(chip.blocks[i].index);
        out.push_back(chip.blocks[i].words);
        for (unsigned w = 0; w < chip.blocks[i].words; ++w) put32(out, blocks.at(i).at(w));
    }
    put32(out, crc32Of(out));
    return out;
}

std::vector<std::vector<uint32_t>> decodeVirtualFile(std::span<const uint8_t> bytes, const ChipDefs& chip,
                                                     const std::string& path) {
    Reader in(bytes, path);
    if (bytes.size() > kMaxVirtualFileSize)
        in.fail(fmt::format("it is {} bytes long, more than any eFuse file", bytes.size()));
    if (bytes.size() < sizeof(kMagic) || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        in.fail("it does not begin like a romwick eFuse file");
    }
    // At least twelve bytes are needed, so that the last four are not part of the magic.
    if (bytes.size() < sizeof(kMagic) + 4) in.fail("it ends inside the header");
    const uint32_t stored = uint32_t(bytes[bytes.size() - 4]) | uint32_t(bytes[bytes.size() - 3]) << 8 |
                            uint32_t(bytes[bytes.size() - 2]) << 16 | uint32_t(bytes[bytes.size() - 1]) << 24;
    if (crc32Of(bytes.first(bytes.size() - 4)) != stored) in.fail("its checksum does not match its contents");

    // Leaves the CRC out, so that a block cannot read into it and done() means that the last block
    // ended right before it.
    Reader body(bytes.first(bytes.size() - 4), path);
    body.take(sizeof(kMagic), "header");
    const uint8_t nameLength = body.u8("chip name");
    if (nameLength == 0 || nameLength > 32) body.fail("its chip name has an impossible length");
    auto name = body.take(nameLength, "chip name");
    const std::string chipName(name.begin(), name.end());
    // An intact file for another chip gets its own message instead of being called damaged.
    if (chipName != chip.chipName) {
        throw VirtualFileError(fmt::format("The virtual eFuse file '{}' holds the eFuses of an {}, not of an {}", path,
                                           chipName, chip.chipName));
    }
    const uint8_t count = body.u8("block count");
    if (count != chip.blocks.size()) {
        body.fail(fmt::format("it has {} blocks where the {} has {}", count, chip.chipName, chip.blocks.size()));
    }
    std::vector<std::vector<uint32_t>> blocks;
    for (const BlockDef& block : chip.blocks) {
        const uint8_t index = body.u8("block header");
        const uint8_t words = body.u8("block header");
        if (index != block.index || words != block.words) {
            body.fail(fmt::format("block {} with {} words stands where {} with {} words belongs", index, words,
                                  block.name, block.words));
        }
        std::vector<uint32_t> data;
        for (unsigned w = 0; w < words; ++w) data.push_back(body.u32("block words"));
        blocks.push_back(std::move(data));
    }
    if (!body.done()) body.fail("it has bytes after its last block");
    return blocks;
}

}  // namespace efuse
