// The program's own stub image table, unpacked from the compressed records
// of the chip builds (when this build has them).
#include "loader/stub_image.h"

#include <string_view>

#include <fmt/format.h>
#include <zlib.h>

#include "loader/errors.h"

#ifdef TOVIK_HAVE_STUB_IMAGES
#include "stub/images/stub_image.h"
#endif

namespace loader {

namespace {

#ifdef TOVIK_HAVE_STUB_IMAGES

// The records name their chip by its ROM class.
struct ClassFamily {
    std::string_view romClass;
    ChipFamily family;
};
constexpr ClassFamily kRecordClasses[] = {
    {"ESP8266ROM", ChipFamily::esp8266},           {"ESP32ROM", ChipFamily::esp32},
    {"ESP32S2ROM", ChipFamily::esp32s2},           {"ESP32S3BETA2ROM", ChipFamily::esp32s3beta2},
    {"ESP32S3BETA3ROM", ChipFamily::esp32s3beta3}, {"ESP32C3ROM", ChipFamily::esp32c3},
    {"ESP32C6BETAROM", ChipFamily::esp32c6beta},
};

std::vector<uint8_t> unpack(std::span<const uint8_t> packed, size_t size, std::string_view romClass) {
    std::vector<uint8_t> out(size);
    uLongf length = static_cast<uLongf>(size);
    const int status = ::uncompress(out.data(), &length, packed.data(), static_cast<uLong>(packed.size()));
    // An empty section is stored as an empty stream of its own.
    if ((status != Z_OK && !(size == 0 && status == Z_BUF_ERROR)) || length != size) {
        throw FatalError(fmt::format("The built-in flasher stub image of {} is damaged", romClass));
    }
    return out;
}

StubImageTable unpackRecords() {
    StubImageTable table;
    for (const stub::StubImageRecord& record : stub::stubImageRecords()) {
        for (const ClassFamily& known : kRecordClasses) {
            if (known.romClass != record.chip) continue;
            StubImage image;
            image.text = unpack(record.text_z, record.text_size, record.chip);
            image.text_start = record.text_start;
            image.entry = record.entry;
            image.data = unpack(record.data_z, record.data_size, record.chip);
            image.data_start = record.data_start;
            table.emplace(known.family, std::move(image));
        }
    }
    return table;
}

#else

StubImageTable unpackRecords() { return {}; }

#endif

}  // namespace

std::shared_ptr<const StubImageTable> builtInStubImages() {
    static const std::shared_ptr<const StubImageTable> table = std::make_shared<const StubImageTable>(unpackRecords());
    return table;
}

}  // namespace loader
