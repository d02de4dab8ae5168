// Fuzz target: reading ELF files from arbitrary bytes, then placing their
// sections and program headers in an ESP32 image. Only the tools' own error
// types may escape the library.
#include <cstddef>
#include <cstdint>

#include "flasher/image/elf_file.h"
#include "flasher/image/esp32_firmware_image.h"
#include "support/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    support::NullSink sink;
    try {
        flasher::ELFFile elf("fuzz.elf", flasher::ByteView(data, size), sink);
        for (const auto* parts : {&elf.sections, &elf.segments}) {
            flasher::ESP32FirmwareImage image(sink);
            image.segments.assign(parts->begin(), parts->end());
            image.merge_adjacent_segments();
            if (image.segments.size() <= 16) {
                try {
                    (void)image.build();
                } catch (const support::ToolError&) {
                }
            }
        }
    } catch (const support::ToolError&) {
    }
    return 0;
}
