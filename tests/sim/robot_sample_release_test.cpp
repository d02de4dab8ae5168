// The sample firmware release the build makes for tests and the demo: the
// five files in each revision folder, an OTA data image that selects the
// first OTA slot by the bootloader's CRC convention, a 1 MB file system, and
// a large application of about 1.5 MB that still boots.
#include <zlib.h>

#include <gtest/gtest.h>

#include "tests/sim/robot_harness.h"

namespace sim::test {
namespace {

const char* const kReleaseFiles[] = {"ZEM2FirmwareIDF.bin", "bootloader.bin", "ota_data_initial.bin",
                                     "partition-table.bin", "spiffs.bin"};

fs::path largeRelease(const std::string& rev) { return fs::path(TOVIK_SAMPLE_RELEASE_LARGE_DIR) / rev; }

TEST(SampleRelease, EveryRevisionFolderHoldsTheFiveFiles) {
    for (const fs::path& folder :
         {sampleRelease("rev1"), sampleRelease("rev2"), largeRelease("rev1"), largeRelease("rev2")}) {
        SCOPED_TRACE(folder.string());
        for (const char* file : kReleaseFiles) EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
        EXPECT_EQ(fs::file_size(folder / "spiffs.bin"), 1024u * 1024u);
        EXPECT_EQ(fs::file_size(folder / "ota_data_initial.bin"), 0x2000u);
    }
}

TEST(SampleRelease, OtaDataSelectsTheFirstSlot) {
    const Bytes data = readFile(sampleRelease("rev1") / "ota_data_initial.bin");
    ASSERT_EQ(data.size(), 0x2000u);
    // Entry 0: sequence 1, its CRC-32 seeded with all ones (0x4743989A).
    const Bytef seq[4] = {1, 0, 0, 0};
    const uint32_t crc = uint32_t(crc32(0xFFFFFFFFUL, seq, 4));
    EXPECT_EQ(crc, 0x4743989Au);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(Bytes(data.begin() + 28, data.begin() + 32),
              (Bytes{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)}));
    // Everything else, the second entry included, is erased.
    for (size_t i = 32; i < data.size(); ++i)
        if (data[i] != 0xFF) FAIL() << "byte " << i << " is not erased";
}

TEST(SampleRelease, LargeApplicationIsAboutOneAndAHalfMegabytesAndBoots) {
    const fs::path rev1 = largeRelease("rev1");
    const auto size = fs::file_size(rev1 / "ZEM2FirmwareIDF.bin");
    EXPECT_GE(size, 1'400'000u);
    EXPECT_LE(size, 1'507'328u) << "must fit the 0x170000-byte application slot";
    RobotRig rig(FlashImage::withRelease(rev1), quickRobot());
    rig.hardReset();
    ASSERT_TRUE(rig.console->waitFor("robot ready")) << rig.console->text();
    EXPECT_TRUE(rig.console->lineWith(kFirmwareLine).ends_with("V2.3.1\x1b[0m"));
}

}  // namespace
}  // namespace sim::test
