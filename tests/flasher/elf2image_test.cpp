// elf2image on real cross-compiled programs (ESP8266, ESP32-C3) and on
// hand-built Xtensa ELF files for the ESP32, each result checked from its
// bytes and read back with image_info.
#include <gtest/gtest.h>

#include <functional>

#include "elf_builder.h"
#include "fixture.h"
#include "flasher/image/elf2image.h"
#include "flasher/image/elf_file.h"
#include "flasher/image/errors.h"
#include "flasher/image/image_info.h"
#include "flasher/image/load_firmware_image.h"
#include "loader/chip_traits.h"

namespace flasher {
namespace {

using testing::parse_raw_image;
using testing::RawBytes;

// Converts ELF files with elf2image and checks the resulting images at byte level, using a
// separate raw parser for segments and checksum, and image_info or LoadFirmwareImage to read some
// of them back. The tests on real programs take their ELF paths from build macros and skip when
// the path is empty; the ESP32 and ESP32-S2 tests build their input in memory. Each test works in
// its own temporary folder, because default output names are derived from the input path.
const std::string kEsp8266Elf = TOVIK_ESP8266_TEST_ELF;
const std::string kEsp32c3Elf = TOVIK_ESP32C3_TEST_ELF;

// An ELF copied into the scratch folder, so that outputs named after it land there.
std::string copy_elf(const tests::TempFolder& dir, const std::string& source, const std::string& name) {
    testing::write_bytes(dir.file(name), testing::read_bytes(source));
    return dir.file(name);
}

// For images with a 24-byte header and a SHA-256 at the end. Flash is mapped in 64 KB pages, so a
// segment's data must sit at the same offset within a page in the file as in memory. For example,
// data for 0x3C000020 may start at file offset 0x20, after the 24-byte header and an 8-byte
// segment header. The chip must have a DROM range, as the optional is read unchecked.
void expect_flash_segments_on_their_pages(const RawBytes& file, const loader::ChipTraits& chip) {
    testing::RawImage raw = parse_raw_image(file, 24);
    EXPECT_EQ(raw.stored_checksum, raw.computed_checksum);
    size_t flash_segments = 0;
    for (const testing::RawSegment& segment : raw.segments) {
        bool flash = (segment.addr >= chip.IROM_MAP_START && segment.addr < chip.IROM_MAP_END) ||
                     (segment.addr >= *chip.DROM_MAP_START && segment.addr < *chip.DROM_MAP_END);
        if (!flash) continue;
        ++flash_segments;
        EXPECT_EQ(segment.data_offset % 65536, segment.addr % 65536) << std::hex << segment.addr;
    }
    // Without this, an image with no flash segments would pass the loop unchecked.
    EXPECT_GT(flash_segments, 0u);
    // The digest must be the last 32 bytes, right behind the checksum byte. It covers everything
    // from the start of the file through that byte.
    ASSERT_EQ(file.size(), raw.checksum_offset + 1 + 32);
    auto digest = testing::sha256_of(file.data(), raw.checksum_offset + 1);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), file.end() - 32));
}

TEST(Elf2ImageReal, Esp32c3ProgramForTheRiscvChips) {
    if (kEsp32c3Elf.empty()) GTEST_SKIP() << "riscv64-unknown-elf-gcc is not installed";
    tests::TempFolder dir{"tovik-img"};
    std::string elf_path = copy_elf(dir, kEsp32c3Elf, "app.elf");
    struct Case {
        std::string chip;
        const loader::ChipTraits& traits;
        uint8_t chip_id;
    };
    // One RISC-V program serves both chips; the expected header differs only in the chip id. The
    // second round overwrites app.bin from the first.
    const Case cases[] = {{"esp32c3", loader::esp32c3Traits(), 5}, {"esp32c6beta", loader::esp32c6betaTraits(), 7}};
    for (const Case& c : cases) {
        support::CapturingSink sink;
        Elf2ImageArgs args;
        args.input = elf_path;
        args.chip = c.chip;
        args.flash_mode = "dio";
        args.flash_freq = "80m";
        args.flash_size = "4MB";
        args.min_rev = 3;
        elf2image(args, sink);
        RawBytes file = testing::read_bytes(dir.file("app.bin"));
        // Bytes 2 and 3 carry the flash settings: 2 stands for dio, and 0x2F joins the size code
        // for 4MB (0x20) with the frequency code for 80m (0xF).
        EXPECT_EQ(file[2], 2);
        EXPECT_EQ(file[3], 0x2F);
        // The entry point is stored at offset 4, the chip id at 12 and the minimum revision at 14.
        EXPECT_EQ(testing::read32(file, 4), 0x42010020u);
        EXPECT_EQ(file[12], c.chip_id);
        EXPECT_EQ(file[14], 3);
        expect_flash_segments_on_their_pages(file, c.traits);

        sink.clear();
        image_info({c.chip, dir.file("app.bin")}, sink);
        std::string out = sink.out();
        EXPECT_NE(out.find("Image version: 1\nEntry point: 42010020\n"), std::string::npos) << out;
        EXPECT_NE(out.find("load 0x3c000020 file_offs 0x00000018 [DROM]"), std::string::npos) << out;
        EXPECT_NE(out.find("load 0x42010020 file_offs"), std::string::npos) << out;
        EXPECT_NE(out.find("[IROM]"), std::string::npos) << out;
        // This finds the verdict on the checksum, which stands just before the hash line. The
        // check of the last 9 characters below covers the verdict on the hash itself.
        EXPECT_NE(out.find(" (valid)\nValidation Hash: "), std::string::npos) << out;
        EXPECT_EQ(out.substr(out.size() - 9), " (valid)\n") << out;
    }
}

TEST(Elf2ImageReal, Esp32c3ElfDigestLandsAtTheGivenOffset) {
    if (kEsp32c3Elf.empty()) GTEST_SKIP() << "riscv64-unknown-elf-gcc is not installed";
    tests::TempFolder dir{"tovik-img"};
    std::string elf_path = copy_elf(dir, kEsp32c3Elf, "app.elf");
    support::CapturingSink sink;
    Elf2ImageArgs args;
    args.input = elf_path;
    args.chip = "esp32c3";
    args.output = dir.file("signed.bin");
    args.elf_sha256_offset = 0x20;  // the zeroed slot that leads the DROM data
    args.secure_pad_v2 = true;
    elf2image(args, sink);
    RawBytes file = testing::read_bytes(dir.file("signed.bin"));
    RawBytes elf = testing::read_bytes(elf_path);
    auto elf_digest = testing::sha256_of(elf.data(), elf.size());
    // The digest is that of the whole input ELF file, not of the image.
    EXPECT_TRUE(std::equal(elf_digest.begin(), elf_digest.end(), file.begin() + 0x20));
    // With secure_pad_v2 the complete file, checksum and digest included, ends on a 64 KB
    // boundary.
    EXPECT_EQ(file.size() % 65536, 0u);
    // Passes only if the image checksum and hash were computed after the ELF digest had been put
    // in place.
    expect_flash_segments_on_their_pages(file, loader::esp32c3Traits());
}

TEST(Elf2ImageReal, Esp8266Version1WithAutoChip) {
    if (kEsp8266Elf.empty()) GTEST_SKIP() << "xtensa-lx106-elf-gcc is not installed";
    tests::TempFolder dir{"tovik-img"};
    std::string elf_path = copy_elf(dir, kEsp8266Elf, "app.elf");
    support::CapturingSink sink;
    Elf2ImageArgs args;
    args.input = elf_path;
    args.flash_size = "4MB";
    elf2image(args, sink);
    // .data and .rodata follow each other in DRAM and become one segment.
    EXPECT_EQ(sink.out(), "Creating image for ESP8266...\nMerged 1 ELF section\n");
    // Version 1 writes two files, named by appending the flash offset to the full input name. The
    // listing also shows that nothing else was left behind.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"app.elf", "app.elf-0x00000.bin", "app.elf-0x10000.bin"}));
    RawBytes main = testing::read_bytes(dir.file("app.elf-0x00000.bin"));
    testing::RawImage raw = parse_raw_image(main, 8);
    EXPECT_EQ(raw.magic, 0xE9);
    // On the ESP8266 the size code for 4MB is 0x40, not the 0x20 of the ESP32-C3.
    EXPECT_EQ(main[3], 0x40);
    EXPECT_EQ(raw.count, 2);
    EXPECT_EQ(raw.stored_checksum, raw.computed_checksum);
    support::NullSink quiet;
    ELFFile elf(elf_path, quiet);
    // The second file is the bare section content, without header or checksum.
    EXPECT_EQ(testing::read_bytes(dir.file("app.elf-0x10000.bin")), elf.get_section(".irom0.text").data);

    sink.clear();
    image_info({"auto", dir.file("app.elf-0x00000.bin")}, sink);
    std::string out = sink.out();
    EXPECT_NE(out.find("2 segments\n\nSegment 1: len 0x"), std::string::npos) << out;
    EXPECT_NE(out.find("[DRAM]"), std::string::npos) << out;
    EXPECT_NE(out.find("[IRAM]"), std::string::npos) << out;
    // A version 1 image carries no SHA-256, so image_info must not print a line for one.
    EXPECT_EQ(out.find("Validation Hash"), std::string::npos);
}

TEST(Elf2ImageReal, Esp8266Version2) {
    if (kEsp8266Elf.empty()) GTEST_SKIP() << "xtensa-lx106-elf-gcc is not installed";
    tests::TempFolder dir{"tovik-img"};
    std::string elf_path = copy_elf(dir, kEsp8266Elf, "app.elf");
    support::CapturingSink sink;
    Elf2ImageArgs args;
    args.input = elf_path;
    args.chip = "esp8266";
    args.version = 2;
    args.use_segments = true;
    elf2image(args, sink);
    RawBytes file = testing::read_bytes(dir.file("app-0x10000.bin"));
    // A version 2 file starts with 0xEA, not the 0xE9 of version 1.
    EXPECT_EQ(file[0], 0xEA);
    // The 8-byte file header is followed by the IROM segment's address at 8 and its length at 12,
    // so its data starts at 16. A second image with its own header comes right after: with a
    // length of 0x100 it would start at 0x110.
    uint32_t irom_length = testing::read32(file, 12);
    testing::RawImage inner = parse_raw_image(file, 8, 16 + irom_length);
    EXPECT_EQ(inner.stored_checksum, inner.computed_checksum);
    sink.clear();
    auto image = LoadFirmwareImage("auto", dir.file("app-0x10000.bin"), sink);
    EXPECT_EQ(image->version, 2);
    // Reading a well-formed version 2 image must cause no warnings on any stream.
    EXPECT_EQ(sink.all(), "");
}

// An ESP32 (Xtensa LX6) program written by hand: DROM and IROM data, RAM
// segments that fill the gaps, two sections that merge.
testing::ElfBytes esp32_elf() {
    testing::ElfSpec spec;
    spec.machine = 94;
    spec.entry = 0x40080400;
    // .dram0.more starts where .dram0.data ends (0x3FFB0000 + 0x3000), so these two merge. Both
    // flash addresses end in 0x0020, so whichever is written second can start at file offset
    // 0x10020 at the earliest. Type 8 has no file data and adds no segment.
    spec.sections = {
        {".flash.rodata", 1, 0x3F400020, testing::ElfBytes(0x4000, 0x31)},
        {".flash.text", 1, 0x400D0020, testing::ElfBytes(0x8000, 0x32)},
        {".dram0.data", 1, 0x3FFB0000, testing::ElfBytes(0x3000, 0x33)},
        {".dram0.more", 1, 0x3FFB3000, testing::ElfBytes(0x100, 0x34)},
        {".iram0.vectors", 1, 0x40080000, testing::ElfBytes(0x400, 0x35)},
        {".dram0.bss", 8, 0x3FFB4000, testing::ElfBytes(0x100, 0)},
    };
    return testing::build_elf(spec);
}

TEST(Elf2ImageEsp32, HandBuiltXtensaProgram) {
    tests::TempFolder dir{"tovik-img"};
    testing::write_bytes(dir.file("app.elf"), esp32_elf());
    for (bool secure_pad : {false, true}) {
        support::CapturingSink sink;
        Elf2ImageArgs args;
        args.input = dir.file("app.elf");
        args.chip = "esp32";
        args.flash_size = "16MB";
        args.secure_pad = secure_pad;
        elf2image(args, sink);
        EXPECT_EQ(sink.out(), "Merged 1 ELF section\n");
        RawBytes file = testing::read_bytes(dir.file("app.bin"));
        // The same 0x40 means 16MB on the ESP32, as size codes depend on the chip.
        EXPECT_EQ(file[3], 0x40);
        expect_flash_segments_on_their_pages(file, loader::esp32Traits());
        if (secure_pad) {
            // secure_pad stops 80 bytes short of a 64 KB boundary, so appending 80 bytes would end
            // the file exactly on a page.
            EXPECT_EQ(file.size() % 65536, 65536u - 80);
        }
    }
}

TEST(Elf2ImageEsp32, OptionErrors) {
    tests::TempFolder dir{"tovik-img"};
    testing::write_bytes(dir.file("app.elf"), esp32_elf());
    struct Case {
        std::string name;
        std::function<void(Elf2ImageArgs&)> change;
        std::string error;
    };
    // Each case changes one field of arguments that are otherwise valid. Offset 0x20 is the first
    // byte of .flash.rodata, which is filled with 0x31, so the digest is refused there, unlike in
    // the ESP32-C3 program with its zeroed slot.
    const std::vector<Case> cases = {
        {"size not for the chip", [](Elf2ImageArgs& a) { a.flash_size = "256KB"; },
         "Flash size '256KB' is not supported by this chip type. Supported sizes: 1MB, 2MB, 4MB, 8MB, 16MB"},
        {"mode keep", [](Elf2ImageArgs& a) { a.flash_mode = "keep"; },
         "Flash mode 'keep' is not valid here. Valid modes: qio, qout, dio, dout"},
        {"frequency keep", [](Elf2ImageArgs& a) { a.flash_freq = "keep"; },
         "Flash frequency 'keep' is not valid here. Valid frequencies: 40m, 26m, 20m, 80m"},
        {"digest on data", [](Elf2ImageArgs& a) { a.elf_sha256_offset = 0x20; },
         "Contents of segment at SHA256 digest offset 0x20 are not all zero. Refusing to overwrite."},
        {"unknown chip", [](Elf2ImageArgs& a) { a.chip = "esp99"; }, "Cannot create an image for chip type 'esp99'"},
    };
    // An existing output file stays as it was when the conversion fails.
    const RawBytes previous{'o', 'l', 'd'};
    testing::write_bytes(dir.file("out.bin"), previous);
    for (const Case& c : cases) {
        Elf2ImageArgs args;
        args.input = dir.file("app.elf");
        args.chip = "esp32";
        args.output = dir.file("out.bin");
        c.change(args);
        support::NullSink sink;
        try {
            elf2image(args, sink);
            // Does not end the test, so the file checks below and the remaining cases still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), c.error) << c.name;
        }
        // The full listing would also reveal a temporary file left over from the failed
        // conversion.
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"app.elf", "out.bin"})) << c.name << ": nothing written";
        EXPECT_EQ(testing::read_bytes(dir.file("out.bin")), previous) << c.name;
    }
}

TEST(Elf2ImageEsp32, MergedSectionsAreCountedInTheMessage) {
    tests::TempFolder dir{"tovik-img"};
    testing::ElfSpec spec;
    // Three sections of 0x10 bytes, each starting where the one before ends. The first is the base
    // and the other two are merged into it, hence a count of 2 and one segment of 0x30 bytes.
    spec.sections = {
        {".dram0.a", 1, 0x3FFB0000, testing::ElfBytes(0x10, 1)},
        {".dram0.b", 1, 0x3FFB0010, testing::ElfBytes(0x10, 2)},
        {".dram0.c", 1, 0x3FFB0020, testing::ElfBytes(0x10, 3)},
    };
    testing::write_bytes(dir.file("app.elf"), testing::build_elf(spec));
    support::CapturingSink sink;
    Elf2ImageArgs args;
    args.input = dir.file("app.elf");
    args.chip = "esp32s2";
    elf2image(args, sink);
    EXPECT_EQ(sink.out(), "Merged 2 ELF sections\n");
    testing::RawImage raw = parse_raw_image(testing::read_bytes(dir.file("app.bin")), 24);
    // Must stop the test on a mismatch, since the next line indexes the first segment.
    ASSERT_EQ(raw.count, 1);
    EXPECT_EQ(raw.segments[0].length, 0x30u);
}

}  // namespace
}  // namespace flasher
