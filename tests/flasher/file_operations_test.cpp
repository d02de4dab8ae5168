// merge_bin, make_image, image_info output and the flash parameter helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "fixture.h"
#include "flasher/image/errors.h"
#include "flasher/image/esp32_firmware_image.h"
#include "flasher/image/flash_params.h"
#include "flasher/image/image_info.h"
#include "flasher/image/make_image.h"
#include "flasher/image/merge_bin.h"
#include "loader/chip_traits.h"

namespace flasher {
namespace {

using testing::RawBytes;

// Builds a small valid ESP32 image whose header bytes 2 and 3 are the two arguments. With the
// defaults both are 0, so a later patch of either byte is visible. The merge tests also use it as
// an app image.
RawBytes esp32_bootloader(uint8_t mode = 0, uint8_t size_freq = 0) {
    support::NullSink sink;
    ESP32FirmwareImage image(sink);
    image.flash_mode = mode;
    image.flash_size_freq = size_freq;
    image.segments.emplace_back(0x3FFF0000, Bytes(0x40, 0x12));
    return image.build();
}

TEST(FlashParams, SizeNamesAndRounding) {
    struct Case {
        std::string name;
        uint64_t bytes;
    };
    // KB and MB count in powers of two: 256KB is 256 * 1024 = 262144. The -c1 suffix doesn't
    // change the size, so 2MB-c1 is still 2097152 bytes.
    for (const Case& c : {Case{"256KB", 262144}, Case{"512KB", 524288}, Case{"1MB", 1048576},
                          Case{"2MB-c1", 2097152}, Case{"4MB", 4194304}, Case{"16MB", 16777216}}) {
        EXPECT_EQ(flash_size_bytes(c.name), c.bytes) << c.name;
    }
    // The words detect and keep may be given where a size is expected, but they name no number of
    // bytes, so this function refuses them like a missing number or an unknown unit.
    for (const char* bad : {"4GB", "MB", "xMB", "detect", "keep", "1234567890123MB"}) {
        try {
            flash_size_bytes(bad);
            ADD_FAILURE() << bad;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), std::string("Unknown size ") + bad);
        }
    }
    // Zero needs no block, one byte needs a whole block, and an exact multiple such as 8192 must
    // not get an extra one.
    EXPECT_EQ(div_roundup(0, 4096), 0u);
    EXPECT_EQ(div_roundup(1, 4096), 1u);
    EXPECT_EQ(div_roundup(8192, 4096), 2u);
}

TEST(FlashParams, BootloaderPatchRules) {
    const RawBytes boot = esp32_bootloader();
    struct Case {
        std::string name;
        uint32_t address;
        FlashOptions options;
        RawBytes input;
        uint8_t mode, size_freq;  // expected bytes 2 and 3
        std::string printed;
    };
    // Sixteen zero bytes are long enough to have bytes 2 and 3 but don't start with the image
    // magic 0xE9.
    RawBytes not_image(16, 0x00);
    RawBytes broken = boot;
    // The image header takes 24 bytes and a segment header 8, so 30 bytes end inside the first
    // segment header. The magic byte is still right, which gets this input past the first check
    // and into the one for a valid image.
    broken.resize(30);
    // The printed value is byte 2 followed by byte 3. For dio, 40m and 4MB that is mode 0x02, then
    // size 0x2 in the high half and frequency 0x0 in the low half: 0x0220. An option left at keep
    // takes its part from the file, so 80m alone changes only the low half, giving 0x000f. Nothing
    // is printed when the bytes already match, when the address isn't the bootloader's, or when
    // the input is under four bytes.
    const std::vector<Case> cases = {
        {"patched", 0x1000, {"dio", "40m", "4MB"}, boot, 0x02, 0x20, "Flash params set to 0x0220\n"},
        {"already right", 0x1000, {"qio", "40m", "1MB"}, boot, 0x00, 0x00, ""},
        {"keep all", 0x1000, {}, boot, 0x00, 0x00, ""},
        {"keep some", 0x1000, {"keep", "80m", "keep"}, boot, 0x00, 0x0F, "Flash params set to 0x000f\n"},
        {"other address", 0x8000, {"dio", "40m", "4MB"}, boot, 0x00, 0x00, ""},
        {"short", 0x1000, {"dio", "40m", "4MB"}, RawBytes{0xE9, 1, 2}, 0, 0, ""},
        {"not an image", 0x1000, {"dio", "40m", "4MB"}, not_image, 0, 0,
         "Warning: Image file at 0x1000 doesn't look like an image file, so not changing any flash settings.\n"},
        {"broken image", 0x1000, {"dio", "40m", "4MB"}, broken, 0, 0,
         "Warning: Image file at 0x1000 is not a valid ESP32 image, so not changing any flash settings.\n"},
    };
    for (const Case& c : cases) {
        support::CapturingSink sink;
        Bytes result = _update_image_flash_params(loader::esp32Traits(), c.address, c.options, c.input, sink);
        EXPECT_EQ(sink.out(), c.printed) << c.name;
        // Must stop this test on a mismatch, since the loop below uses the result's length to
        // index the input.
        ASSERT_EQ(result.size(), c.input.size()) << c.name;
        // The three-byte case has no byte 3 to look at; for it only the unchanged content counts.
        if (c.input.size() >= 4) {
            EXPECT_EQ(result[2], c.mode) << c.name;
            EXPECT_EQ(result[3], c.size_freq) << c.name;
        }
        // Only bytes 2 and 3 may change.
        for (size_t i = 0; i < result.size(); ++i) {
            if (i != 2 && i != 3) {
                EXPECT_EQ(result[i], c.input[i]) << c.name << " byte " << i;
            }
        }
    }
    support::NullSink sink;
    // 32MB is not among the sizes of this chip, and that is an error, unlike an input that isn't
    // an image, which only draws a warning.
    EXPECT_THROW(_update_image_flash_params(loader::esp32Traits(), 0x1000, {"dio", "40m", "32MB"}, boot, sink),
                 FatalError);
}

class MergeBinTest : public ::testing::Test {
protected:
    std::string file(const std::string& name, const RawBytes& content) {
        testing::write_bytes(dir.file(name), content);
        return dir.file(name);
    }
    static AddrFile pair(uint32_t address, const std::string& path) {
        return AddrFile{address, path, std::make_shared<std::ifstream>(path, std::ios::binary)};
    }
    tests::TempFolder dir{"tovik-img"};
    support::CapturingSink sink;
};

TEST_F(MergeBinTest, GapsAreFilledWithFFFromTheTargetOffset) {
    MergeBinArgs args;
    args.chip = "esp32";
    // Given out of order; merged by address.
    args.addr_filename = {pair(0x8000, file("table.bin", RawBytes(0x10, 0xAB))),
                          pair(0x1000, file("boot.bin", RawBytes(0x20, 0x01)))};
    args.output = dir.file("merged.bin");
    args.target_offset = 0x1000;
    merge_bin(args, sink);
    RawBytes out = testing::read_bytes(args.output);
    ASSERT_EQ(out.size(), 0x7010u);
    EXPECT_EQ(RawBytes(out.begin(), out.begin() + 0x20), RawBytes(0x20, 0x01));
    EXPECT_EQ(std::count(out.begin() + 0x20, out.begin() + 0x7000, 0xFF), 0x6FE0);
    EXPECT_EQ(RawBytes(out.begin() + 0x7000, out.end()), RawBytes(0x10, 0xAB));
    EXPECT_EQ(sink.out(), "Wrote 0x7010 bytes to file " + args.output + ", ready to flash to offset 0x1000\n");
}

TEST_F(MergeBinTest, BootloaderPatchedAndFilledToTheFlashSize) {
    MergeBinArgs args;
    args.chip = "ESP32";
    args.addr_filename = {pair(0x1000, file("boot.bin", esp32_bootloader())),
                          pair(0x8000, file("table.bin", RawBytes(0xC00, 0xAA))),
                          pair(0x10000, file("app.bin", esp32_bootloader()))};
    args.output = dir.file("merged.bin");
    args.fill_flash_size = "4MB";
    args.flash_mode = "dio";
    args.flash_size = "4MB";
    merge_bin(args, sink);
    RawBytes out = testing::read_bytes(args.output);
    ASSERT_EQ(out.size(), 4194304u);
    EXPECT_EQ(out[0x1002], 0x02);
    EXPECT_EQ(out[0x1003], 0x20);
    EXPECT_EQ(out[0x10002], 0x00) << "only the bootloader offset is patched";
    EXPECT_EQ(out.back(), 0xFF);
    EXPECT_EQ(sink.out(), "Flash params set to 0x0220\nWrote 0x400000 bytes to file " + args.output +
                              ", ready to flash to offset 0x0\n");
}

TEST_F(MergeBinTest, Errors) {
    std::string boot = file("boot.bin", RawBytes(0x20, 1));
    struct Case {
        std::string name;
        std::function<void(MergeBinArgs&)> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"before the target", [](MergeBinArgs& a) { a.target_offset = 0x2000; },
         "Output file target offset is 0x2000. Input file offset 0x1000 is before this."},
        {"auto chip", [](MergeBinArgs& a) { a.chip = "auto"; },
         "Please specify the chip type with --chip: merge_bin cannot detect it without a chip"},
        {"unknown fill size", [](MergeBinArgs& a) { a.fill_flash_size = "3XB"; }, "Unknown size 3XB"},
        {"size not for the chip", [](MergeBinArgs& a) { a.flash_size = "512KB"; },
         "Flash size '512KB' is not supported by this chip type. Supported sizes: 1MB, 2MB, 4MB, 8MB, 16MB"},
    };
    for (const Case& c : cases) {
        MergeBinArgs args;
        args.chip = "esp32";
        args.addr_filename = {pair(0x1000, file("boot.bin", esp32_bootloader()))};
        args.output = dir.file("merged.bin");
        c.change(args);
        try {
            merge_bin(args, sink);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), c.error) << c.name;
        }
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"boot.bin"}) << c.name << ": nothing written";
    }
}

TEST(MakeImageTest, SegmentFilesBecomeAnEsp8266Image) {
    tests::TempFolder dir{"tovik-img"};
    testing::write_bytes(dir.file("iram.bin"), RawBytes(6, 0x11));
    testing::write_bytes(dir.file("irom.bin"), RawBytes(0x20, 0x22));
    support::NullSink sink;
    MakeImageArgs args;
    args.output = dir.file("out-");
    args.segfile = {dir.file("iram.bin"), dir.file("irom.bin")};
    args.segaddr = {0x40100000, 0x40240000};
    args.entrypoint = 0x40100004;
    make_image(args, sink);
    RawBytes main = testing::read_bytes(dir.file("out-0x00000.bin"));
    testing::RawImage raw = testing::parse_raw_image(main, 8);
    ASSERT_EQ(raw.count, 1);
    EXPECT_EQ(raw.segments[0].length, 8u) << "filled to a multiple of 4";
    EXPECT_EQ(testing::read32(main, 4), 0x40100004u);
    EXPECT_EQ(raw.stored_checksum, raw.computed_checksum);
    EXPECT_EQ(testing::read_bytes(dir.file("out-0x40000.bin")), RawBytes(0x20, 0x22));

    struct Case {
        size_t files, addresses;
        std::string error;
    };
    for (const Case& c : {Case{0, 0, "No segments specified"}, Case{0, 1, "No segments specified"},
                          Case{2, 1, "Number of specified files does not match number of specified addresses"}}) {
        MakeImageArgs bad;
        bad.output = dir.file("bad-");
        bad.segfile.assign(c.files, dir.file("iram.bin"));
        bad.segaddr.assign(c.addresses, 0x40100000);
        try {
            make_image(bad, sink);
            ADD_FAILURE() << c.error;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(ImageInfoTest, FullReportOfASmallImage) {
    tests::TempFolder dir{"tovik-img"};
    support::NullSink quiet;
    ESP32FirmwareImage image(quiet);
    image.append_digest = false;
    image.segments.emplace_back(0x3FFB0000, Bytes(0x10, 0x01));
    image.segments.emplace_back(0x3F400020, Bytes(0x20, 0x02));
    image.save(dir.file("app.bin"));
    support::CapturingSink sink;
    image_info({"esp32", dir.file("app.bin")}, sink);
    EXPECT_EQ(sink.out(),
              "Image version: 1\n"
              "Entry point not set\n"
              "2 segments\n"
              "\n"
              "Segment 1: len 0x00020 load 0x3f400020 file_offs 0x00000018 [DROM]\n"
              "Segment 2: len 0x00010 load 0x3ffb0000 file_offs 0x00000040 [BYTE_ACCESSIBLE,DRAM]\n"
              "Checksum: ef (valid)\n"
              "Validation Hash: Not appended\n");

    RawBytes bytes = testing::read_bytes(dir.file("app.bin"));
    bytes[0x20] ^= 0xFF;  // one data byte changed: the checksum no longer fits
    testing::write_bytes(dir.file("bad.bin"), bytes);
    sink.clear();
    image_info({"esp32", dir.file("bad.bin")}, sink);
    EXPECT_NE(sink.out().find("Checksum: ef (invalid - calculated 10)\n"), std::string::npos) << sink.out();
}

}  // namespace
}  // namespace flasher
