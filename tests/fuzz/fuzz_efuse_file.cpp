// libFuzzer target: arbitrary bytes as a virtual eFuse file.
//
// Reading must either succeed or fail with VirtualFileError, for every chip.
// A file that reads writes back to the very same bytes, and the field set
// built from its words gives every field a value. Each input is tried as it
// is and with its last four bytes replaced by the right checksum, so the
// reader's checks past the checksum are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <zlib.h>

#include "efuse/efuse_defs.h"
#include "efuse/field_set.h"
#include "efuse/virtual_file.h"

namespace {

void readAsEveryChip(std::span<const uint8_t> bytes) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    for (const efuse::ChipDefs& chip : efuse::supportedChips()) {
        std::vector<std::vector<uint32_t>> blocks;
        try {
            blocks = efuse::decodeVirtualFile(bytes, chip, "fuzz.efuse");
        } catch (const efuse::VirtualFileError&) {
            continue;
        }
        const auto again = efuse::encodeVirtualFile(chip, blocks);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
        const efuse::EfuseFieldSet set(chip, blocks, efuse::FieldSetFlags{});
        for (const auto& field : set.fields()) {
            if (field.text().empty()) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    readAsEveryChip(std::span<const uint8_t>(data, size));
    if (size >= 4) {
        std::vector<uint8_t> fixed(data, data + size);
        const uint32_t crc = uint32_t(::crc32(0L, fixed.data(), uInt(size - 4)));
        for (int i = 0; i < 4; ++i) fixed[size - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
        readAsEveryChip(fixed);
    }
    return 0;
}
