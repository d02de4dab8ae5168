// romsim run as a process: it serves the chip its command line describes
// until SIGTERM, and refuses an unusable eFuse words file or option with a
// clear message and a non-zero status before it serves anything.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "loader/connection_request.h"
#include "support/output_sink.h"

namespace {

namespace fs = std::filesystem;

// A romsim process with its standard output and error on pipes.
struct Romsim : tests::ChildProcess {
    // The path of the program to run comes from the macro TOVIK_ROMSIM_PROGRAM, so a test passes
    // only the arguments that follow it on the command line.
    explicit Romsim(std::vector<std::string> args) : ChildProcess(TOVIK_ROMSIM_PROGRAM, std::move(args)) {}
    // Hides the base method of the same name and fixes its argument at 10. The call has to be
    // qualified, because the plain name would find this version, which takes no argument.
    std::string outLine() { return ChildProcess::outLine(10); }
};

// Gives each test an empty folder for its eFuse files. SetUp makes it and TearDown removes it, so
// no test sees the files of the one before.
class RomsimProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number in the name keeps test programs that run at the same time out of each
        // other's folder.
        dir_ = fs::temp_directory_path() / ("romsim_process_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // GoogleTest calls this after a failed ASSERT as well, so the folder goes away in that case
    // too.
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(RomsimProcess, ServesTheChipOfItsEfuseFileUntilTerminated) {
    const fs::path file = dir_ / "pico.txt";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before romsim is started to read it.
    std::ofstream(file) << "# ESP32-PICO-D4\n0 3 0x0000AA00\n";
    Romsim romsim({"--efuse-file", file.string()});
    const std::string line = romsim.outLine();
    const std::string prefix = "Simulated ESP32 on ";
    // An ASSERT, because the port is cut out of this line further down: substr throws when the
    // line is shorter than the prefix.
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    {
        // The inner block ends the connection before romsim is told to stop. The sink is declared
        // first so that it outlives the link that was given it.
        support::CapturingSink sink;
        loader::ConnectionRequest request;
        request.port = line.substr(prefix.size());
        request.chip = "esp32";
        auto esp = loader::connect_to_chip(loader::LinkContext(sink), request);
        EXPECT_EQ(esp->get_chip_description(), "ESP32-PICO-D4 (revision 1)");
    }
    romsim.terminate();
    // Status 0 shows that SIGTERM is an orderly way to end romsim, not a failure.
    EXPECT_EQ(romsim.wait(), 0);
}

TEST_F(RomsimProcess, UnusableSettingsEndItWithAClearMessage) {
    const fs::path damaged = dir_ / "damaged.txt";
    std::ofstream(damaged) << "0 3 0x00000C00\n0 3\n";
    struct Case {
        std::vector<std::string> args;
        // 1 for an eFuse file that cannot be used, 2 for an option value out of its range.
        int status;
        std::string errorLine;  // the last line on standard error
    };
    // The damaged file appears under the default chip and under esp8266 with the same message, so
    // the file is checked whichever of the two is simulated.
    const Case cases[] = {
        {{"--efuse-file", (dir_ / "missing.txt").string()}, 1,
         "Simulation set-up error: eFuse file " + (dir_ / "missing.txt").string() +
             ": cannot open it: No such file or directory"},
        {{"--efuse-file", damaged.string()}, 1,
         "Simulation set-up error: eFuse file " + damaged.string() +
             ", line 2: expected three numbers, BLOCK WORD VALUE, found 2 fields"},
        {{"--chip", "esp8266", "--efuse-file", damaged.string()}, 1,
         "Simulation set-up error: eFuse file " + damaged.string() +
             ", line 2: expected three numbers, BLOCK WORD VALUE, found 2 fields"},
        {{"--pkg-version", "16"}, 2, "romsim: error: argument --pkg-version: 16 is out of range (0 to 15)"},
        {{"--chip-revision", "4"}, 2, "romsim: error: argument --chip-revision: 4 is out of range (0 to 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Romsim romsim(c.args);
        EXPECT_EQ(romsim.outLine(), "") << "nothing served";
        EXPECT_EQ(romsim.wait(), c.status);
        std::string err = romsim.allErr();
        while (err.ends_with("\n")) err.pop_back();
        // Other text may come before the error, so only the last line is compared. With a single
        // line rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
        EXPECT_EQ(err.substr(err.rfind('\n') + 1), c.errorLine) << err;
    }
}

TEST_F(RomsimProcess, HelpDocumentsTheEfuseFile) {
    Romsim romsim({"-h"});
    const std::string help = romsim.allOut();
    EXPECT_EQ(romsim.wait(), 0);
    EXPECT_NE(help.find("--efuse-file"), std::string::npos) << help;
    // The help must give the field order in the same words as the error for a malformed line.
    EXPECT_NE(help.find("BLOCK WORD VALUE"), std::string::npos) << help;
}

}  // namespace
