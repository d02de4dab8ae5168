// Fuzz target: loading firmware images of every format from arbitrary bytes,
// then checksumming, re-saving and patching them. The first byte picks the
// chip name; only the tools' own error types may escape the library.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "flasher/image/esp32_firmware_image.h"
#include "flasher/image/flash_params.h"
#include "flasher/image/load_firmware_image.h"
#include "loader/chip_traits.h"
#include "support/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static constexpr std::string_view chips[] = {"auto", "esp32", "esp32s2", "esp32s3beta2", "esp32s3beta3",
                                                 "esp32c3", "esp32c6beta", "esp8266"};
    std::string_view chip = chips[data[0] % std::size(chips)];
    flasher::ByteView content(data + 1, size - 1);
    support::NullSink sink;
    try {
        auto image = flasher::loadFirmwareImageBytes(chip, content, sink);
        (void)image->calculate_checksum();
        image->merge_adjacent_segments();
        if (image->isEsp32Family()) (void)static_cast<flasher::ESP32FirmwareImage&>(*image).build();
    } catch (const support::ToolError&) {
    }
    try {
        flasher::FlashOptions options{"dio", "40m", "4MB"};
        (void)flasher::_update_image_flash_params(loader::esp32Traits(), 0x1000, options,
                                                  flasher::Bytes(content.begin(), content.end()), sink);
    } catch (const support::ToolError&) {
    }
    return 0;
}
