// Building the valid small release.
#include "tests/app/release_files.h"

#include <fstream>

#include <fmt/format.h>

#include "flasher/image/esp32_firmware_image.h"
#include "parttool/table.h"
#include "support/output_sink.h"

namespace app::testing_support {

// Builds in memory a firmware set whose files agree with each other, and writes such a set to a
// folder. validRelease uses esp32Image for both programs and the partition tool for the table. It
// returns a map by file name, which a test can alter before writeReleaseFiles stores it.
std::string esp32Image(size_t dataBytes, uint8_t seed) {
    support::NullSink sink;
    flasher::ESP32FirmwareImage image(sink);
    flasher::Bytes data(dataBytes);
    // The cast wraps at 256: seed 7 gives 7, 38, 69 and so on.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + 31 * i);
    image.segments.emplace_back(0x3FFB0000, std::move(data));
    image.entrypoint = 0x40080000;
    image.append_digest = true;
    const flasher::Bytes bytes = image.build();
    return std::string(bytes.begin(), bytes.end());
}

std::map<std::string, std::string> validRelease() {
    support::NullSink sink;
    const parttable::Run run{.settings = {.quiet = true}, .sink = sink};
    // The offsets are fixed while three sizes are constants, and the partitions touch: 0xe000 +
    // 0x2000 = 0x10000, and 0x10000 + 0x100000 = 0x110000. A larger OTA data or application size
    // would overlap the next partition.
    const std::string csv = fmt::format(
        "nvs,data,nvs,0x9000,0x5000,\notadata,data,ota,0xe000,0x{:x},\napp0,app,ota_0,0x10000,0x{:x},\n"
        "spiffs,data,spiffs,0x110000,0x{:x},\n",
        kTestOtaDataSize, kTestAppPartitionSize, kTestSpiffsPartitionSize);
    return {
        {"ZEM2FirmwareIDF.bin", esp32Image(4096, 7)},
        {"bootloader.bin", esp32Image(1024, 3)},
        {"ota_data_initial.bin", std::string(kTestOtaDataSize, '\xFF')},
        {"partition-table.bin", parttable::PartitionTable::from_csv(csv, run).to_binary(run)},
        {"spiffs.bin", std::string(4096, 'S')},
    };
}

void writeReleaseFiles(const std::filesystem::path& folder, const std::map<std::string, std::string>& files) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : files) std::ofstream(folder / name, std::ios::binary) << bytes;
}

}  // namespace app::testing_support
