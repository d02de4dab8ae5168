// image_info: prints an image's header fields, segments and check values.
#include "flasher/image/image_info.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "flasher/image/esp32_firmware_image.h"
#include "flasher/image/load_firmware_image.h"
#include "support/digest.h"

namespace flasher {

void image_info(const ImageInfoArgs& args, support::OutputSink& sink) {
    std::unique_ptr<BaseFirmwareImage> image = LoadFirmwareImage(args.chip, args.filename, sink);
    sink.outLine(fmt::format("Image version: {}", image->version));
    sink.outLine(image->entrypoint != 0 ? fmt::format("Entry point: {:08x}", image->entrypoint)
                                        : std::string("Entry point not set"));
    sink.outLine(fmt::format("{} segments", image->segments.size()));
    sink.outLine("");
    size_t idx = 0;
    for (const ImageSegment& segment : image->segments) {
        ++idx;
        std::vector<std::string> types = segment.get_memory_type(image->ROM_LOADER());
        sink.outLine(fmt::format("Segment {}: {} [{}]", idx, segment.to_string(), fmt::join(types, ",")));
    }
    uint8_t calculated = image->calculate_checksum();
    sink.outLine(fmt::format("Checksum: {:02x} ({})", image->checksum,
                             image->checksum == calculated ? std::string("valid")
                                                           : fmt::format("invalid - calculated {:02x}", calculated)));
    if (image->isEsp32Family()) {
        const auto& esp32_image = static_cast<const ESP32FirmwareImage&>(*image);
        std::string digest_text = "Not appended";
        if (esp32_image.append_digest && esp32_image.calc_digest) {
            const Sha256Digest& calc = *esp32_image.calc_digest;
            bool is_valid = std::equal(calc.begin(), calc.end(), esp32_image.stored_digest.begin(),
                                       esp32_image.stored_digest.end());
            digest_text = fmt::format("{} ({})", support::hexDigits(calc), is_valid ? "valid" : "invalid");
        }
        sink.outLine(fmt::format("Validation Hash: {}", digest_text));
    }
}

}  // namespace flasher
