// elf2image: ELF sections (or program headers) to an image file.
#include "flasher/image/elf2image.h"

#include <fmt/format.h>

#include "flasher/image/elf_file.h"
#include "flasher/image/errors.h"
#include "flasher/image/esp32_firmware_image.h"
#include "flasher/image/esp8266_firmware_image.h"
#include "flasher/image/flash_params.h"
#include "flasher/image/image_classes.h"

namespace flasher {

namespace {

std::unique_ptr<BaseFirmwareImage> makeImageForChip(const std::string& chip, const Elf2ImageArgs& args,
                                                       support::OutputSink& sink) {
    const loader::ChipTraits* traits = nullptr;
    for (const loader::ChipTraits* candidate : loader::romChips()) {
        if (candidate->chip_option_name == chip) traits = candidate;
    }
    if (traits == nullptr) throw FatalError(fmt::format("Cannot create an image for chip type '{}'", chip));
    const loader::ChipFamily family = traits->family;
    if (const ImageClass* esp32_class = esp32ImageClassForChip(chip)) {
        std::unique_ptr<BaseFirmwareImage> image = esp32_class->create(sink);
        auto& esp32_image = static_cast<ESP32FirmwareImage&>(*image);
        // Secure boot v1 padding exists on the ESP32 alone.
        if (family == loader::ChipFamily::esp32 && args.secure_pad) {
            esp32_image.secure_pad = "1";
        } else if (args.secure_pad_v2) {
            esp32_image.secure_pad = "2";
        }
        if (args.min_rev < 0 || args.min_rev > 3) {
            throw FatalError(fmt::format("Invalid minimum chip revision {} (valid: 0 to 3)", args.min_rev));
        }
        esp32_image.min_rev = static_cast<uint8_t>(args.min_rev);
        return image;
    }
    if (family == loader::ChipFamily::esp8266) {
        if (args.version == 1) return std::make_unique<ESP8266ROMFirmwareImage>(sink);
        if (args.version == 2) return std::make_unique<ESP8266V2FirmwareImage>(sink);
        throw FatalError(fmt::format("Invalid ESP8266 image version {} (valid: 1 or 2)", args.version));
    }
    throw FatalError(fmt::format("Cannot create an image for chip type '{}'", chip));
}

}  // namespace

void elf2image(const Elf2ImageArgs& args, support::OutputSink& sink) {
    ELFFile e(args.input, sink);
    std::string chip = normalizeChipName(args.chip);
    if (chip == "auto") {
        sink.outLine("Creating image for ESP8266...");
        chip = "esp8266";
    }
    std::unique_ptr<BaseFirmwareImage> image = makeImageForChip(chip, args, sink);

    image->entrypoint = e.entrypoint;
    image->flash_mode = flashModeCode(args.flash_mode);
    std::vector<ELFSection>& parts = args.use_segments ? e.segments : e.sections;
    image->segments.reserve(parts.size());
    for (ELFSection& part : parts) image->segments.push_back(std::move(part));
    image->flash_size_freq =
        static_cast<uint8_t>(flashSizeCode(image->ROM_LOADER(), args.flash_size) + flashFreqCode(args.flash_freq));

    if (args.elf_sha256_offset && *args.elf_sha256_offset != 0) {
        image->elf_sha256 = e.sha256();
        image->elf_sha256_offset = *args.elf_sha256_offset;
    }

    size_t before = image->segments.size();
    image->merge_adjacent_segments();
    if (image->segments.size() != before) {
        size_t delta = before - image->segments.size();
        sink.outLine(fmt::format("Merged {} ELF section{}", delta, delta > 1 ? "s" : ""));
    }

    image->verify();
    std::string output = args.output ? *args.output : image->default_output_name(args.input);
    image->save(output);
}

}  // namespace flasher
