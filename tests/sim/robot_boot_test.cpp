// The simulated robot boots what its flash holds: a damaged bootloader, a
// missing or broken partition table or no application that checks out
// prints the boot failure of a real board, over and over, and never reaches
// the console; the OTA data chooses the application.
#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>

#include "tests/sim/robot_harness.h"

namespace sim::test {
namespace {

// An OTA data image whose first entry carries sequence number `seq`.
Bytes otaData(uint32_t seq) {
    // The size covers the two 0x1000 sectors of the OTA data. Bytes not set below stay 0xFF, so
    // the entry in the second sector reads as erased.
    Bytes data(0x2000, 0xFF);
    const Bytef seqBytes[4] = {Bytef(seq), Bytef(seq >> 8), Bytef(seq >> 16), Bytef(seq >> 24)};
    // The CRC covers the four sequence bytes alone, low byte first. The start value 0xFFFFFFFF is
    // part of the format: a start value of 0 would give another CRC, and the entry would count as
    // invalid.
    const uint32_t crc = uint32_t(crc32(0xFFFFFFFFUL, seqBytes, 4));
    // The sequence fills bytes 0 to 3 and the CRC bytes 28 to 31, the end of a 32-byte entry, both
    // little-endian: sequence 2 is stored as 02 00 00 00.
    for (int i = 0; i < 4; ++i) {
        data[size_t(i)] = uint8_t(seq >> (8 * i));
        data[size_t(28 + i)] = uint8_t(crc >> (8 * i));
    }
    return data;
}

TEST(RobotBoot, AFlashThatCannotBootNeverReachesTheConsole) {
    const fs::path rev1 = sampleRelease("rev1");
    const uint32_t app0 = partitionOffset(rev1, "app0");
    const uint32_t app1 = partitionOffset(rev1, "app1");
    // Needed to reach the image's last byte, which belongs to the digest behind the checksum; a
    // flip there leaves the checksum right and makes the digest fail.
    const uint32_t appSize = uint32_t(fs::file_size(rev1 / "ZEM2FirmwareIDF.bin"));
    struct Case {
        const char* name;
        std::function<void(FlashImage&)> damage;
        std::string failure;  // what the board prints, round after round
    };
    // The cases follow the boot: bootloader, partition table, application. A release fills app0
    // and leaves app1 erased, so harming app0 is enough to leave nothing bootable. The flip at
    // 0x8000 + 12 hits the first entry's label, which keeps its magic number valid while the MD5
    // no longer fits.
    const Case cases[] = {
        {"erased flash", [](FlashImage& f) { f.erase(0, kFlashSize); }, "invalid header: 0xffffffff"},
        {"no bootloader", [](FlashImage& f) { f.erase(0x1000, 0x7000); }, "invalid header: 0xffffffff"},
        {"bootloader checksum", [](FlashImage& f) { f.bytes[0x1000 + 0x20] ^= 0x01; }, "csum err:0x"},
        {"no partition table", [](FlashImage& f) { f.erase(0x8000, 0x1000); },
         "flash_parts: partition 0 invalid magic number 0xffff"},
        {"partition table MD5", [](FlashImage& f) { f.bytes[0x8000 + 12] ^= 0x20; }, "MD5 checksums don't match"},
        {"no application", [app0](FlashImage& f) { f.erase(app0, 0x20000); },
         "No bootable app partitions in the partition table"},
        {"application checksum", [app0](FlashImage& f) { f.bytes[app0 + 0x30] ^= 0x01; }, "Checksum failed."},
        {"application digest", [app0, appSize](FlashImage& f) { f.bytes[app0 + appSize - 1] ^= 0x01; },
         "Image hash failed - image is corrupt"},
        {"application for another chip", [app0](FlashImage& f) { f.bytes[app0 + 12] = 2; },
         "mismatch chip ID, expected 0, found 2"},
        {"every application broken", [app0, app1](FlashImage& f) {
             f.erase(app0, 0x1000);
             // Slot 1 starts like an image, with the magic byte 0xE9 and a segment count of 3, but
             // erased bytes follow, so it is tried and turned down.
             f.put(app1, {0xE9, 0x03});
         }, "OTA app partition slot 1 is not bootable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh image per case keeps one case's damage out of the next.
        FlashImage flash = FlashImage::withRelease(rev1);
        c.damage(flash);
        RobotRig rig(flash, quickRobot());
        rig.hardReset();
        ASSERT_TRUE(rig.console->waitFor(c.failure)) << rig.console->text();
        // It resets and fails again; a command meanwhile gets no answer.
        rig.send(kForcedCommand);
        // The first failure was already seen by waitFor, so this window has to hold at least one
        // more full round for the count of 2.
        rig.console->readFor(2.5);
        EXPECT_GE(rig.console->count(c.failure), 2u) << rig.console->text();
        // The test's own reset reports POWERON_RESET, so either of these reasons must come from a
        // later round.
        EXPECT_GE(rig.console->count("(RTCWDT_RTC_RESET)") + rig.console->count("(SW_CPU_RESET)"), 1u)
            << "the boot does not loop";
        EXPECT_EQ(rig.console->count(kFirmwareLine), 0u) << rig.console->text();
        EXPECT_EQ(rig.console->count("HWFirmwareFile"), 0u);
    }
}

TEST(RobotBoot, OtaDataChoosesTheApplication) {
    const fs::path rev1 = sampleRelease("rev1");
    const uint32_t otadata = partitionOffset(rev1, "otadata");
    const uint32_t app0 = partitionOffset(rev1, "app0");
    const uint32_t app1 = partitionOffset(rev1, "app1");
    const Bytes rev2App = readFile(sampleRelease("rev2") / "ZEM2FirmwareIDF.bin");
    struct Case {
        const char* name;
        std::function<void(FlashImage&)> change;
        std::string version;
        uint32_t offset;
    };
    // With two slots the application is (sequence - 1) % 2: sequence 2 gives slot 1, app1, and
    // sequence 3 gives slot 0, app0. With rev2 in app1, the version printed tells which slot ran.
    const Case cases[] = {
        {"initial OTA data: app0", [](FlashImage&) {}, "2.3.1", app0},
        {"sequence 2: app1", [&](FlashImage& f) { f.put(app1, rev2App); f.put(otadata, otaData(2)); }, "2.4.0", app1},
        {"sequence 3: app0 again", [&](FlashImage& f) { f.put(app1, rev2App); f.put(otadata, otaData(3)); }, "2.3.1",
         app0},
        {"second entry newer", [&](FlashImage& f) {
             f.put(app1, rev2App);
             // Cut to its 32 bytes, the entry goes to the second sector while the first keeps the
             // release's initial data; app1 boots only if both sectors are read.
             Bytes second = otaData(2);
             second.resize(32);
             f.put(otadata + 0x1000, second);
         }, "2.4.0", app1},
        {"entry with a bad CRC: first app", [&](FlashImage& f) {
             f.put(app1, rev2App);
             Bytes entry = otaData(2);
             // Sequence 2 would choose app1, so booting app0 shows that the entry was dropped for
             // its CRC.
             entry[28] ^= 0xFF;
             f.put(otadata, entry);
         }, "2.3.1", app0},
        {"erased OTA data: first app", [&](FlashImage& f) { f.put(app1, rev2App); f.erase(otadata, 0x2000); }, "2.3.1",
         app0},
        {"chosen app broken: the other", [&](FlashImage& f) {
             f.put(app1, rev2App);
             f.erase(app0, 0x1000);
         }, "2.4.0", app1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashImage flash = FlashImage::withRelease(rev1);
        c.change(flash);
        RobotRig rig(flash, quickRobot());
        rig.hardReset();
        ASSERT_TRUE(rig.console->waitFor("robot ready")) << rig.console->text();
        // Matching through the colour reset pins the whole version: 2.3.10 would not pass for
        // 2.3.1.
        EXPECT_TRUE(rig.console->lineWith(kFirmwareLine).ends_with(std::string(kFirmwareLine) + c.version + "\x1b[0m"));
        char loaded[64];
        std::snprintf(loaded, sizeof loaded, "Loaded app from partition at offset 0x%x", c.offset);
        EXPECT_NE(rig.console->text().find(loaded), std::string::npos) << rig.console->text();
    }
}

TEST(RobotBoot, ListsThePartitionTableAndTheFlashSettingsOfTheBootloader) {
    FlashImage flash = FlashImage::withRelease(sampleRelease("rev1"));
    // The flasher patches the bootloader's header: qio, 80 MHz, 8 MB here.
    flash.bytes[0x1000 + 2] = 0x00;
    // The high digit 3 means 8 MB and the low digit F 80 MHz. The simulated flash holds 4 MB, so
    // the size expected below comes from this header.
    flash.bytes[0x1000 + 3] = 0x3F;
    RobotRig rig(flash, quickRobot());
    rig.hardReset();
    ASSERT_TRUE(rig.console->waitFor("robot ready"));
    const auto& console = *rig.console;
    EXPECT_NE(console.text().find("mode:QIO, clock div:1"), std::string::npos);
    EXPECT_NE(console.text().find("SPI Speed      : 80MHz"), std::string::npos);
    EXPECT_NE(console.text().find("SPI Flash Size : 8MB"), std::string::npos);
    EXPECT_NE(console.lineWith(" 2 app0             OTA app          00 10 00010000 00170000"), "");
    EXPECT_NE(console.lineWith(" 1 otadata          OTA data         01 00 0000e000 00002000"), "");
}

TEST(RobotBoot, PowerOnBootsTheRobotWithoutAHost) {
    // Switched on before any host connects, the robot is ready by the time
    // one does: the console takes a command without a reset first.
    RobotRig rig(FlashImage::withRelease(sampleRelease("rev1")), quickRobot(), Start::PoweredOn);
    // Longer than the 100 ms boot time set by quickRobot, and no hardReset comes before the
    // command.
    rig.console->readFor(0.5);
    rig.send(kForcedCommand);
    EXPECT_TRUE(rig.console->waitFor(kCompletion)) << rig.console->text();
}

TEST(RobotBoot, OnlyAnEsp32CarriesTheRobot) {
    Scenario scenario;
    scenario.chip = ChipKind::Esp8266;
    scenario.robot = quickRobot();
    // The constructor itself must refuse the scenario, before any line or port exists.
    EXPECT_THROW(Chip chip(scenario), ScenarioError);
}

}  // namespace
}  // namespace sim::test
