// Reading the installed application's version from the robot's flash.
#include "app/stages/installed_firmware.h"

#include <algorithm>

#include "loader/esp_loader.h"
#include "parttool/constants.h"
#include "parttool/run.h"
#include "parttool/table.h"

namespace app {

namespace {

constexpr uint32_t kPartitionTableOffset = 0x8000;
constexpr uint8_t kImageMagic = 0xE9;
constexpr uint32_t kAppDescOffset = 0x20;
constexpr uint32_t kAppDescMagic = 0xABCD5432;
// The version text starts at 0x20 + 16 = 48 and takes up to 32 bytes, so the first 80 bytes of the
// image hold everything that is checked here.
constexpr uint32_t kVersionOffset = kAppDescOffset + 16;
constexpr uint32_t kVersionLength = 32;
// The application partitions a robot boots first: ota_0, else factory.
constexpr int64_t kAppType = 0x00;
constexpr int64_t kOta0Subtype = 0x10;
constexpr int64_t kFactorySubtype = 0x00;

// The caller must make sure that at + 3 is inside the bytes. The top byte is cast before its shift
// because a value such as 0xAB moved up 24 bits does not fit a signed int; the bytes 32 54 CD AB
// give 0xABCD5432.
uint32_t littleEndian32(const loader::Bytes& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The subtype loop is the outer one, so ota_0 wins even when factory stands earlier in the table.
// An entry without an offset is passed over.
std::optional<uint32_t> firstApplication(const parttable::PartitionTable& table) {
    for (const int64_t subtype : {kOta0Subtype, kFactorySubtype}) {
        for (const auto& entry : table) {
            if (entry.type == kAppType && entry.subtype == subtype && entry.offset) {
                return static_cast<uint32_t>(*entry.offset);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> installedFirmwareVersion(loader::ESPLoader& esp) {
    // This read stays outside the try block, so a link error reaches the caller instead of looking
    // like a robot without a version.
    const loader::Bytes tableBytes = esp.read_flash_slow(kPartitionTableOffset, parttable::MAX_PARTITION_LENGTH);
    support::NullSink quiet;
    std::optional<uint32_t> application;
    try {
        const parttable::PartitionTable table = parttable::PartitionTable::from_binary(
            std::string_view(reinterpret_cast<const char*>(tableBytes.data()), tableBytes.size()),
            parttable::Run{.settings = {.quiet = true}, .sink = quiet});
        application = firstApplication(table);
    } catch (const support::ToolError&) {
        return std::nullopt;  // an empty or damaged table
    }
    if (!application) return std::nullopt;
    const loader::Bytes head = esp.read_flash_slow(*application, kVersionOffset + kVersionLength);
    // The size test must come first: it keeps head[0] and the four magic bytes at 0x20 in range
    // when fewer than 80 bytes arrive.
    if (head.size() < kVersionOffset + kVersionLength || head[0] != kImageMagic ||
        littleEndian32(head, kAppDescOffset) != kAppDescMagic) {
        return std::nullopt;
    }
    const auto begin = head.begin() + kVersionOffset;
    // A version that fills all 32 bytes has no NUL; the search then stops at the field's end and
    // the whole field is taken.
    const auto end = std::find(begin, begin + kVersionLength, uint8_t{0});
    std::string version(begin, end);
    // Only printable text is a version worth showing.
    if (version.empty() || !std::all_of(version.begin(), version.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
        // One space, control character or byte from 0x80 up rejects the whole text, whether char
        // is signed or not.
        return std::nullopt;
    }
    return version;
}

}  // namespace app
