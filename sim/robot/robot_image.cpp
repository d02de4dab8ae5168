// ESP32 image checks and the application description (see robot_image.h).
#include "sim/robot/robot_image.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// The ESP32 image format.
constexpr uint8_t ESP_IMAGE_MAGIC = 0xE9;
constexpr size_t kHeaderLength = 24;
// Two little-endian words: the load address, then the data length.
constexpr size_t kSegmentHeaderLength = 8;
constexpr size_t kMaxSegments = 16;
constexpr uint8_t ESP_CHECKSUM_MAGIC = 0xEF;
constexpr size_t kDigestLength = 32;
constexpr uint16_t kEsp32ChipId = 0;
// Flash is mapped in 64 KiB pages, so an address keeps its offset within the page.
constexpr uint32_t kMappingPage = 0x10000;

// The ESP32's flash-mapped windows.
constexpr uint32_t kDromStart = 0x3F400000, kDromEnd = 0x3F800000;
// The end addresses are exclusive, as the window tests below use them.
constexpr uint32_t kIromStart = 0x400D0000, kIromEnd = 0x40400000;

// The application description.
constexpr uint32_t kAppDescMagic = 0xABCD5432;
constexpr size_t kAppDescLength = 256;
// Offsets count from the start of the description, not from the start of the image.
struct TextField {
    size_t offset;
    size_t length;
};
// The fields adjoin: the version takes bytes 16 to 47, the project name starts at 48, and the SDK
// version ends at 143, just before the ELF hash at 144.
constexpr TextField kVersion{16, 32}, kProjectName{48, 32}, kTime{80, 16}, kDate{96, 16}, kSdkVersion{112, 32};
constexpr size_t kElfSha256Offset = 144;

// The caller must have checked that four bytes exist at this position. The bytes 32 54 CD AB read
// as 0xABCD5432.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string hex08(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Takes the check by value and returns it, so a failed result still carries the fields and
// segments read before the fault.
ImageCheck failed(ImageCheck check, ImageFault fault, std::string message) {
    check.fault = fault;
    check.message = std::move(message);
    return check;
}

std::array<uint8_t, kDigestLength> sha256(const uint8_t* data, size_t length) {
    std::array<uint8_t, kDigestLength> digest{};
    unsigned int size = 0;
    EVP_Digest(data, length, digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

// A NUL-terminated text field; bytes outside printable ASCII read as '?'.
std::string textField(const std::vector<uint8_t>& bytes, size_t start, TextField field) {
    std::string text;
    // A field that fills its whole length needs no terminator; the loop ends at the field's edge.
    for (size_t i = 0; i < field.length; ++i) {
        const uint8_t c = bytes[start + field.offset + i];
        if (c == 0) break;
        text += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    }
    return text;
}

}  // namespace

bool inDataWindow(uint32_t address) { return address >= kDromStart && address < kDromEnd; }

bool isFlashMapped(uint32_t address) {
    return inDataWindow(address) || (address >= kIromStart && address < kIromEnd);
}

// Walks header, segments, checksum and digest in flash order and stops at the first fault. Each
// length is checked before the bytes behind it are read, so a short read ends as OutsideRegion.
ImageCheck checkImage(const FlashReader& read, uint32_t offset, uint32_t regionLength, const ImageRules& rules) {
    ImageCheck check;
    check.bytes = read(offset, regionLength);
    const std::vector<uint8_t>& b = check.bytes;
    const std::string where = "image at " + hex(offset);
    if (b.size() < kHeaderLength) return failed(std::move(check), ImageFault::OutsideRegion, where + " does not fit");
    // Stored before the magic test, so the caller has the word even when the image is rejected,
    // for example 0xFFFFFFFF from erased flash.
    check.firstWord = le32(b, 0);
    if (b[0] != ESP_IMAGE_MAGIC)
        return failed(std::move(check), ImageFault::BadMagic,
                      where + " has invalid magic byte (nothing flashed here?)");
    const size_t count = b[1];
    check.flashMode = b[2];
    check.flashSizeFreq = b[3];
    check.entry = le32(b, 4);
    check.chipId = uint16_t(b[12] | b[13] << 8);
    const uint8_t hashAppended = b[23];
    if (count > kMaxSegments)
        return failed(std::move(check), ImageFault::BadHeader,
                      where + " has " + std::to_string(count) + " segments (max " + std::to_string(kMaxSegments) + ")");
    if (hashAppended > 1)
        return failed(std::move(check), ImageFault::BadHeader,
                      where + " has an invalid hash-appended flag " + hex(hashAppended));
    if (rules.checkChipId && check.chipId != kEsp32ChipId)
        return failed(std::move(check), ImageFault::WrongChip,
                      "mismatch chip ID, expected " + std::to_string(kEsp32ChipId) + ", found " +
                          std::to_string(check.chipId));

    size_t at = kHeaderLength;
    // The checksum starts from this seed and XORs in segment data only, not the headers. An image
    // with no segments therefore expects 0xEF.
    uint8_t checksum = ESP_CHECKSUM_MAGIC;
    for (size_t index = 0; index < count; ++index) {
        // The position never passes the end of the bytes, so this subtraction cannot wrap.
        if (b.size() - at < kSegmentHeaderLength)
            return failed(std::move(check), ImageFault::OutsideRegion,
                          "Image length " + std::to_string(at + kSegmentHeaderLength) +
                              " doesn't fit in partition length " + std::to_string(b.size()));
        ImageSegmentInfo segment{le32(b, at), le32(b, at + 4), uint32_t(at + kSegmentHeaderLength)};
        // Compared with the space left rather than by adding, so a length such as 0xFFFFFFFF
        // cannot overflow its way past the test.
        if (segment.length > b.size() - segment.dataOffset)
            return failed(std::move(check), ImageFault::OutsideRegion,
                          "Image length " + std::to_string(uint64_t(segment.dataOffset) + segment.length) +
                              " doesn't fit in partition length " + std::to_string(b.size()));
        // Example: an image at 0x10000 with data at 0x20 lies at flash address 0x10020. Load
        // address 0x3F400020 matches, as both are 0x20 into their page, while 0x3F400000 would
        // not.
        const uint32_t flashAddress = offset + segment.dataOffset;
        if (rules.checkMapping && isFlashMapped(segment.loadAddress) &&
            flashAddress % kMappingPage != segment.loadAddress % kMappingPage)
            return failed(std::move(check), ImageFault::MappingMismatch,
                          "Segment " + std::to_string(index) + " load address " + hex08(segment.loadAddress) +
                              ", doesn't match data " + hex08(flashAddress));
        for (uint32_t i = 0; i < segment.length; ++i) checksum ^= b[segment.dataOffset + i];
        check.segments.push_back(segment);
        at = segment.dataOffset + segment.length;
    }
    // The checksum is the last byte of a 16-byte block.
    at += 15 - at % 16;
    // The position now names the checksum byte. Data ending at 100 moves it to 111, and data
    // ending at 112 moves it to 127, so there is room for the checksum even when the data fills
    // its last block.
    if (at >= b.size())
        return failed(std::move(check), ImageFault::OutsideRegion,
                      "Image length " + std::to_string(at + 1) + " doesn't fit in partition length " +
                          std::to_string(b.size()));
    check.storedChecksum = b[at];
    check.computedChecksum = checksum;
    if (check.storedChecksum != checksum)
        return failed(std::move(check), ImageFault::BadChecksum,
                      "Checksum failed. Calculated " + hex(checksum) + " read " + hex(check.storedChecksum));
    const size_t end = at + 1;
    // The digest follows the checksum block and covers everything before itself, from the header
    // through the checksum byte. Rules that skip the digest accept an image without looking for
    // those 32 bytes.
    if (hashAppended == 1 && rules.checkDigest) {
        if (b.size() - end < kDigestLength)
            return failed(std::move(check), ImageFault::OutsideRegion,
                          "Image length " + std::to_string(end + kDigestLength) +
                              " doesn't fit in partition length " + std::to_string(b.size()));
        const auto digest = sha256(b.data(), end);
        if (!std::equal(digest.begin(), digest.end(), b.begin() + std::ptrdiff_t(end)))
            return failed(std::move(check), ImageFault::BadDigest, "Image hash failed - image is corrupt");
    }
    return check;
}

std::optional<AppDescription> readAppDescription(const ImageCheck& image) {
    // An image without a fault has each segment inside its bytes, which the unchecked reads below
    // rely on.
    if (image.fault != ImageFault::None) return std::nullopt;
    const auto first = std::find_if(image.segments.begin(), image.segments.end(),
                                    [](const ImageSegmentInfo& s) { return inDataWindow(s.loadAddress); });
    // Only the first segment in the data window is considered, and it must hold all 256 bytes. A
    // later segment is not tried.
    if (first == image.segments.end() || first->length < kAppDescLength) return std::nullopt;
    const size_t start = first->dataOffset;
    if (le32(image.bytes, start) != kAppDescMagic) return std::nullopt;
    AppDescription description;
    description.version = textField(image.bytes, start, kVersion);
    description.projectName = textField(image.bytes, start, kProjectName);
    description.time = textField(image.bytes, start, kTime);
    description.date = textField(image.bytes, start, kDate);
    description.sdkVersion = textField(image.bytes, start, kSdkVersion);
    // Copied as raw bytes, since a hash may contain zeros that would end a text field.
    std::copy_n(image.bytes.begin() + std::ptrdiff_t(start + kElfSha256Offset), description.elfSha256.size(),
                description.elfSha256.begin());
    return description;
}

}  // namespace sim
