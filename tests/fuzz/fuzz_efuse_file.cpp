// libFuzzer target: arbitrary bytes as a virtual eFuse file.
//
// Reading must either succeed or fail with VirtualFileError, for every chip.
// A file that reads writes back to the very same bytes, and the field set
// built from its words gives every field a value.
//
// The file's checksum would turn away nearly every mutated input before the
// reader's other checks, so each input is tried in five forms:
//   - as it is (the size, beginning and checksum checks);
//   - with its last four bytes replaced by the right checksum (mutations of
//     whole files, such as the seeds);
//   - as what follows the file's magic: the magic put before it and the
//     right checksum after it (the chip name's checks);
//   - as what follows a chip's name: each chip's beginning put before it and
//     the right checksum after it, so the block layout is reached for every
//     chip without the fuzzer having to find the chip's name first;
//   - after its first byte, which picks a chip, as the words of every block
//     of that chip (zeros where it runs out), written as a file, so that
//     arbitrary eFuse words reach the field set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "efuse/efuse_defs.h"
#include "efuse/field_set.h"
#include "efuse/virtual_file.h"

namespace {

constexpr std::string_view kMagic = "RWEFUSE1";

void readAsEveryChip(std::span<const uint8_t> bytes) {
    for (const efuse::ChipDefs& chip : efuse::supportedChips()) {
        std::vector<std::vector<uint32_t>> blocks;
        try {
            blocks = efuse::decodeVirtualFile(bytes, chip, "fuzz.efuse");
        } catch (const efuse::VirtualFileError&) {
            continue;
        }
        const auto again = efuse::encodeVirtualFile(chip, blocks);
        if (again.size() != bytes.size() || !std::equal(again.begin(), again.end(), bytes.begin())) std::abort();
        const efuse::EfuseFieldSet set(chip, blocks, efuse::FieldSetFlags{});
        for (const auto& field : set.fields()) {
            if (field.text().empty()) std::abort();
        }
    }
}

void appendChecksum(std::vector<uint8_t>& file) {
    const uint32_t crc = uint32_t(::crc32(0L, file.data(), uInt(file.size())));
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(crc >> (8 * i)));
}

// The chip's blocks filled with the bytes' words, lowest byte first.
std::vector<std::vector<uint32_t>> blockWords(const efuse::ChipDefs& chip, std::span<const uint8_t> bytes) {
    std::vector<std::vector<uint32_t>> blocks;
    size_t at = 0;
    for (const efuse::BlockDef& block : chip.blocks) {
        std::vector<uint32_t> words(block.words, 0u);
        for (uint32_t& word : words) {
            for (int i = 0; i < 4 && at < bytes.size(); ++i) word |= uint32_t(bytes[at++]) << (8 * i);
        }
        blocks.push_back(std::move(words));
    }
    return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> input(data, size);
    readAsEveryChip(input);
    if (size >= 4) {
        std::vector<uint8_t> fixed(data, data + size - 4);
        appendChecksum(fixed);
        readAsEveryChip(fixed);
    }
    std::vector<uint8_t> named(kMagic.begin(), kMagic.end());
    named.insert(named.end(), data, data + size);
    appendChecksum(named);
    readAsEveryChip(named);
    const auto chips = efuse::supportedChips();
    for (const efuse::ChipDefs& chip : chips) {
        std::vector<uint8_t> file(kMagic.begin(), kMagic.end());
        file.push_back(uint8_t(chip.chipName.size()));
        file.insert(file.end(), chip.chipName.begin(), chip.chipName.end());
        file.insert(file.end(), data, data + size);
        appendChecksum(file);
        readAsEveryChip(file);
    }
    if (size > 0) {
        const efuse::ChipDefs& chip = chips[data[0] % chips.size()];
        readAsEveryChip(efuse::encodeVirtualFile(chip, blockWords(chip, input.subspan(1))));
    }
    return 0;
}
