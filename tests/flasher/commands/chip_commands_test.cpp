// The chip commands called as a program calls them, without a command line:
// plain argument structs against the simulated ESP32's ROM loader over a
// real loopback port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flasher/commands/flash_commands.h"
#include "flasher/commands/write_flash.h"
#include "loader/connection_request.h"
#include "loader/errors.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "support/output_sink.h"

namespace flasher {
namespace {

namespace fs = std::filesystem;

// Runs the flash commands in one round trip: write a file, verify it, read it back, then overwrite
// its start and expect verification to fail. The fixture starts a simulated ESP32 behind a line
// server and connects a loader to it, and the test passes that loader to each command. Results are
// judged from the captured output, from files in a scratch folder and from the exception thrown.
// The steps depend on each other, since each one works on the flash content left by those before.
std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Members are destroyed in reverse order, so the loader goes before the server it talks to and the
// sink it was given.
class ChipCommands : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Scenario scenario;
        scenario.chip = sim::ChipKind::Esp32;
        chip_ = std::make_shared<sim::Chip>(scenario);
        server_ = std::make_unique<sim::LineServer>(chip_);
        // Process id and test name together keep tests that run at the same time out of each
        // other's folder.
        folder_ = fs::temp_directory_path() /
                  ("chip_commands_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        loader::ConnectionRequest request;
        // The URL comes from the running server, so the server has to exist before the connection
        // is made.
        request.port = server_->url();
        request.chip = "esp32";
        esp_ = loader::connect_to_chip(loader::LinkContext(sink_), request);
        esp_->flash_spi_attach(0);
    }
    // Drops the connection first, while the server is still there.
    void TearDown() override {
        esp_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    support::CapturingSink sink_;
    std::shared_ptr<sim::Chip> chip_;
    std::unique_ptr<sim::LineServer> server_;
    fs::path folder_;
    std::unique_ptr<loader::ESPLoader> esp_;
};

TEST_F(ChipCommands, WriteVerifyReadAndOverwriteThroughTheRomLoader) {
    std::vector<uint8_t> content(6000);
    // As 7 is odd, every run of 256 bytes holds each value once. 0xFF comes at i = 36 (36 * 7 + 3
    // = 255) and every 256 bytes after that, so 16 times in the first 4096 bytes.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 3);
    const fs::path image = folder_ / "data.bin";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // write_flash opens it.
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                  static_cast<std::streamsize>(content.size()));
    const AddrFile pair{.address = 0x10000, .filename = image.string(), .file = nullptr};

    WriteFlashArgs write;
    write.addr_filename = {pair};
    write.no_stub = true;
    write.compress = false;
    write.no_progress = true;
    write_flash(*esp_, write);
    EXPECT_NE(sink_.out().find("Hash of data verified."), std::string::npos) << sink_.out();

    const VerifyFlashArgs verify{.addr_filename = {pair}, .flash = {}, .diff = true};
    EXPECT_NO_THROW(verify_flash(*esp_, verify));

    const fs::path dump = folder_ / "dump.bin";
    read_flash(*esp_, ReadFlashArgs{.address = 0x10000,
                                    .size = static_cast<uint32_t>(content.size()),
                                    .filename = dump.string(),
                                    .no_progress = true});
    // Compares the length too: 6000 is not a multiple of 4096, so any padding in the dump would
    // show up here.
    EXPECT_EQ(readFile(dump), content);

    // A sector of 0xFF over the start: 16 of its bytes happen to match.
    const fs::path blank = folder_ / "blank.bin";
    std::ofstream(blank, std::ios::binary) << std::string(0x1000, '\xFF');
    write.addr_filename = {AddrFile{.address = 0x10000, .filename = blank.string(), .file = nullptr}};
    write_flash(*esp_, write);
    // Drops the output of the earlier steps, so the search below sees only the second
    // verification.
    sink_.clear();
    try {
        verify_flash(*esp_, verify);
        FAIL() << "the erased sector passed";
    } catch (const loader::FatalError& error) {
        EXPECT_STREQ(error.what(), "Verify failed.");
    }
    // 4096 blank bytes less the 16 matches leave 4080. The first difference is at the very start,
    // where the file has 3 and the flash 0xFF. The remaining 1904 bytes were not overwritten.
    EXPECT_NE(sink_.out().find("-- verify FAILED: 4080 differences, first @ 0x00010000"), std::string::npos)
        << sink_.out();
}

}  // namespace
}  // namespace flasher
