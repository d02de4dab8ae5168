// romlink through the flasher stub on the simulated chip, over rfc2217://,
// through the real front end: write, read, verify, erase and load_ram on
// every chip, with and without the stub, and the failures on the way (the
// stub that never greets, the late and the missing MEM_END answer, a cable
// pulled in the middle, blocks the stub refuses, a verification failure).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "flasher/image/image_classes.h"
#include "flasher/image/image_segment.h"
#include "loader/chip_traits.h"
#include "loader/errors.h"
#include "loader/protocol.h"
#include "serial/port.h"
#include "stub_fixture.h"

namespace {

using namespace romlink_test;
namespace fs = std::filesystem;

constexpr sim::ChipKind kAllChips[] = {
    sim::ChipKind::Esp8266,      sim::ChipKind::Esp32,   sim::ChipKind::Esp32S2,    sim::ChipKind::Esp32S3Beta2,
    sim::ChipKind::Esp32S3Beta3, sim::ChipKind::Esp32C3, sim::ChipKind::Esp32C6Beta,
};

const loader::ChipTraits& romTraits(sim::ChipKind kind) { return loader::romChipByOption(chipOption(kind)); }

// A small valid bootloader image of the chip's own format.
std::vector<uint8_t> bootloaderImage(sim::ChipKind kind, const fs::path& where) {
    const loader::ChipTraits& traits = romTraits(kind);
    support::NullSink sink;
    auto image = flasher::bootloaderImageClass(traits).create(sink);
    uint32_t ram = 0;
    for (const auto& region : traits.MEMORY_MAP) {
        if (region.name == "DRAM") ram = region.start;
    }
    image->segments.emplace_back(ram, codeLikeBytes(6000, 5));
    image->entrypoint = ram;
    image->save(where.string());
    // A version 1 ESP8266 image is saved under the name plus its flash offset.
    if (kind == sim::ChipKind::Esp8266) fs::rename(where.string() + "0x00000.bin", where);
    std::ifstream in(where, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

sim::Scenario scenarioFor(sim::ChipKind kind) {
    sim::Scenario scenario;
    scenario.chip = kind;
    return scenario;
}

// Every chip, every flash mode, compressed and plain, with and without the
// stub: what was written reads back byte for byte, and the bootloader
// carries the requested header.
TEST(RomlinkWithStub, WriteThenReadGivesTheSameBytesOnEveryChip) {
    const char* modes[] = {"qio", "qout", "dio", "dout"};
    for (sim::ChipKind kind : kAllChips) {
        StubRig rig;
        rig.start(scenarioFor(kind));
        const uint32_t bootAt = romTraits(kind).BOOTLOADER_FLASH_OFFSET;
        const auto boot = bootloaderImage(kind, rig.path("boot.bin"));
        const auto app = codeLikeBytes(70001, static_cast<uint32_t>(kind));
        rig.file("app.bin", app);
        for (int variant = 0; variant < 4; ++variant) {
            const std::string mode = modes[variant];
            std::vector<std::string> argv = {"--chip", chipOption(kind)};
            const bool romOnly = variant == 3;
            if (romOnly && kind == sim::ChipKind::Esp8266) continue;  // its ROM can neither compress nor read
            if (romOnly) argv.push_back("--no-stub");
            argv.insert(argv.end(), {"write_flash", "--flash_mode", mode, "--flash_freq", "20m", "--flash_size", "detect"});
            if (variant == 1) argv.push_back("--no-compress");
            if (variant == 3) argv.push_back("--compress");
            const uint32_t appAt = 0x20000 + 0x1000 * static_cast<uint32_t>(variant);
            argv.insert(argv.end(), {fmt::format("{:#x}", bootAt), rig.path("boot.bin").string(),
                                     fmt::format("{:#x}", appAt), rig.path("app.bin").string()});
            const std::string label = chipOption(kind) + " " + mode + " variant " + std::to_string(variant);
            std::string out;
            try {
                out = rig.run(argv);
            } catch (const std::exception& error) {
                FAIL() << label << ": " << error.what() << "\n" << rig.sink.all();
            }
            EXPECT_TRUE(contains(out, romOnly ? "Enabling default SPI flash mode..." : "Stub running...")) << label;
            EXPECT_TRUE(contains(out, "Auto-detected Flash size: 4MB")) << label << out;
            EXPECT_EQ(occurrences(out, "Hash of data verified.\n"), 2u) << label << out;
            EXPECT_TRUE(contains(out, "Hash of data verified.\n\nLeaving...\n")) << label
                                                                                                             << out;
            // The header: mode byte, then 4MB (0x20 on the ESP32 family, 0x40 on the ESP8266) with 20m (2).
            auto expectedBoot = boot;
            expectedBoot[2] = static_cast<uint8_t>(variant);
            expectedBoot[3] = kind == sim::ChipKind::Esp8266 ? 0x42 : 0x22;
            EXPECT_EQ(rig.chip->readFlash(bootAt, static_cast<uint32_t>(boot.size())), expectedBoot) << label;

            std::vector<std::string> readArgv = {"--chip", chipOption(kind)};
            if (romOnly) readArgv.push_back("--no-stub");
            readArgv.insert(readArgv.end(), {"read_flash", "--no-progress", fmt::format("{:#x}", appAt),
                                             std::to_string(app.size()), rig.path("back.bin").string()});
            const std::string readOut = rig.run(readArgv);
            EXPECT_TRUE(contains(readOut, fmt::format("Read {} bytes at 0x{:x} in ", app.size(), appAt))) << label;
            EXPECT_EQ(rig.readFile(rig.path("back.bin")), app) << label;
        }
    }
}

TEST(RomlinkWithStub, VerifyEraseAndLoadRam) {
    StubRig rig;
    rig.start(scenarioFor(sim::ChipKind::Esp32C3));
    const auto data = codeLikeBytes(20000, 9);
    const auto wrong = [&] {
        auto bytes = data;
        bytes[100] ^= 0xFF;
        bytes[19999] ^= 0x01;
        return bytes;
    }();
    rig.file("good.bin", data);
    rig.file("wrong.bin", wrong);
    rig.run({"write_flash", "0x40000", rig.path("good.bin").string()});

    // Both pairs are examined; the second one's differences are listed.
    EXPECT_EQ(rig.runStatus({"verify_flash", "--diff", "yes", "0x40000", rig.path("good.bin").string(), "0x60000",
                             rig.path("wrong.bin").string()}),
              2);
    const std::string out = rig.sink.out();
    EXPECT_TRUE(contains(out, "Verifying 0x4e20 (20000) bytes @ 0x00040000 in flash against " +
                                  rig.path("good.bin").string() + "...\n-- verify OK (digest matched)\n"))
        << out;
    EXPECT_TRUE(contains(out, " differences, first @ 0x00060000\n   00060000 ff ")) << out;
    EXPECT_TRUE(contains(out, "\nA fatal error occurred: Verify failed.\n")) << out;
    EXPECT_EQ(rig.runStatus({"verify_flash", "0x40000", rig.path("wrong.bin").string()}), 2);
    EXPECT_TRUE(contains(rig.sink.out(), "-- verify FAILED (digest mismatch)\n")) << rig.sink.out();
    rig.run({"write_flash", "0x60000", rig.path("wrong.bin").string()});
    EXPECT_EQ(rig.runStatus({"verify_flash", "-d", "yes", "0x60000", rig.path("good.bin").string()}), 2);
    EXPECT_TRUE(contains(rig.sink.out(), "-- verify FAILED: 2 differences, first @ 0x00060064\n"
                                         "   00060064 " + fmt::format("{:02x} {:02x}", wrong[100], data[100]) +
                                         "\n   00064e1f "))
        << rig.sink.out();

    // Erasing a region leaves 0xFF; its arguments are checked by the stub's rules.
    const std::string erased = rig.run({"erase_region", "0x40000", "0x2000"});
    EXPECT_TRUE(contains(erased, "Erasing region (may be slow depending on size)...\nErase completed successfully in "));
    EXPECT_EQ(rig.chip->readFlash(0x40000, 0x2000), std::vector<uint8_t>(0x2000, 0xFF));
    EXPECT_EQ(rig.chip->readFlash(0x42000, 16), std::vector<uint8_t>(data.begin() + 0x2000, data.begin() + 0x2010));
    EXPECT_EQ(rig.runStatus({"erase_region", "0x40001", "0x1000"}), 2);
    EXPECT_TRUE(contains(rig.sink.out(), "A fatal error occurred: Offset to erase from must be a multiple of 4096"));
    // Without the stub the ROM cannot erase.
    EXPECT_EQ(rig.runStatus({"--no-stub", "erase_flash"}), 2);
    EXPECT_TRUE(contains(rig.sink.out(), "ROM does not support function erase_flash.")) << rig.sink.out();

    const std::string whole = rig.run({"erase_flash"});
    EXPECT_TRUE(contains(whole, "Erasing flash (this may take a while)...\nChip erase completed successfully in "));
    EXPECT_EQ(rig.chip->readFlash(0x60000, 0x100), std::vector<uint8_t>(0x100, 0xFF));

    // An image run from RAM: its segments go down and the chip jumps to it.
    support::NullSink quiet;
    auto image = flasher::bootloaderImageClass(romTraits(sim::ChipKind::Esp32C3)).create(quiet);
    image->segments.emplace_back(0x3FC90000, codeLikeBytes(9000, 3));
    image->entrypoint = 0x40390000;
    image->save(rig.path("ram.bin").string());
    for (bool noStub : {false, true}) {
        std::vector<std::string> argv;
        if (noStub) argv.push_back("--no-stub");
        argv.insert(argv.end(), {"load_ram", rig.path("ram.bin").string()});
        const std::string loaded = rig.run(argv);
        EXPECT_TRUE(contains(loaded, "RAM boot...\nDownloading 9000 bytes at 3fc90000... done!\n"
                                     "All segments done, executing at 40390000\nExiting immediately.\n"))
            << loaded;
        EXPECT_EQ(rig.chip->ramEntry(), std::optional<uint32_t>(0x40390000));
        EXPECT_EQ(rig.chip->readWord(0x3FC90000) & 0xFF, codeLikeBytes(9000, 3)[0]);
    }
}

TEST(RomlinkWithStub, TheStubStartAndItsFailures) {
    // Left running by one run, found running by the next: no second upload.
    {
        StubRig rig;
        rig.start(scenarioFor(sim::ChipKind::Esp32));
        rig.run({"--after", "no_reset_stub", "read_mac"});
        EXPECT_TRUE(contains(rig.sink.out(), "Stub running...\nMAC: 24:0a:c4:01:02:03\nStaying in flasher stub.\n"))
            << rig.sink.out();
        const std::string again = rig.run({"--before", "no_reset", "--after", "no_reset", "read_mac"});
        EXPECT_TRUE(contains(again, "Stub is already running. No upload is necessary.\n")) << again;
        EXPECT_FALSE(contains(again, "Uploading stub...")) << again;
        EXPECT_TRUE(contains(again, "Staying in bootloader.\n")) << again;
    }
    struct Case {
        const char* name;
        sim::MemEndAnswer answer;
        bool knownImage;
        const char* expected;
    };
    const Case cases[] = {
        {"missing MEM_END answer", sim::MemEndAnswer::Missing, true, "Stub running...\n"},
        {"late MEM_END answer", sim::MemEndAnswer::Late, true,
         "A fatal error occurred: Failed to start stub. Unexpected response: b'\\x01\\x06"},
        {"greeting never comes", sim::MemEndAnswer::Normal, false,
         "A fatal error occurred: Failed to start stub. Unexpected response: b''\n"},
    };
    for (const Case& c : cases) {
        StubRig rig;
        sim::Scenario scenario = scenarioFor(sim::ChipKind::Esp32);
        scenario.memEndAnswer = c.answer;
        rig.start(scenario);
        if (!c.knownImage) {
            // The program's image differs from every one the chip knows: it runs silently.
            auto table = std::make_shared<loader::StubImageTable>(*rig.table);
            table->at(loader::ChipFamily::esp32).text[0] ^= 0xFF;
            rig.table = table;
        }
        rig.runStatus({"read_mac"});
        EXPECT_TRUE(contains(rig.sink.out(), c.expected)) << c.name << "\n" << rig.sink.out();
    }
    // A build without an image for the chip refuses before uploading anything.
    StubRig rig;
    rig.start(scenarioFor(sim::ChipKind::Esp32S2));
    rig.table = std::make_shared<loader::StubImageTable>();
    EXPECT_EQ(rig.runStatus({"--trace", "flash_id"}), 2);
    EXPECT_TRUE(contains(rig.sink.out(), "\nA fatal error occurred: This build of romlink holds no flasher stub for "
                                         "ESP32-S2; run with --no-stub to use the ROM loader.\n"))
        << rig.sink.out();
    EXPECT_FALSE(contains(rig.sink.out(), "op=0x05")) << "a RAM download began";
    EXPECT_EQ(rig.runStatus({"--no-stub", "flash_id"}), 0);
}

// The ROM loader changes the rate before the stub goes up where it can; the
// ESP8266's ROM cannot, and a ROM that refuses leaves the change to the stub.
TEST(RomlinkWithStub, BaudChangeBeforeOrAfterTheStubUpload) {
    struct Case {
        const char* name;
        sim::ChipKind chip;
        std::vector<uint8_t> romRefuses;
        const char* expected;
    };
    const Case cases[] = {
        {"esp32 rom", sim::ChipKind::Esp32, {},
         "Changing baud rate to 921600\nChanged.\nUploading stub...\nRunning stub...\nStub running...\n"},
        {"esp32c3 rom", sim::ChipKind::Esp32C3, {},
         "Changing baud rate to 921600\nChanged.\nUploading stub...\nRunning stub...\nStub running...\n"},
        {"esp8266 rom", sim::ChipKind::Esp8266, {},
         "Uploading stub...\nRunning stub...\nStub running...\nChanging baud rate to 921600\nChanged.\n"},
        {"refusing rom", sim::ChipKind::Esp32, {loader::ESP_CHANGE_BAUDRATE},
         "Changing baud rate to 921600\nWARNING: The ROM loader kept its baud rate (Invalid (unsupported) command "
         "0xf); uploading the stub at 115200 baud first\nUploading stub...\nRunning stub...\nStub running...\nChanging baud rate to "
         "921600\nChanged.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubRig rig;
        sim::Scenario scenario = scenarioFor(c.chip);
        scenario.romRefusedCommands = c.romRefuses;
        rig.start(scenario);
        const auto data = codeLikeBytes(300000, 4);
        rig.file("big.bin", data);
        const std::string out = rig.run({"--chip", chipOption(c.chip), "--baud", "921600", "write_flash", "0x100000",
                                         rig.path("big.bin").string()});
        EXPECT_TRUE(contains(out, c.expected)) << out;
        EXPECT_TRUE(contains(out, "Hash of data verified.")) << out;
        EXPECT_EQ(rig.chip->readFlash(0x100000, static_cast<uint32_t>(data.size())), data);
        EXPECT_EQ(rig.chip->romBaud(), std::optional<uint32_t>(921600)) << "the UART runs at the new rate";
    }
}

// --skip-unchanged writes only the regions whose MD5 differs; every region
// ends verified, through the stub and through the ROM loader.
TEST(RomlinkWithStub, SkipUnchangedWritesOnlyTheRegionsThatDiffer) {
    for (const bool romOnly : {false, true}) {
        SCOPED_TRACE(romOnly ? "rom loader" : "stub");
        StubRig rig;
        rig.start(scenarioFor(sim::ChipKind::Esp32));
        const auto first = codeLikeBytes(0x3000, 1), second = codeLikeBytes(0x5001, 2);
        rig.file("first.bin", first);
        rig.file("second.bin", second);
        std::vector<std::string> argv = {"write_flash", "--skip-unchanged", "0x20000", rig.path("first.bin").string(),
                                         "0x40000", rig.path("second.bin").string()};
        if (romOnly) argv.insert(argv.begin(), "--no-stub");
        rig.run(argv);
        // The second file changes by one byte; the first stays.
        auto changed = second;
        changed[0x5000] ^= 0x01;
        rig.file("second.bin", changed);
        rig.waitForLineFree();
        const std::string out = rig.run(argv);
        EXPECT_TRUE(contains(out, "Flash at 0x00020000 already holds the 12288 bytes of " +
                                      rig.path("first.bin").string() + ": not written.\nHash of data verified.\n"))
            << out;
        EXPECT_FALSE(contains(out, "0x00020000 to")) << "no erase announced for the unchanged region\n" << out;
        EXPECT_TRUE(contains(out, "Flash will be erased from 0x00040000 to 0x00045fff...")) << out;
        EXPECT_EQ(occurrences(out, "Wrote "), 1u) << out;
        EXPECT_EQ(occurrences(out, "Hash of data verified."), 2u) << out;
        EXPECT_EQ(rig.chip->readFlash(0x20000, uint32_t(first.size())), first);
        // Padded to a word with 0xFF, as every write is.
        EXPECT_EQ(rig.chip->readFlash(0x40000, uint32_t(changed.size())), changed);
        rig.waitForLineFree();
    }
}

// The chip's digests a run with --trace asks for, as (address, size).
std::vector<std::pair<uint32_t, uint32_t>> digestRequests(const std::string& trace) {
    std::vector<std::pair<uint32_t, uint32_t>> requests;
    const std::regex md5(R"(command op=0x13 data len=16 [^\n]* data=([0-9a-f]{32}))");
    const auto word = [](const std::string& hex, size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value |= uint32_t(std::stoul(hex.substr(at + 2 * i, 2), nullptr, 16)) << (8 * i);
        return value;
    };
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), md5); it != std::sregex_iterator(); ++it) {
        const std::string hex = (*it)[1];
        requests.emplace_back(word(hex, 0), word(hex, 8));
    }
    return requests;
}

// Before the whole region, the chip digests its first sector: a region that
// differs there costs one sector's read.
TEST(RomlinkWithStub, SkipUnchangedDigestsTheFirstSectorFirst) {
    StubRig rig;
    rig.start(scenarioFor(sim::ChipKind::Esp32));
    const auto same = codeLikeBytes(0x3000, 1), laterChange = codeLikeBytes(0x5000, 2),
               earlyChange = codeLikeBytes(0x8000, 3);
    rig.file("same.bin", same);
    rig.file("later.bin", laterChange);
    rig.file("early.bin", earlyChange);
    const std::vector<std::string> argv = {"--trace", "write_flash", "--skip-unchanged",
                                           "0x20000", rig.path("same.bin").string(),
                                           "0x40000", rig.path("later.bin").string(),
                                           "0x60000", rig.path("early.bin").string()};
    rig.run(argv);
    auto later = laterChange, early = earlyChange;
    later[0x4FFF] ^= 1;
    early[0x10] ^= 1;
    rig.file("later.bin", later);
    rig.file("early.bin", early);
    rig.waitForLineFree();
    const std::string out = rig.run(argv);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x20000, 0x1000}, {0x20000, 0x3000},  // the same: both digests match
        {0x40000, 0x1000}, {0x40000, 0x5000},  // differs in its last sector
        {0x60000, 0x1000},                     // differs in its first
        {0x40000, 0x5000}, {0x60000, 0x8000},  // the two written regions verified
    };
    EXPECT_EQ(digestRequests(out), expected) << out;
    EXPECT_EQ(rig.chip->readFlash(0x40000, 0x5000), later);
    EXPECT_EQ(rig.chip->readFlash(0x60000, 0x8000), early);
    rig.waitForLineFree();
}

TEST(RomlinkWithStub, SkipUnchangedCannotFollowAnEraseOfTheWholeFlash) {
    StubRig rig;
    rig.start(scenarioFor(sim::ChipKind::Esp32));
    rig.file("first.bin", codeLikeBytes(0x1000, 1));
    EXPECT_EQ(rig.runStatus({"write_flash", "--erase-all", "--skip-unchanged", "0x20000", rig.path("first.bin").string()}),
              2);
    EXPECT_TRUE(contains(rig.sink.all(), "argument --skip-unchanged: not allowed with argument --erase-all"))
        << rig.sink.all();
    EXPECT_EQ(rig.server->connectionsAccepted(), 0u);
}

TEST(RomlinkWithStub, ErrorsFromTheStubAreClearAndNothingIsClaimed) {
    StubRig rig;
    rig.start(scenarioFor(sim::ChipKind::Esp32));
    rig.file("eight.bin", codeLikeBytes(0x2000, 8));
    // Past the end of the flash: refused by the stub, not by the host's size check ("keep").
    EXPECT_EQ(rig.runStatus({"write_flash", "0x3FF000", rig.path("eight.bin").string()}), 2);
    EXPECT_FALSE(contains(rig.sink.out(), "Hash of data verified.")) << rig.sink.out();
    EXPECT_TRUE(contains(rig.sink.out(), "A fatal error occurred: Failed to ")) << rig.sink.out();
    // The host's own check with a known size.
    EXPECT_EQ(rig.runStatus({"write_flash", "--flash_size", "4MB", "0x3FF000", rig.path("eight.bin").string()}), 2);
    EXPECT_TRUE(contains(rig.sink.out(), "will not fit in 4194304 bytes of flash.")) << rig.sink.out();
    EXPECT_FALSE(contains(rig.sink.out(), "Compressed ")) << "checked before writing";
    EXPECT_EQ(rig.runStatus({"read_flash", "0x3FF000", "0x2000", rig.path("past.bin").string()}), 2);
    EXPECT_TRUE(contains(rig.sink.out(), "A fatal error occurred: Failed to read flash")) << rig.sink.out();
    EXPECT_FALSE(fs::exists(rig.path("past.bin")));
}

// The cable pulled while a write or a read is under way: a serial error,
// the port released, nothing claimed as written.
TEST(RomlinkWithStub, APulledCableIsASerialError) {
    struct Case {
        const char* name;
        uint8_t command;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"write", 0x11, {"write_flash", "0x10000", "DATA"}},
        {"read", 0x0A, {"read_flash", "0x0", "0x100000", "OUT"}},
    };
    for (const Case& c : cases) {
        StubRig rig;
        sim::Scenario scenario = scenarioFor(sim::ChipKind::Esp32);
        sim::AnswerFault fault;
        fault.command = c.command;
        // The write's third block; the read: the first register read after the stub starts... the read's
        // stream itself is cut by dropping the client from the test while the data flows.
        fault.occurrence = 3;
        fault.kind = sim::AnswerFaultKind::Vanish;
        if (std::string(c.name) == "write") scenario.faults.answers.push_back(fault);
        rig.start(scenario);
        rig.chip->setVanishHook([server = rig.server.get()] { server->dropClient(); });
        rig.file("data.bin", codeLikeBytes(400000, 2));
        std::vector<std::string> argv = c.argv;
        for (auto& arg : argv) {
            if (arg == "DATA") arg = rig.path("data.bin").string();
            if (arg == "OUT") arg = rig.path("out.bin").string();
        }
        std::thread cutter;
        if (std::string(c.name) == "read") {
            cutter = std::thread([&rig] {
                for (int i = 0; i < 500 && !contains(rig.sink.out(), "4096 ("); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                rig.server->dropClient();
            });
        }
        EXPECT_THROW(rig.run(argv), serial::SerialError) << c.name;
        if (cutter.joinable()) cutter.join();
        EXPECT_FALSE(contains(rig.sink.out(), "Hash of data verified.")) << c.name;
        EXPECT_FALSE(contains(rig.sink.out(), "Read ")) << c.name;
        EXPECT_FALSE(fs::exists(rig.path("out.bin"))) << c.name;
        // The port was released: the next run opens it.
        EXPECT_NO_THROW(rig.run({"--no-stub", "read_mac"})) << c.name;
    }
}

}  // namespace
