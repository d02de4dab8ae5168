// romlink itself against the flasher stub in emulation: its command line
// with --before no_reset (and --after no_reset_stub) finds the stub already running (eight zero SYNC
// answers, "Stub is already running"), then write_flash (compressed and
// plain), read_flash, verify_flash, erase_region and erase_flash run end to
// end through socket://.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulation/qemu_machine.h"
#include "emulation/stub_client.h"
#include "flasher/cli/romlink.h"
#include "support/output_sink.h"
#include "support/tool.h"

namespace stubtest {
namespace {

// Runs the flasher's command line in-process against a stub running under QEMU, once for each CPU
// type listed at the end. SetUp starts a machine for the test and makes a scratch folder;
// romlink() points the flasher at that machine's URL and returns the captured text, while file()
// and read() move test data through the folder. The test is one chain of commands on the same
// machine, so its steps rely on the flash contents that earlier steps left behind.
struct Target {
    EmulatedCpu cpu;
    const char* elf;
    const char* chip;
};

void PrintTo(const Target& target, std::ostream* os) {
    *os << target.chip;
}

class RomlinkOnEmulatedStub : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        machine_ = std::make_unique<QemuMachine>(GetParam().cpu, GetParam().elf);
        // The process id and chip name keep test processes running side by side out of each
        // other's files.
        folder_ = std::filesystem::temp_directory_path() /
                  ("tovik-romlink-emu-" + std::to_string(::getpid()) + "-" + GetParam().chip);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Runs romlink with the connection options in front; returns what it printed.
    std::string romlink(std::vector<std::string> args) {
        std::vector<std::string> argv = {"--chip", GetParam().chip, "--port", machine_->url(), "--before",
                                         "no_reset", "--after", "no_reset_stub"};
        argv.insert(argv.end(), args.begin(), args.end());
        support::CapturingSink sink;
        support::ToolContext context(sink);
        try {
            flasher::main(argv, context);
        } catch (...) {
            // The sink is destroyed as the exception leaves this function, so its text is printed
            // before the rethrow. The test expects one verify_flash to fail, so this output
            // appears in a passing run too.
            std::fprintf(stderr, "romlink said:\n%s\nQEMU said:\n%s\n", sink.all().c_str(), machine_->errors().c_str());
            throw;
        }
        return sink.all();
    }
    std::string file(const std::string& name, const Bytes& bytes) {
        std::string path = (folder_ / name).string();
        // The stream is a temporary, closed and flushed at the end of this statement, before a
        // command opens the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    Bytes read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::unique_ptr<QemuMachine> machine_;
    std::filesystem::path folder_;
};

TEST_P(RomlinkOnEmulatedStub, WritesReadsVerifiesAndErases) {
    // The extra 5 bytes make the image end off a word or sector boundary. Written at 0x10000, its
    // 307205 bytes end at 0x5B005, below the second image at 0x100000.
    Bytes app = firmwareLike(300 * 1024 + 5, 1), data = firmwareLike(64 * 1024, 2);
    std::string appFile = file("app.bin", app), dataFile = file("data.bin", data);
    std::string out = romlink({"write_flash", "0x10000", appFile});
    EXPECT_NE(out.find("Stub is already running. No upload is necessary."), std::string::npos) << out;
    EXPECT_NE(out.find("Hash of data verified."), std::string::npos) << out;
    romlink({"write_flash", "--no-compress", "0x100000", dataFile});
    std::string back = (folder_ / "back.bin").string();
    romlink({"read_flash", "0x10000", std::to_string(app.size()), back});
    EXPECT_EQ(read(back), app);
    EXPECT_NE(romlink({"verify_flash", "0x10000", appFile}).find("-- verify OK"), std::string::npos);
    romlink({"erase_region", "0x100000", "0x10000"});
    // The region just erased no longer matches data.bin, and the flasher reports the mismatch by
    // throwing.
    EXPECT_THROW(romlink({"verify_flash", "0x100000", dataFile}), std::exception);
    romlink({"erase_flash"});
    romlink({"read_flash", "0", "0x1000", back});
    EXPECT_EQ(read(back), Bytes(0x1000, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Qemu, RomlinkOnEmulatedStub,
                         ::testing::Values(Target{EmulatedCpu::riscv, TOVIK_STUB_EMU_RISCV_ELF, "esp32c3"},
                                           Target{EmulatedCpu::xtensa, TOVIK_STUB_EMU_XTENSA_ELF, "esp32"}),
                         [](const auto& test) { return test.param.cpu == EmulatedCpu::riscv ? "RiscV" : "Xtensa"; });

}  // namespace
}  // namespace stubtest
