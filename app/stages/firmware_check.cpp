// The firmware checks with the image and partition table code.
#include "app/stages/firmware_check.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "app/store/firmware_set.h"
#include "app/store/release_store.h"
#include "flasher/image/byte_stream.h"
#include "flasher/image/esp32_firmware_image.h"
#include "parttool/constants.h"
#include "parttool/table.h"
#include "support/output_sink.h"
#include "support/regular_file.h"

namespace app {

namespace {

// The element types of the firmware set, as the manifest names them.
constexpr std::string_view kApplicationType = kFirmwareSet[kApplication].elementType;
constexpr std::string_view kBootloaderType = kFirmwareSet[kBootloader].elementType;
constexpr std::string_view kOtaDataType = kFirmwareSet[kOtaData].elementType;
constexpr std::string_view kPartitionTableType = kFirmwareSet[kPartitionTable].elementType;
constexpr std::string_view kSpiffsType = kFirmwareSet[kSpiffs].elementType;

// The image header: 8 common bytes, then the extended header with the chip
// id at its bytes 4 and 5.
constexpr size_t kChipIdOffset = 8 + 4;

flasher::ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Returns the first problem found, going from the cheapest test to the deepest: magic byte, full
// parse, chip id, segments, checksum, digest. Each later step relies on the parsed image, so the
// parse must stay ahead of them.
std::optional<std::string> imageProblem(std::string_view bytes) {
    if (bytes.empty() || static_cast<uint8_t>(bytes[0]) != flasher::ESP_IMAGE_MAGIC) {
        return fmt::format("it is not an ESP32 firmware image (it does not begin with the image magic 0x{:02x})",
                           flasher::ESP_IMAGE_MAGIC);
    }
    support::NullSink warnings;  // the checks below say what matters
    flasher::ByteReader reader(bytesOf(bytes));
    std::optional<flasher::ESP32FirmwareImage> image;
    try {
        image.emplace(warnings, reader);
    } catch (const support::ToolError& e) {
        return fmt::format("it is not a complete ESP32 firmware image: {}", e.what());
    }
    // Read only after the parse has succeeded: a one-byte file holding just the magic passes the
    // first test but has no bytes 12 and 13.
    const uint16_t chipId = flasher::le16(bytesOf(bytes), kChipIdOffset);
    // A loader that names no chip id counts as 0, so the image must then carry 0 as well.
    const uint32_t esp32ChipId = image->ROM_LOADER().IMAGE_CHIP_ID.value_or(0);
    if (chipId != esp32ChipId)
        return fmt::format("it is an image for another chip (chip id {}, the ESP32's is {})", chipId, esp32ChipId);
    if (image->segments.empty()) return "it is an ESP32 image without any segment";
    const uint8_t calculated = image->calculate_checksum();
    if (image->checksum != calculated) {
        return fmt::format("its checksum 0x{:02x} does not match its contents (0x{:02x}): the file is damaged",
                           image->checksum, calculated);
    }
    // An image whose header announces no digest is accepted on its checksum alone.
    if (image->append_digest) {
        // The sizes are compared first because std::equal walks the whole stored digest and would
        // run past the end of a shorter calculated one; it also keeps a mere prefix from counting
        // as a match.
        const bool matches = image->calc_digest && image->stored_digest.size() == image->calc_digest->size() &&
                             std::equal(image->stored_digest.begin(), image->stored_digest.end(),
                                        image->calc_digest->begin());
        if (!matches) return std::string("its appended SHA-256 does not match its contents: the file is damaged");
    }
    return std::nullopt;
}

// Gives the table, or nothing with the reason in problem, which is left untouched on success. Only
// a ToolError becomes a reason; other exceptions pass through to the caller.
std::optional<parttable::PartitionTable> readTable(std::string_view bytes, std::string& problem) {
    support::NullSink messages;
    parttable::Run run{.settings = {.quiet = true, .md5sum = true, .offset_part_table = kPartitionTableOffset},
                       .sink = messages};
    try {
        parttable::PartitionTable table = parttable::PartitionTable::from_binary(bytes, run);
        // Kept inside the try so that a table which parses but breaks the partition rules is
        // reported the same way as one that cannot be read.
        table.verify(run);
        return table;
    } catch (const support::ToolError& e) {
        problem = fmt::format("it is not a usable partition table: {}", e.what());
    }
    return std::nullopt;
}

// The size is tested before parsing, so an oversized file is refused for its length whatever it
// holds. The later tests need a table that has been read and verified.
std::optional<std::string> tableProblem(std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(parttable::PARTITION_TABLE_SIZE)) {
        return fmt::format("it is {} bytes, more than the {} bytes of flash kept for the partition table",
                           bytes.size(), parttable::PARTITION_TABLE_SIZE);
    }
    std::string problem;
    const auto table = readTable(bytes, problem);
    if (!table) return problem;
    if (table->empty()) return std::string("it is a partition table without any partition");
    // The limit is 4 * 1024 * 1024 = 0x400000, and the end is exclusive: partitions ending at
    // exactly 0x400000 pass, while an end of 0x401000 is refused.
    if (table->flash_size() > kRobotFlashBytes) {
        return fmt::format("its partitions end at 0x{:x}, beyond the robot's {} MB of flash", table->flash_size(),
                           kRobotFlashBytes / (1024 * 1024));
    }
    return std::nullopt;
}

std::string hex(int64_t value) { return fmt::format("0x{:x}", value); }

}  // namespace

// Judges one file by itself, choosing the test by element type. The empty test comes first and
// holds for every type; for a type not named here it is the only one.
std::optional<std::string> firmwareFileProblem(std::string_view elementType, std::string_view bytes) {
    if (bytes.empty()) return std::string("it is empty");
    if (elementType == kApplicationType) return imageProblem(bytes);
    if (elementType == kBootloaderType) {
        // 0x8000 - 0x1000 = 0x7000, so a bootloader of 28672 bytes just fits and one of 28673
        // would run into the partition table.
        constexpr size_t room = kPartitionTableOffset - kBootloaderOffset;
        if (bytes.size() > room) {
            return fmt::format("it is {} bytes, more than the {} bytes between the bootloader's offset {} and the "
                               "partition table at {}",
                               bytes.size(), room, hex(kBootloaderOffset), hex(kPartitionTableOffset));
        }
        return imageProblem(bytes);
    }
    if (elementType == kPartitionTableType) return tableProblem(bytes);
    return std::nullopt;  // the OTA data and the SPIFFS image are judged against the table
}

// Works in two passes: the first reads and judges each file alone, keeping just its size and the
// parsed table, and the second compares those sizes with the partitions. The table may therefore
// stand anywhere in the set, and only one file's contents are held at a time. The first problem
// ends the check.
std::optional<std::string> firmwareSetProblem(std::span<const FirmwareFile> set) {
    // The transparent comparator std::less<> is what lets find take a string_view below without
    // building a string.
    std::map<std::string, size_t, std::less<>> sizes;
    std::optional<parttable::PartitionTable> table;
    for (const FirmwareFile& file : set) {
        std::string bytes;
        try {
            // The read is capped at kMaxFirmwareBytes, and a file that cannot be read is reported
            // as a problem of the set rather than thrown.
            bytes = support::readRegularFile(file.path, store::kMaxFirmwareBytes);
        } catch (const support::FileReadError& e) {
            return fmt::format("{}: {}", file.fileName, e.what());
        }
        if (auto problem = firmwareFileProblem(file.elementType, bytes)) return file.fileName + ": " + *problem;
        sizes[file.elementType] = bytes.size();
        if (file.elementType == kPartitionTableType) {
            std::string problem;
            // The same bytes passed firmwareFileProblem just above, which parses the table too, so
            // the reason is not looked at here.
            table = readTable(bytes, problem);
        }
    }
    if (!table) return std::nullopt;  // a set without a table has nothing to be judged against

    const auto fileName = [&set](std::string_view elementType) {
        for (const FirmwareFile& file : set) {
            if (file.elementType == elementType) return file.fileName;
        }
        // Not reached from the loop below, since a type with a recorded size came from a file in
        // this set.
        return std::string(elementType);
    };
    struct Placement {
        std::string_view elementType;
        std::string_view partition;
        bool exact;  // the file fills its partition exactly
    };
    // For a partition of 8192 bytes, OTA data of 8191 or 8193 bytes is refused, while an
    // application or SPIFFS image of 8191 would pass.
    for (const Placement& placement : {Placement{kOtaDataType, kOtaDataPartition, true},
                                       Placement{kApplicationType, kApplicationPartition, false},
                                       Placement{kSpiffsType, kSpiffsPartition, false}}) {
        // A table without the partition is the flash stage's to refuse, as
        // it always has ("Could not identify partition locations").
        const parttable::PartitionDefinition* partition = table->find_by_name(placement.partition);
        const auto found = sizes.find(placement.elementType);
        // The null test must precede the look at size. A file type absent from the set is passed
        // over too, so a partial set is judged only on what it holds.
        if (partition == nullptr || !partition->size || found == sizes.end()) continue;
        const std::optional<int64_t> room = partition->size;
        // Made signed to match the partition's size, so that neither comparison mixes signed and
        // unsigned values.
        const auto size = static_cast<int64_t>(found->second);
        if (placement.exact && size != *room) {
            return fmt::format("{}: it is {} bytes, but its partition \"{}\" is {} bytes",
                               fileName(placement.elementType), size, placement.partition, *room);
        }
        if (size > *room) {
            return fmt::format("{}: it is {} bytes, larger than its partition \"{}\" of {} bytes",
                               fileName(placement.elementType), size, placement.partition, *room);
        }
    }
    return std::nullopt;
}

}  // namespace app
