// The firmware checks: a valid small release passes; each way a server or a
// folder can spoil one file (an HTML page, nothing, noise, a cut or damaged
// image, an image for another chip, a table that does not read or does not
// fit, files that do not fit their partitions) is refused, naming the file
// and the fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/stages/firmware_check.h"
#include "app/store/firmware_set.h"
#include "parttool/table.h"
#include "support/output_sink.h"
#include "tests/app/release_files.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using testing_support::esp32Image;
using testing_support::validRelease;

// Hands damaged and valid firmware files to two checks and compares the fault they report:
// firmwareFileProblem judges the bytes of one file, firmwareSetProblem judges a set of files on
// disk. The parameterized FileCheck cases take their bytes from small helpers or from a valid
// image or table with one thing spoiled. SetCheck first writes a complete valid release, with
// chosen files replaced, to a temporary folder and then checks that folder. In both, an empty
// optional means accepted, and a refusal is matched by a fragment of its message.
constexpr const char* kHtmlPage = "<!DOCTYPE html>\n<html><body><h1>Service Unavailable</h1></body></html>\n";

// The seed is fixed, so a failing case can be repeated with the same bytes. The first byte is set
// last, which lets a caller choose whether the noise begins with the image magic 0xE9. The size
// must be at least 1.
std::string noise(size_t size, uint8_t first) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245 + 12345;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after very few
        // steps.
        byte = static_cast<char>(state >> 16);
    }
    bytes[0] = static_cast<char>(first);
    return bytes;
}

// Works on its own copy, so the shared valid originals stay intact. Flipping one bit is sure to
// change the byte, whatever it held, and at() throws if the position lies outside the file.
std::string flipped(std::string bytes, size_t at) {
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
    return bytes;
}

// Encodes the CSV with the partition tool's own code, so that a case built here is judged by its
// layout and not by a mistake in hand-made bytes.
std::string tableOf(const std::string& csv) {
    support::NullSink sink;
    const parttable::Run run{.settings = {.quiet = true}, .sink = sink};
    return parttable::PartitionTable::from_csv(csv, run).to_binary(run);
}

// An ESP32 image header with no segment: magic, count 0, the extended
// header without a digest, then the checksum block.
std::string imageWithoutSegments() {
    // The headers take 24 bytes; padding brings the checksum to byte 31, the last of a 16-byte
    // block. The zero fill also leaves the chip id at offset 12 as 0, which is the ESP32, so the
    // missing segments are the fault that is left to find.
    std::string bytes(32, '\0');
    const unsigned char header[] = {0xE9, 0x00, 0x02, 0x20, 0x00, 0x00, 0x08, 0x40, 0xEE};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    bytes[31] = static_cast<char>(0xEF);  // the checksum of no data, ending the 16-byte block
    return bytes;
}

struct FileCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold nothing
    // but letters, digits and underscores.
    std::string name;
    std::string elementType;
    std::string bytes;
    std::string problem;  // part of the message
};

class FileCheck : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileCheck, IsRefusedNamingTheFault) {
    const std::optional<std::string> problem = firmwareFileProblem(GetParam().elementType, GetParam().bytes);
    // Stops here when the file was accepted, since reading an empty optional below would be
    // undefined.
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, HasSubstr(GetParam().problem));
}

const std::string kApp = esp32Image(4096, 7);
const std::string kTable = validRelease().at("partition-table.bin");

// Positions and sizes pick the fault. Byte 100 of the image is segment data, so the checksum
// fails; its last byte belongs to the appended SHA-256, so the checksum still holds. Byte 12 is
// the low byte of the chip id. In the table, 4 * 32 skips four 32-byte entries to the MD5 row, and
// 20 more passes its 16-byte marker into the digest. The bootloader's room is 0x8000 - 0x1000 =
// 28672 bytes. The spiffs partition ends at 0x3f0000 + 0x20000 = 0x410000, past 4 MB at 0x400000.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileCheck,
    ::testing::Values(
        FileCase{"EmptyApplication", "main", "", "it is empty"},
        FileCase{"HtmlPageAsApplication", "main", kHtmlPage, "it is not an ESP32 firmware image"},
        FileCase{"NoiseAsApplication", "main", noise(4096, 0x3C), "it is not an ESP32 firmware image"},
        FileCase{"NoiseWithTheMagic", "bootloader", noise(4096, 0xE9), "ESP32"},
        FileCase{"CutApplication", "main", kApp.substr(0, kApp.size() / 2),
                 "it is not a complete ESP32 firmware image"},
        FileCase{"DamagedSegment", "main", flipped(kApp, 100), "its checksum"},
        FileCase{"DamagedDigest", "main", flipped(kApp, kApp.size() - 1), "its appended SHA-256 does not match"},
        FileCase{"ImageForAnotherChip", "main", [] { std::string b = kApp; b[12] = 2; return b; }(),
                 "an image for another chip (chip id 2"},
        FileCase{"ImageWithoutSegments", "main", imageWithoutSegments(), "without any segment"},
        FileCase{"BootloaderOverTheTable", "bootloader", esp32Image(0x7000), "more than the 28672 bytes"},
        FileCase{"EmptyBootloader", "bootloader", "", "it is empty"},
        FileCase{"HtmlPageAsTable", "partitionTable", kHtmlPage, "it is not a usable partition table"},
        FileCase{"NoiseAsTable", "partitionTable", noise(3072, 0xAA), "it is not a usable partition table"},
        FileCase{"TableWithADamagedMd5", "partitionTable", flipped(kTable, 4 * 32 + 20), "MD5"},
        FileCase{"TableLargerThanItsSector", "partitionTable", kTable + std::string(4096, '\xFF'),
                 "more than the 4096 bytes"},
        FileCase{"TableBeyondTheRobotsFlash", "partitionTable",
                 tableOf("otadata,data,ota,0xe000,0x2000,\napp0,app,ota_0,0x10000,0x100000,\n"
                         "spiffs,data,spiffs,0x3f0000,0x20000,\n"),
                 "beyond the robot's 4 MB of flash"},
        FileCase{"EmptyOtaData", "otadata", "", "it is empty"},
        FileCase{"EmptySpiffs", "spiffs", "", "it is empty"}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(FileCheck, TheValidReleasePasses) {
    std::map<std::string, std::string> files = validRelease();
    // Goes through the set the program itself uses, so a file added there must also be added to
    // validRelease, or at() throws.
    for (const auto& spec : kFirmwareSet) {
        EXPECT_EQ(firmwareFileProblem(spec.elementType, files.at(std::string(spec.fileName))), std::nullopt)
            << spec.fileName;
    }
}

class SetCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test programs that run at the same time out of
        // each other's folders.
        folder_ = std::filesystem::temp_directory_path() /
                  fmt::format("tovik-check-{}-{}", ::getpid(),
                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a broken-off run with the same process id may have left.
        std::filesystem::remove_all(folder_);
        for (size_t i = 0; i < kFirmwareSet.size(); ++i) {
            set_[i] = FirmwareFile{.fileName = std::string(kFirmwareSet[i].fileName),
                                   .elementType = std::string(kFirmwareSet[i].elementType),
                                   .path = folder_ / kFirmwareSet[i].fileName};
        }
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Starts from a new valid release on each call, so a file spoiled by one call is not carried
    // into the next. Changes go by file name: a misspelt name adds a file that set_ does not point
    // to, and the release would then pass.
    std::optional<std::string> check(std::map<std::string, std::string> changes) {
        std::map<std::string, std::string> files = validRelease();
        for (auto& [name, bytes] : changes) files[name] = bytes;
        testing_support::writeReleaseFiles(folder_, files);
        return firmwareSetProblem(set_);
    }

    std::filesystem::path folder_;
    std::array<FirmwareFile, kFirmwareSet.size()> set_;
};

TEST_F(SetCheck, TheValidReleasePasses) { EXPECT_EQ(check({}), std::nullopt); }

// The table here has no spiffs partition although the release holds spiffs.bin. The set check
// accepts that, and the flash stage ends with code 2 on such a table.
TEST_F(SetCheck, ATableWithoutAPartitionOfTheFlashStageIsLeftToIt) {
    EXPECT_EQ(check({{"partition-table.bin",
                      tableOf("otadata,data,ota,0xe000,0x2000,\napp0,app,ota_0,0x10000,0x100000,\n")}}),
              std::nullopt);
}

TEST_F(SetCheck, FilesThatDoNotFitTheirPartitionsAreRefused) {
    struct Case {
        std::string file;
        std::string bytes;
        std::string problem;
    };
    // The otadata file is refused for being shorter than its partition, 4096 against 8192 bytes,
    // while the application and spiffs are refused for being larger. The spiffs case is one byte
    // over, 65536 + 1 = 65537. The bootloader case shows that the checks on single files also run
    // for a set.
    const Case cases[] = {
        {"ota_data_initial.bin", std::string(0x1000, '\xFF'),
         "ota_data_initial.bin: it is 4096 bytes, but its partition \"otadata\" is 8192 bytes"},
        {"ZEM2FirmwareIDF.bin", esp32Image(testing_support::kTestAppPartitionSize),
         "larger than its partition \"app0\" of 1048576 bytes"},
        {"spiffs.bin", std::string(testing_support::kTestSpiffsPartitionSize + 1, 'S'),
         "spiffs.bin: it is 65537 bytes, larger than its partition \"spiffs\""},
        {"bootloader.bin", kHtmlPage, "bootloader.bin: it is not an ESP32 firmware image"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        const auto problem = check({{test.file, test.bytes}});
        ASSERT_TRUE(problem.has_value());
        EXPECT_THAT(*problem, HasSubstr(test.problem));
    }
}

TEST_F(SetCheck, AFileThatIsMissingOrNoRegularFileIsRefusedWithoutWaiting) {
    testing_support::writeReleaseFiles(folder_, validRelease());
    std::filesystem::remove(folder_ / "spiffs.bin");
    // Opening a FIFO for reading blocks until a writer comes, and here none does, so the file's
    // type has to be found out before it is opened. A check that opened it first would hang this
    // test.
    ASSERT_EQ(::mkfifo((folder_ / "spiffs.bin").c_str(), 0600), 0);
    auto problem = firmwareSetProblem(set_);
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, HasSubstr("spiffs.bin: Cannot read"));
    EXPECT_THAT(*problem, HasSubstr("FIFO"));

    // With the FIFO gone nothing stands at that path, which turns the second half into the case of
    // a missing file.
    std::filesystem::remove(folder_ / "spiffs.bin");
    problem = firmwareSetProblem(set_);
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, HasSubstr("No such file"));
}

}  // namespace
}  // namespace app
