// merge_bin: files in address order, gaps filled with 0xFF, bootloader
// flash parameters patched, optionally filled up to a flash size.
#include "flasher/image/merge_bin.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ostream>

#include "flasher/image/errors.h"
#include "flasher/image/file_io.h"
#include "flasher/image/flash_params.h"
#include "flasher/image/image_classes.h"
#include "loader/chip_traits.h"

namespace flasher {

namespace {

// Appends 0xFF bytes until `length` reaches `target`.
void padWithFf(std::ostream& out, uint64_t& length, uint64_t target) {
    static const std::array<char, 65536> ff_block = [] {
        std::array<char, 65536> block{};
        block.fill(static_cast<char>(0xFF));
        return block;
    }();
    while (length < target) {
        uint64_t step = std::min<uint64_t>(target - length, ff_block.size());
        out.write(ff_block.data(), static_cast<std::streamsize>(step));
        length += step;
    }
}

}  // namespace

void merge_bin(const MergeBinArgs& args, support::OutputSink& sink) {
    std::string chip_name = loader::normalizeChipOption(args.chip);
    if (chip_name == "auto") {
        throw FatalError("Please specify the chip type with --chip: merge_bin cannot detect it without a chip");
    }
    const loader::ChipTraits& chip = loader::romChipByOption(chip_name);
    if (args.format != "raw") throw FatalError(fmt::format("Unknown output format '{}' (valid: raw)", args.format));
    if (args.addr_filename.empty()) throw FatalError("No input files to merge");

    std::vector<const AddrFile*> input_files;
    for (const AddrFile& pair : args.addr_filename) input_files.push_back(&pair);
    std::stable_sort(input_files.begin(), input_files.end(),
                     [](const AddrFile* a, const AddrFile* b) { return a->address < b->address; });
    uint32_t first_addr = input_files.front()->address;
    if (first_addr < args.target_offset) {
        throw FatalError(fmt::format("Output file target offset is 0x{:x}. Input file offset 0x{:x} is before this.",
                                     args.target_offset, first_addr));
    }
    std::optional<uint64_t> fill_to;
    if (args.fill_flash_size) fill_to = flash_size_bytes(*args.fill_flash_size);

    FlashOptions flash{args.flash_mode, args.flash_freq, args.flash_size};
    uint64_t length = 0;
    writeFileAtomically(args.output, [&](std::ostream& out) {
        for (const AddrFile* pair : input_files) {
            padWithFf(out, length, static_cast<uint64_t>(pair->address) - args.target_offset);
            Bytes image = _update_image_flash_params(chip, pair->address, flash, pair->readAll(), sink);
            if (pair->address + uint64_t{image.size()} > loader::maxFlashSize()) {
                throw FatalError(fmt::format("File {} at 0x{:x} reaches past the end of the largest flash ({} MB)",
                                             pair->filename, pair->address, loader::maxFlashSize() / (1024 * 1024)));
            }
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            length += image.size();
        }
        if (fill_to && *fill_to > args.target_offset) padWithFf(out, length, *fill_to - args.target_offset);
    });
    sink.outLine(fmt::format("Wrote 0x{:x} bytes to file {}, ready to flash to offset 0x{:x}", length, args.output,
                             args.target_offset));
}

}  // namespace flasher
