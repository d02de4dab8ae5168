// Building and saving images: segment placement, fill segments, checksum
// position, digest, secure padding, ELF digest insertion, segment merging,
// and the small helpers of the format.
#include <gtest/gtest.h>

#include <zlib.h>

#include "fixture.h"
#include "flasher/image/bytes.h"
#include "flasher/image/digest.h"
#include "flasher/image/errors.h"
#include "flasher/image/esp32_firmware_image.h"
#include "flasher/image/esp8266_firmware_image.h"
#include "loader/chip_traits.h"

namespace flasher {
namespace {

using testing::parse_raw_image;
using testing::RawBytes;

Bytes filled(size_t length, uint8_t value) { return Bytes(length, value); }

TEST(ImageHelpers, PadToAndAlignFilePosition) {
    struct Case {
        size_t length, alignment, expected;
    };
    for (Case c : {Case{0, 4, 0}, Case{5, 4, 8}, Case{8, 4, 8}, Case{1, 16, 16}, Case{17, 16, 32}}) {
        Bytes padded = pad_to(filled(c.length, 0x11), c.alignment);
        ASSERT_EQ(padded.size(), c.expected) << c.length << "/" << c.alignment;
        for (size_t i = c.length; i < padded.size(); ++i) EXPECT_EQ(padded[i], 0xFF);
    }
    EXPECT_EQ(pad_to(filled(3, 1), 4, 0x00).back(), 0x00);

    for (size_t start : {0u, 1u, 14u, 15u, 16u, 31u}) {
        ByteWriter out;
        out.skipTo(start);
        align_file_position(out, 16);
        EXPECT_EQ(out.tell() % 16, 15u) << start;
        EXPECT_LE(out.tell() - start, 15u);
        for (uint8_t byte : out.buffer()) EXPECT_EQ(byte, 0);
    }
}

TEST(ImageHelpers, Esp8266Crc32InvertsOrIncrementsTheIeeeCrc) {
    const std::string text = "123456789";
    Bytes data(text.begin(), text.end());
    uint32_t ieee = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    // The two inputs cover both branches: this CRC has its top bit set, the CRC of no data is 0
    // and does not.
    ASSERT_EQ(ieee, 0xCBF43926u);  // top bit set: inverted
    EXPECT_EQ(esp8266_crc32(data), 0xCBF43926u ^ 0xFFFFFFFFu);
    EXPECT_EQ(esp8266_crc32({}), 1u);  // CRC 0, top bit clear: plus one
}

TEST(ImageSegmentTest, ConstructionSplitAndDescription) {
    // A segment with a load address is filled with zeros to a multiple of 4, here from 6 to 8
    // bytes. Address 0 marks a segment that isn't loaded, and its length is left alone.
    ImageSegment six(0x3FFE8000, filled(6, 0xAA));
    EXPECT_EQ(six.data.size(), 8u);
    EXPECT_EQ(six.data[6], 0);
    EXPECT_EQ(ImageSegment(0, filled(6, 0xAA)).data.size(), 6u);

    ImageSegment loaded(0x40080000, filled(0x10, 1), 0x18);
    EXPECT_EQ(loaded.to_string(), "len 0x00010 load 0x40080000 file_offs 0x00000018");
    // Splitting takes bytes from the front and moves the rest up: 4 of 16 bytes leave 12 at
    // 0x40080004. Neither part keeps a file offset, since the old one would no longer describe it.
    ImageSegment piece = loaded.split_image(4);
    EXPECT_EQ(piece.to_string(), "len 0x00004 load 0x40080000");
    EXPECT_EQ(loaded.to_string(), "len 0x0000c load 0x40080004");
    // Asking for more than is there takes all 12 bytes and leaves an empty segment, not an error.
    ImageSegment rest = loaded.split_image(100);
    EXPECT_EQ(rest.data.size(), 12u);
    EXPECT_TRUE(loaded.data.empty());

    // The type comes from the address alone, so a segment without data has one too. One address
    // can lie in several named ranges.
    EXPECT_EQ(ImageSegment(0x3FFB0000, {}).get_memory_type(loader::esp32Traits()),
              (std::vector<std::string>{"BYTE_ACCESSIBLE", "DRAM"}));
    EXPECT_EQ(ImageSegment(0x3F400020, {}).get_memory_type(loader::esp32Traits()),
              (std::vector<std::string>{"DROM"}));
}

TEST(Esp32ImageSave, EmptyImageIsHeaderFillChecksumAndDigest) {
    support::CapturingSink sink;
    ESP32FirmwareImage image(sink);
    Bytes file = image.build();
    // 24 header bytes, 7 zeros, the checksum at 31 and 32 digest bytes make 64.
    ASSERT_EQ(file.size(), 64u);
    EXPECT_EQ(file[0], 0xE9);
    EXPECT_EQ(file[1], 0);
    EXPECT_EQ(file[8], 0xEE);  // write-protect pin unused
    EXPECT_EQ(file[23], 1);    // digest appended
    for (size_t i = 24; i < 31; ++i) EXPECT_EQ(file[i], 0) << i;
    EXPECT_EQ(file[31], 0xEF);
    // The digest covers everything in front of it, the checksum byte included.
    auto digest = testing::sha256_of(file.data(), 32);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), file.begin() + 32));
}

TEST(Esp32ImageSave, ChecksumEndsTheSixteenByteBlock) {
    // Header 24 + segment header 8 + data: 15 data bytes end at 47 (15 mod 16),
    // 16 data bytes end at 48 and need 15 zero bytes before the checksum.
    struct Case {
        size_t data_length, checksum_offset;
    };
    for (Case c : {Case{15, 47}, Case{16, 63}}) {
        support::CapturingSink sink;
        ESP32FirmwareImage image(sink);
        // Without the digest the checksum is the last byte, which is why file.back() can be used
        // below.
        image.append_digest = false;
        image.segments.emplace_back(0, filled(c.data_length, 0x5A));
        Bytes file = image.build();
        ASSERT_EQ(file.size(), c.checksum_offset + 1) << c.data_length;
        // Equal bytes cancel in pairs under XOR. Of 15 bytes one is left, giving 0xEF ^ 0x5A =
        // 0xB5; 16 bytes leave the start value.
        uint8_t expected = (c.data_length % 2) ? (0xEF ^ 0x5A) : 0xEF;
        EXPECT_EQ(file.back(), expected);
        for (size_t i = 32 + c.data_length; i < c.checksum_offset; ++i) EXPECT_EQ(file[i], 0);
    }
}

// The ESP32 placement rules, checked from the bytes: every flash-mapped
// segment's data sits at a file offset congruent to its address modulo
// 64 KB; the count byte counts the fill segments; checksum and digest hold.
void expect_valid_esp32_layout(const RawBytes& file, const loader::ChipTraits& chip, size_t expected_real_segments) {
    testing::RawImage raw = parse_raw_image(file, 24);
    EXPECT_EQ(raw.stored_checksum, raw.computed_checksum);
    EXPECT_EQ(raw.count, raw.segments.size());
    size_t real = 0;
    for (const testing::RawSegment& segment : raw.segments) {
        // Fill segments carry address 0. They count in the header but have no place in memory to
        // check.
        if (segment.addr == 0) continue;
        ++real;
        bool flash = (segment.addr >= chip.IROM_MAP_START && segment.addr < chip.IROM_MAP_END) ||
                     (segment.addr >= *chip.DROM_MAP_START && segment.addr < *chip.DROM_MAP_END);
        if (flash) {
            // Flash is mapped in 64 KB pages, so the low 16 bits of a file offset and of its
            // address must agree. An address ending in 0x0018 needs its data at 0x18 within a
            // page, and so its 8-byte header at 0x10.
            EXPECT_EQ(segment.data_offset % 65536, segment.addr % 65536) << std::hex << segment.addr;
        }
    }
    // At least, not exactly: a RAM segment may be split to fill gaps between flash segments, and
    // each piece is then counted as a segment of its own.
    EXPECT_GE(real, expected_real_segments);
    ASSERT_EQ(file.size(), raw.checksum_offset + 1 + 32);
    auto digest = testing::sha256_of(file.data(), raw.checksum_offset + 1);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), file.end() - 32));
}

TEST(Esp32ImageSave, FlashSegmentsLandOnTheirPageOffsetsAndRamFillsTheGaps) {
    support::CapturingSink sink;
    ESP32FirmwareImage image(sink);
    image.segments.emplace_back(0x400D0018, filled(0x300, 0x11));   // IROM
    image.segments.emplace_back(0x3FFB0000, filled(0x2000, 0x22));  // DRAM
    image.segments.emplace_back(0x3F400020, filled(0x12345, 0x33)); // DROM, spans two pages
    image.segments.emplace_back(0x40080000, filled(0x100, 0x44));   // IRAM
    image.segments.emplace_back(0x400E0100, filled(0x40, 0x55));    // IROM, next page
    // Copied before the build so the check below can show that splitting RAM segments to fill gaps
    // worked on a copy. The data compared is already filled to a multiple of 4, since 0x12345 is
    // not one.
    auto original = image.segments;
    Bytes file = image.build();
    expect_valid_esp32_layout(file, loader::esp32Traits(), 5);
    EXPECT_GT(file[1], 5) << "fill segments are counted";
    // The image's own list is untouched by saving.
    ASSERT_EQ(image.segments.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(image.segments[i].addr, original[i].addr);
        EXPECT_EQ(image.segments[i].data, original[i].data);
    }
}

TEST(Esp32ImageSave, FirstFlashSegmentAtPageOffset0x20NeedsNoFill) {
    support::CapturingSink sink;
    ESP32FirmwareImage image(sink);
    // The 24-byte image header and the 8-byte segment header end at 0x20, exactly the page offset
    // of this address, so the data fits without a fill segment.
    image.segments.emplace_back(0x3F400020, filled(0x100, 0x33));
    Bytes file = image.build();
    EXPECT_EQ(file[1], 1);
    EXPECT_EQ(testing::read32(file, 24), 0x3F400020u);
    EXPECT_EQ(file[0x20], 0x33);
}

TEST(Esp32ImageSave, TwoFlashSegmentsInOnePageAreRefused) {
    support::CapturingSink sink;
    ESP32FirmwareImage image(sink);
    image.segments.emplace_back(0x3F400020, filled(0x10, 1));
    // Both addresses lie between 0x3F400000 and 0x3F40FFFF. One page can map only one stretch of
    // the file, and these two would need different ones.
    image.segments.emplace_back(0x3F40F000, filled(0x10, 1));
    try {
        image.build();
        FAIL() << "no error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Segment loaded at 0x3f40f000 lands in same 64KB flash mapping as segment loaded at 0x3f400020. "
                     "Can't generate binary. Suggest changing linker script or ELF to merge sections.");
    }
}

TEST(Esp32ImageSave, SecurePaddingEndsOnThePageOrEightyBytesShort) {
    struct Case {
        std::string pad;
        size_t remainder;
    };
    for (const Case& c : {Case{"2", 0}, Case{"1", 65536 - 80}}) {
        // The long case starts at 0x20 and ends at 0xFFE0, 32 bytes before the page end. The RAM
        // segment no longer fits there, so the padding has to reach the end of a later page.
        for (size_t data_length : {0x100u, 0xFFC0u}) {
            support::CapturingSink sink;
            ESP32FirmwareImage image(sink);
            image.secure_pad = c.pad;
            image.segments.emplace_back(0x3F400020, filled(data_length, 7));
            image.segments.emplace_back(0x3FFB0000, filled(0x40, 8));
            Bytes file = image.build();
            // The size is that of the whole file, digest included, so the padding must leave room
            // for the checksum and the 32 digest bytes.
            EXPECT_EQ(file.size() % 65536, c.remainder) << c.pad << " " << data_length;
            expect_valid_esp32_layout(file, loader::esp32Traits(), 2);
        }
    }
    support::CapturingSink sink;
    ESP32FirmwareImage image(sink);
    image.secure_pad = "2";
    image.append_digest = false;
    // The inner catch checks the text and throws again, so the outer macro still sees the type; a
    // build without an error fails there too.
    EXPECT_THROW(
        {
            try {
                image.build();
            } catch (const FatalError& e) {
                EXPECT_STREQ(e.what(), "secure_pad only applies if a SHA-256 digest is also appended to the image");
                throw;
            }
        },
        FatalError);
}

TEST(Esp32ImageSave, ElfDigestInsertion) {
    Sha256Digest digest;
    // Distinct bytes, none of them zero, so an inserted digest can't be mistaken for the zeros it
    // replaces.
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
    // The first segment's header is at 24, its data at 32 (0x20).
    struct Case {
        uint64_t offset;
        bool zero_data;
        std::string error;  // empty: digest inserted (or nothing to do)
    };
    // The place for the digest must be reserved as zeros inside one segment's data. Offset 28 is
    // inside the segment header, which ends at 32, so it is refused, as is a place that already
    // holds other bytes.
    const Case cases[] = {
        {0x20, true, ""},
        {56, true, ""},  // the last 32 bytes of the data
        {0x5000, true, ""},  // in no segment: unchanged, no message
        {24 + 4, true, "Cannot place SHA256 digest on segment boundary(elf_sha256_offset=28, file_pos=24, segment_size=64)"},
        {24 + 40, true, "Cannot place SHA256 digest on segment boundary(elf_sha256_offset=64, file_pos=24, segment_size=64)"},
        {0x20, false, "Contents of segment at SHA256 digest offset 0x20 are not all zero. Refusing to overwrite."},
    };
    for (const Case& c : cases) {
        support::CapturingSink sink;
        ESP32FirmwareImage image(sink);
        // Leaves the digest at the end out of the file, so the only SHA-256 in it is the inserted
        // one.
        image.append_digest = false;
        image.segments.emplace_back(0x3FFB0000, filled(64, c.zero_data ? 0 : 1));
        image.elf_sha256 = digest;
        image.elf_sha256_offset = c.offset;
        if (!c.error.empty()) {
            try {
                image.build();
                ADD_FAILURE() << "no error for offset " << c.offset;
            } catch (const FatalError& e) {
                EXPECT_EQ(e.what(), c.error);
            }
            continue;
        }
        Bytes file = image.build();
        // Tells the insertions from the offset 0x5000, which is far past the end of this small
        // file and must leave the 64 data bytes zero.
        if (c.offset < file.size()) {
            EXPECT_TRUE(std::equal(digest.begin(), digest.end(), file.begin() + static_cast<long>(c.offset)));
            testing::RawImage raw = parse_raw_image(file, 24);
            // The digest has to be placed before the checksum is computed, or the stored byte
            // would still describe the zeros.
            EXPECT_EQ(raw.stored_checksum, raw.computed_checksum) << "checksum covers the inserted digest";
        } else {
            EXPECT_EQ(std::count(file.begin() + 32, file.begin() + 96, 0), 64);
        }
    }
}

TEST(MergeAdjacentSegments, ContiguousSameTypeRunsCollapse) {
    support::CapturingSink sink;
    ESP32FirmwareImage image(sink);
    image.merge_adjacent_segments();  // empty stays empty
    EXPECT_TRUE(image.segments.empty());

    // The first three follow each other without a gap: 0x20 + 0x100 = 0x120, and 0x120 + 0x20 =
    // 0x140. They become one segment of 0x140 bytes, with the second part at index 0x100 and the
    // third at 0x120.
    image.segments.emplace_back(0x3F400020, filled(0x100, 1));
    image.segments.emplace_back(0x3F400120, filled(0x20, 2));
    image.segments.emplace_back(0x3F400140, filled(0x20, 3));
    image.segments.emplace_back(0x3FFB0000, filled(0x10, 4));  // other type
    image.segments.emplace_back(0x3FFB0010, filled(0x10, 5));
    // The addresses here do continue, 0x3FFB0000 + 0x10 = 0x3FFB0010, so only this flag keeps the
    // two apart. Merged data could have just one setting for the checksum.
    image.segments.back().include_in_checksum = false;          // differs in checksum use
    image.segments.emplace_back(0x3FFB0030, filled(0x10, 6));   // gap
    image.merge_adjacent_segments();
    ASSERT_EQ(image.segments.size(), 4u);
    EXPECT_EQ(image.segments[0].addr, 0x3F400020u);
    EXPECT_EQ(image.segments[0].data.size(), 0x140u);
    EXPECT_EQ(image.segments[0].data[0x100], 2);
    EXPECT_EQ(image.segments[0].data[0x120], 3);
    EXPECT_EQ(image.segments[1].addr, 0x3FFB0000u);
    EXPECT_EQ(image.segments[2].addr, 0x3FFB0010u);
    EXPECT_EQ(image.segments[3].addr, 0x3FFB0030u);
}

TEST(Esp8266ImageSave, Version1SplitsTheIromSegmentIntoItsOwnFile) {
    tests::TempFolder dir{"tovik-img"};
    support::CapturingSink sink;
    ESP8266ROMFirmwareImage image(sink);
    image.entrypoint = 0x40100004;
    image.segments.emplace_back(0x40100000, filled(0x20, 0x10));
    image.segments.emplace_back(0x40210000, filled(0x30, 0x20));
    image.segments.emplace_back(0x3FFE8000, filled(0x10, 0x30));
    image.save(dir.file("app-"));
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"app-0x00000.bin", "app-0x10000.bin"}));
    EXPECT_EQ(testing::read_bytes(dir.file("app-0x10000.bin")), filled(0x30, 0x20));
    RawBytes main = testing::read_bytes(dir.file("app-0x00000.bin"));
    testing::RawImage raw = parse_raw_image(main, 8);
    EXPECT_EQ(raw.magic, 0xE9);
    ASSERT_EQ(raw.count, 2);
    EXPECT_EQ(raw.segments[0].addr, 0x40100000u);
    EXPECT_EQ(raw.segments[1].addr, 0x3FFE8000u);
    EXPECT_EQ(raw.stored_checksum, raw.computed_checksum);
    EXPECT_EQ(main.size(), raw.checksum_offset + 1);

    image.segments.emplace_back(0x40220000, filled(4, 0));
    EXPECT_THROW(image.save(dir.file("two-")), FatalError);
}

TEST(Esp8266ImageSave, Version2LayoutAndCrc) {
    support::CapturingSink sink;
    ESP8266V2FirmwareImage image(sink);
    image.flash_mode = 2;
    image.flash_size_freq = 0x20;
    image.entrypoint = 0x40100010;
    image.segments.emplace_back(0x40211000, filled(0x24, 0x77));  // IROM, filled to 0x30
    image.segments.emplace_back(0x40100000, filled(0x20, 0x10));
    // The name carries the flash offset, 0x40211000 - 0x40200000 = 0x11000.
    EXPECT_EQ(image.default_output_name("dir/app.elf"), "dir/app-0x11000.bin");
    Bytes file = image.build();
    EXPECT_EQ(file[0], 0xEA);
    EXPECT_EQ(file[1], 4);
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[3], 0x20);
    // The flash segment comes first, right after the 8-byte header, and its header has address 0
    // instead of the load address. Its length is the filled one: 0x24 rounded up to a multiple of
    // 16 is 0x30.
    EXPECT_EQ(testing::read32(file, 8), 0u);
    EXPECT_EQ(testing::read32(file, 12), 0x30u);
    // The second header follows the flash data: 8 + 8 header bytes and 0x30 data bytes put it at
    // 64. That is a multiple of 16, so the checksum position comes out the same counted from
    // either start.
    testing::RawImage inner = parse_raw_image(file, 8, 16 + 0x30);
    EXPECT_EQ(inner.magic, 0xE9);
    EXPECT_EQ(inner.count, 1);
    EXPECT_EQ(inner.stored_checksum, inner.computed_checksum);
    ASSERT_EQ(file.size(), inner.checksum_offset + 1 + 4);
    // The CRC covers the whole file except its own four bytes, so both headers, the flash data and
    // the checksum are included. It is worked out here with zlib rather than with the helper that
    // the image code offers.
    uint32_t crc = static_cast<uint32_t>(crc32(0, file.data(), static_cast<uInt>(file.size() - 4)));
    uint32_t expected = (crc & 0x80000000u) ? crc ^ 0xFFFFFFFFu : crc + 1;
    EXPECT_EQ(testing::read32(file, file.size() - 4), expected);
}

TEST(DefaultOutputNames, FollowTheImageClass) {
    support::CapturingSink sink;
    ESP32FirmwareImage esp32(sink);
    ESP8266ROMFirmwareImage v1(sink);
    ESP8266V2FirmwareImage v2(sink);
    // Only the last extension is replaced. A dot in a folder name doesn't count, and neither does
    // one that begins the file name, so .hidden gets .bin added.
    EXPECT_EQ(esp32.default_output_name("build/app.elf"), "build/app.bin");
    EXPECT_EQ(esp32.default_output_name("build.d/app"), "build.d/app.bin");
    EXPECT_EQ(esp32.default_output_name("a.b.elf"), "a.b.bin");
    EXPECT_EQ(esp32.default_output_name(".hidden"), ".hidden.bin");
    // Version 1 writes more than one file, so its default is a prefix that keeps the full input
    // name; the offset and .bin are added on saving.
    EXPECT_EQ(v1.default_output_name("build/app.elf"), "build/app.elf-");
    // With no flash segment in the image, the offset in the name is zero.
    EXPECT_EQ(v2.default_output_name("build/app.elf"), "build/app-0x00000.bin");
}

}  // namespace
}  // namespace flasher
