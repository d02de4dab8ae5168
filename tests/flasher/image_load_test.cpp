// Loading images: class choice by chip name and magic, header warnings,
// digest fields, and the errors for every kind of damaged file.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "flasher/image/errors.h"
#include "flasher/image/esp32_firmware_image.h"
#include "flasher/image/esp8266_firmware_image.h"
#include "flasher/image/load_firmware_image.h"

namespace flasher {
namespace {

// Both segments lie in RAM, and the tests below index into the resulting bytes. The 8-byte header
// and 16-byte extended header fill 0 to 23. The first segment's header is at 24 and its data at 32
// to 63; the second's are at 64 and 72 to 87. Padding puts the checksum in byte 95, so the image
// is 96 bytes, or 128 with the digest. Changing a segment size here shifts the offsets those tests
// rely on.
Bytes small_esp32_image(bool digest = true) {
    support::NullSink sink;
    ESP32FirmwareImage image(sink);
    image.append_digest = digest;
    image.entrypoint = 0x40080004;
    image.segments.emplace_back(0x3FFB0000, Bytes(0x20, 0x21));
    image.segments.emplace_back(0x40080000, Bytes(0x10, 0x42));
    return image.build();
}

TEST(LoadFirmwareImageTest, ChipNameSelectsTheEsp32Class) {
    support::CapturingSink sink;
    struct Case {
        std::string chip, className;
    };
    // The mixed spellings show that case and hyphens in a chip name don't affect the choice.
    const Case cases[] = {{"esp32", "ESP32FirmwareImage"},       {"ESP32-S2", "ESP32S2FirmwareImage"},
                          {"esp32s3beta2", "ESP32S3BETA2FirmwareImage"}, {"esp32s3beta3", "ESP32S3BETA3FirmwareImage"},
                          {"esp32-c3", "ESP32C3FirmwareImage"},  {"esp32c6beta", "ESP32C6BETAFirmwareImage"}};
    // One ESP32 file serves every row, so the class can only come from the name. What the loaders
    // print about it is not checked.
    Bytes file = small_esp32_image();
    for (const Case& c : cases) {
        auto image = loadFirmwareImageBytes(c.chip, file, sink);
        EXPECT_EQ(image->className(), c.className) << c.chip;
    }
}

TEST(LoadFirmwareImageTest, OtherNamesGoByTheFirstByte) {
    support::CapturingSink sink;
    // The smallest version 1 image: a header with zero segments, padded to 16 bytes. With no data
    // to fold in, the checksum in the last byte stays at its start value, 0xEF.
    Bytes v1{0xE9, 0, 0, 0, 0, 0, 0, 0};
    v1.resize(16, 0);
    v1[15] = 0xEF;
    EXPECT_EQ(loadFirmwareImageBytes("auto", v1, sink)->className(), "ESP8266ROMFirmwareImage");
    try {
        // Naming the chip does not skip the magic check. This message gives the byte in decimal,
        // so 0x7F appears as 127.
        loadFirmwareImageBytes("esp8266", Bytes{0x7F, 'E', 'L', 'F'}, sink);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Invalid image magic number: 127");
    }
    // Empty content has no first byte to choose by, and must still end in a FatalError.
    EXPECT_THROW(loadFirmwareImageBytes("auto", Bytes{}, sink), FatalError);
    tests::TempFolder dir{"tovik-img"};
    EXPECT_THROW(LoadFirmwareImage("esp32", dir.file("missing.bin"), sink), FatalError);
    EXPECT_THROW(LoadFirmwareImage("esp32", dir.file("."), sink), FatalError);
}

TEST(Esp32ImageLoad, RoundTripAndDigestFields) {
    support::CapturingSink sink;
    Bytes file = small_esp32_image();
    ByteReader stream(file);
    ESP32FirmwareImage image(sink, stream);
    EXPECT_EQ(sink.all(), "");
    EXPECT_EQ(image.entrypoint, 0x40080004u);
    ASSERT_EQ(image.segments.size(), 2u);
    // The offset is that of the segment's own header, right after the 24 header bytes, not that of
    // its data at 32.
    EXPECT_EQ(image.segments[0].file_offs, 24u);
    EXPECT_EQ(image.checksum, image.calculate_checksum());
    // This must be an ASSERT, because the next check dereferences calc_digest. Passing both end
    // iterators there makes a length difference count as a mismatch too.
    ASSERT_TRUE(image.calc_digest);
    EXPECT_TRUE(std::equal(image.calc_digest->begin(), image.calc_digest->end(), image.stored_digest.begin(),
                           image.stored_digest.end()));

    Bytes without = small_esp32_image(false);
    ByteReader plain_stream(without);
    ESP32FirmwareImage plain(sink, plain_stream);
    EXPECT_FALSE(plain.append_digest);
    EXPECT_FALSE(plain.calc_digest);
}

TEST(Esp32ImageLoad, HeaderWarningsAndTheDigestFlag) {
    Bytes file = small_esp32_image();
    {
        support::CapturingSink sink;
        Bytes s2 = file;
        // The edit also makes the appended digest stale, yet loading still completes with just the
        // warning on out().
        s2[12] = 2;  // an ESP32-S2 image read as ESP32
        ByteReader stream(s2);
        ESP32FirmwareImage image(sink, stream);
        EXPECT_EQ(sink.out(),
                  "Unexpected chip id in image. Expected 0 but value was 2. Is this image for a different chip "
                  "model?\n");
    }
    {
        support::CapturingSink sink;
        Bytes reserved = file;
        reserved[20] = 1;
        ByteReader stream(reserved);
        ESP32FirmwareImage image(sink, stream);
        EXPECT_EQ(sink.out(),
                  "Warning: some reserved header fields have non-zero values. This image may be from a newer "
                  "romlink?\n");
    }
    {
        support::CapturingSink sink;
        Bytes bad_flag = file;
        // Byte 23, the last of the extended header, is the append_digest flag. Unlike the two
        // cases above, a bad value here stops the load.
        bad_flag[23] = 2;
        ByteReader stream(bad_flag);
        // The FatalError handler comes first so that it takes such an error even if the type is
        // also a GeneralError.
        try {
            ESP32FirmwareImage image(sink, stream);
            FAIL();
        } catch (const FatalError&) {
            FAIL() << "must not be a FatalError";
        } catch (const GeneralError& e) {
            EXPECT_STREQ(e.what(), "Invalid value for append_digest field (0x02). Should be 0 or 1.");
        }
    }
}

// Every prefix of a valid image fails cleanly (or, once the checksum is
// in, loads with a digest that no longer matches).
TEST(ImageLoadDamage, EveryTruncationIsAnErrorOrAnInvalidDigest) {
    Bytes file = small_esp32_image();
    // Lengths up to 95 lack the checksum byte and should throw. Lengths 96 to 127 can load,
    // leaving 0 to 31 digest bytes.
    for (size_t length = 0; length < file.size(); ++length) {
        support::NullSink sink;
        Bytes prefix(file.begin(), file.begin() + static_cast<long>(length));
        try {
            auto image = loadFirmwareImageBytes("esp32", prefix, sink);
            // The cast relies on the name "esp32" yielding an ESP32FirmwareImage.
            auto& esp32 = static_cast<ESP32FirmwareImage&>(*image);
            EXPECT_LT(esp32.stored_digest.size(), 32u) << length;
        } catch (const FatalError&) {
        }
    }
}

TEST(ImageLoadDamage, TableOfBrokenFiles) {
    // Without a digest the file ends at the checksum, 96 bytes in all.
    Bytes good = small_esp32_image(false);
    struct Case {
        std::string name;
        std::function<void(Bytes&)> damage;
        std::string chip;
        std::string error;
    };
    // The expected numbers follow from the layout. Bytes 28 to 31 are the first segment's length,
    // with 96 - 32 = 64 bytes left after them. A third segment header would start at 0x58, where a
    // file cut to 0x5C holds only 4 of its 8 bytes.
    const std::vector<Case> cases = {
        {"wrong magic", [](Bytes& f) { f[0] = 0xE8; }, "esp32", "Invalid firmware image magic=0xe8"},
        {"absurd length", [](Bytes& f) { testing::RawBytes& r = f; r[28] = r[29] = r[30] = r[31] = 0xFF; }, "esp32",
         "End of file reading segment 0x3ffb0000, length 4294967295 (actual length 64)"},
        {"segment count past the end", [](Bytes& f) { f[1] = 3; f.resize(0x5C); }, "esp32",
         "Truncated image: end of file reading the segment header at offset 0x58"},
        {"header cut", [](Bytes& f) { f.resize(5); }, "esp32",
         "Truncated image: end of file reading the image header at offset 0x0"},
        {"extended header cut", [](Bytes& f) { f.resize(20); }, "esp32",
         "Truncated image: end of file reading the extended image header at offset 0x8"},
        {"checksum missing", [](Bytes& f) { f.resize(0x58); }, "esp32",
         "Truncated image: end of file before the checksum byte at offset 0x5f"},
        {"too many segments", [](Bytes& f) {
             f[1] = 17;
             f.resize(24);
             // Each entry is a bare segment header: address 0x3FFB0000 in little-endian order and
             // length 0.
             for (int i = 0; i < 17; ++i) f.insert(f.end(), {0, 0, 0xFB, 0x3F, 0, 0, 0, 0});
             // The headers end at 24 + 17 * 8 = 160, so these zeros leave room for a checksum byte
             // at 175. The count is then the error reported, not a truncation.
             f.resize(f.size() + 16, 0);
         },
         "esp32", "Invalid segment count 17 (max 16). Usually this indicates a linker script problem."},
    };
    for (const Case& c : cases) {
        // Each row damages a fresh copy, so the cases stay independent.
        Bytes file = good;
        c.damage(file);
        support::NullSink sink;
        try {
            loadFirmwareImageBytes(c.chip, file, sink);
            // ADD_FAILURE does not return, so the remaining rows still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), c.error) << c.name;
        }
    }
}

TEST(Esp8266ImageLoad, Version2WarnsAboutDisagreeingHeaders) {
    support::NullSink quiet;
    ESP8266V2FirmwareImage built(quiet);
    built.flash_mode = 2;
    built.entrypoint = 0x40100000;
    built.segments.emplace_back(0x40210000, Bytes(0x10, 0x99));
    built.segments.emplace_back(0x40100000, Bytes(0x10, 0x11));
    Bytes file = built.build();
    // Bytes 1 to 7 belong to the first header. The second header keeps its built values, so each
    // edit creates one disagreement.
    file[1] = 3;
    file[2] = 0;             // first header: qio, second: dio
    file[3] = 0x20;          // size/frequency differs
    // This is the low byte of the little-endian entry point, turning 0x40100000 into 0x40100008.
    file[4] = 0x08;          // entry point differs
    support::CapturingSink sink;
    auto image = loadFirmwareImageBytes("auto", file, sink);
    EXPECT_EQ(image->className(), "ESP8266V2FirmwareImage");
    EXPECT_EQ(image->version, 2);
    EXPECT_EQ(sink.out(),
              "Warning: V2 header has unexpected \"segment\" count 3 (usually 4)\n"
              "WARNING: Flash mode value in first header (0x00) disagrees with second (0x02). Using second value.\n"
              "WARNING: Flash size/freq value in first header (0x20) disagrees with second (0x00). Using second "
              "value.\n"
              "WARNING: Entrypoint address in first header (0x40100008) disagrees with second header (0x40100000). "
              "Using second value.\n");
    EXPECT_EQ(image->flash_mode, 2);
    ASSERT_EQ(image->segments.size(), 2u);
    // The flash segment built at 0x40210000 comes back with address 0 and stays out of the
    // checksum.
    EXPECT_EQ(image->segments[0].addr, 0u);
    EXPECT_FALSE(image->segments[0].include_in_checksum);
    EXPECT_EQ(image->checksum, image->calculate_checksum());
}

TEST(Esp8266ImageLoad, SuspiciousSegmentsAreReported) {
    // One segment at 0x30000000 with 4 data bytes, 20 bytes in all before padding to 32.
    Bytes file{0xE9, 1, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x30, 4, 0, 0, 0, 1, 2, 3, 4};
    file.resize(32, 0);
    // The checksum is 0xEF XORed with every data byte, here 0xEB.
    file[31] = 0xEF ^ 1 ^ 2 ^ 3 ^ 4;
    support::CapturingSink sink;
    auto image = loadFirmwareImageBytes("esp8266", file, sink);
    EXPECT_EQ(sink.out(), "WARNING: Suspicious segment 0x30000000, length 4\n");
    EXPECT_EQ(image->checksum, image->calculate_checksum());
}

}  // namespace
}  // namespace flasher
