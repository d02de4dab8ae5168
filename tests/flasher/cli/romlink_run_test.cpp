// romlink run as the updater runs it: through the shared runner, with its
// own sink, environment and exit status. Numbers that do not fit what they
// mean, endless inputs, and failures reported by kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "flasher/cli/romlink.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool's entry point inside the test process and checks how failures surface to the
// caller. Each test hands an argument list to run(), which wraps flasher::main in support::runTool
// with a fresh sink and context and returns the status beside the text of both streams. Usage
// errors and serial errors are read as the last line of err, fatal errors as a line within out;
// the status is 2 for usage and fatal errors and 1 for a serial one. Files the tests create lie in
// a directory that SetUp makes and TearDown deletes.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// Nothing listens here: a run that got as far as connecting fails with a
// serial port error, which would show a number that slipped through.
const std::string kDeadPort = "socket://127.0.0.1:1";

class RomlinkRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps two tests apart, whether they run one after another in
        // one process or at once in several.
        dir_ = fs::temp_directory_path() / ("romlink_run_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // GoogleTest calls this after a failed assertion too, so a failing test still leaves no
    // directory behind.
    void TearDown() override { fs::remove_all(dir_); }

    // The status comes from runTool, not from flasher::main, whose result the lambda drops. A test
    // that passes no env runs with a default-constructed Environment.
    RunResult run(const std::vector<std::string>& argv, support::Environment env = {}) {
        // Local to the call, so a loop over cases never finds the text of an earlier case.
        support::CapturingSink sink;
        support::ToolContext context(sink);
        context.env = std::move(env);
        int status = support::runTool(
            flasher::kRomlinkStyle, [](const auto& arguments, const auto& c) { flasher::main(arguments, c); }, argv,
            context);
        return {status, sink.out(), sink.err()};
    }

    // The last line a run printed on standard error.
    static std::string lastErrorLine(const RunResult& run) {
        // Works on a copy and strips the trailing newlines first; otherwise rfind would stop at
        // the final one and the result would be empty.
        std::string err = run.err;
        while (!err.empty() && err.back() == '\n') err.pop_back();
        // With "usage\nerror: x\n" this gives "error: x". When no newline is left, rfind returns
        // npos, and npos + 1 wraps to 0, so the whole text is returned.
        return err.substr(err.rfind('\n') + 1);
    }

    fs::path dir_;
};

struct NumberCase {
    std::vector<std::string> argv;
    // Compared for equality with the last line of err, so it must hold the full text including the
    // sub-command prefix.
    std::string error;  // the usage error line
};

// Status 2 with a usage line proves that the parser refused the number; had it been accepted, the
// cases that name the dead port would end as a serial error with status 1.
TEST_F(RomlinkRun, NumbersThatDoNotFitTheirMeaningAreRefused) {
    const std::string seg = (dir_ / "seg.bin").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // romlink reads it. It exists so that make_image and merge_bin can only fail over the number.
    std::ofstream(seg) << "segment";
    // The values would turn plausible if cut to 32 bits: 0x100000000 would become 0 and 4294967297
    // would become 1. A memory size may equal 0x100000000, since a region starting at 0 can span
    // the whole address space, while an address must stop at 0xffffffff.
    const NumberCase cases[] = {
        {{"--port", kDeadPort, "--no-stub", "write_mem", "0x100000000", "1"},
         "romlink write_mem: error: argument address: 0x100000000 is out of range for a 32-bit address (0x0 to "
         "0xffffffff)"},
        {{"--port", kDeadPort, "--no-stub", "write_mem", "0x1000", "0x100000000"},
         "romlink write_mem: error: argument value: 0x100000000 is out of range for a 32-bit value (0x0 to "
         "0xffffffff)"},
        {{"--port", kDeadPort, "--no-stub", "write_mem", "0x1000", "1", "0x100000000"},
         "romlink write_mem: error: argument mask: 0x100000000 is out of range for a 32-bit value (0x0 to "
         "0xffffffff)"},
        {{"--port", kDeadPort, "--no-stub", "write_mem", "-4", "1"},
         "romlink write_mem: error: argument address: -4 is out of range for a 32-bit address (0x0 to 0xffffffff)"},
        {{"--port", kDeadPort, "--no-stub", "read_mem", "0x1_0000_0000"},
         "romlink read_mem: error: argument address: 0x1_0000_0000 is out of range for a 32-bit address (0x0 to "
         "0xffffffff)"},
        {{"--port", kDeadPort, "--baud", "-115200", "--no-stub", "read_mac"},
         "romlink: error: argument --baud/-b: -115200 is out of range for a baud rate (1 to 2147483647)"},
        {{"--port", kDeadPort, "--baud", "0", "--no-stub", "read_mac"},
         "romlink: error: argument --baud/-b: 0 is out of range for a baud rate (1 to 2147483647)"},
        {{"--port", kDeadPort, "--connect-attempts", "4294967297", "--no-stub", "read_mac"},
         "romlink: error: argument --connect-attempts: 4294967297 is out of range for a count (-2147483648 to "
         "2147483647)"},
        {{"--port", kDeadPort, "--no-stub", "dump_mem", "0", "-16", "out.bin"},
         "romlink dump_mem: error: argument size: -16 is out of range for a memory size (0x0 to 0x100000000)"},
        {{"make_image", "-f", seg, "-a", "0x100000000", "out.bin"},
         "romlink make_image: error: argument --segaddr/-a: 0x100000000 is out of range for a 32-bit address (0x0 "
         "to 0xffffffff)"},
        {{"make_image", "-f", seg, "-a", "0", "-e", "0x100000000", "out.bin"},
         "romlink make_image: error: argument --entrypoint/-e: 0x100000000 is out of range for a 32-bit address "
         "(0x0 to 0xffffffff)"},
        {{"merge_bin", "-o", "out.bin", "--target-offset", "0x8000000", "0x1000", seg},
         "romlink merge_bin: error: argument --target-offset/-t: 0x8000000 is out of range for a flash offset or "
         "size (0x0 to 0x4000000)"},
    };
    for (const auto& c : cases) {
        // Several cases end in the same argument, such as read_mac; the compared error line tells
        // those apart.
        SCOPED_TRACE(c.argv.back());
        RunResult result = run(c.argv);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(lastErrorLine(result), c.error) << result.err;
    }
    // The cases name out.bin without a folder, so the working directory is the place to look, not
    // dir_.
    EXPECT_FALSE(fs::exists("out.bin"));
}

struct FatalCase {
    std::vector<std::string> argv;
    std::string message;  // after "A fatal error occurred: "
};

// Each number here is acceptable by itself; only its combination with a length or a width is
// wrong, so the refusal is a fatal error and not a usage error.
TEST_F(RomlinkRun, RangesThatDoNotFitTogetherAreRefusedBeforeConnecting) {
    const std::string seg = (dir_ / "seg.bin").string();
    std::ofstream(seg) << "segment";
    const std::string out = (dir_ / "out.bin").string();
    // The segment file holds 7 bytes: at 0xFFFFFFFC it would end at 0x100000003, 3 bytes past the
    // 32-bit space, and at 0x3FFFFFC it would end at 0x4000003, 3 bytes past 64 MB. The status
    // 0x100 needs nine bits where one byte holds at most 0xFF.
    const FatalCase cases[] = {
        {{"--port", kDeadPort, "--no-stub", "dump_mem", "0xFFFFFFFC", "16", out},
         "Memory region 0xfffffffc + 16 bytes reaches past the end of the 32-bit address space"},
        {{"--port", kDeadPort, "--no-stub", "write_flash_status", "--bytes", "1", "0x100"},
         "Status value 0x100 does not fit in 1 byte"},
        {{"make_image", "-f", seg, "-a", "0xFFFFFFFC", out},
         "Segment file " + seg + " at 0xfffffffc reaches past the end of the 32-bit address space"},
        {{"--chip", "esp32", "merge_bin", "-o", out, "0x3FFFFFC", seg},
         "File " + seg + " at 0x3fffffc reaches past the end of the largest flash (64 MB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RunResult result = run(c.argv);
        EXPECT_EQ(result.status, 2);
        // The newlines on both sides make the message a complete line, so extra text after it
        // would fail the test.
        EXPECT_NE(result.out.find("\nA fatal error occurred: " + c.message + "\n"), std::string::npos) << result.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

// /dev/zero never reaches an end of file, so a reader without a limit would keep going and the
// test would not finish.
TEST_F(RomlinkRun, EndlessInputsAreRefused) {
    RunResult image = run({"image_info", "/dev/zero"});
    EXPECT_EQ(image.status, 2);
    EXPECT_NE(image.out.find("A fatal error occurred: File /dev/zero is larger than 64 MB, the largest flash of any "
                             "supported chip"),
              std::string::npos)
        << image.out;

    // The @ prefix names a file to take arguments from, which has its own, much smaller limit.
    RunResult arguments = run({"@/dev/zero"});
    EXPECT_EQ(arguments.status, 2);
    EXPECT_NE(arguments.out.find("A fatal error occurred: Can't read argument file '/dev/zero': the file is larger "
                                 "than 1024 KiB"),
              std::string::npos)
        << arguments.out;
}

TEST_F(RomlinkRun, FailuresReadAsTheirKindNotAsCode) {
    // A port that cannot be opened is the serial facility's error: status 1,
    // its kind in plain words.
    RunResult serial = run({"--port", kDeadPort, "--no-stub", "read_mac"});
    EXPECT_EQ(serial.status, 1);
    EXPECT_EQ(lastErrorLine(serial), "Serial port error: could not open port " + kDeadPort + ": Connection refused");
    // A C++ qualified name such as serial::SerialError would put "::" in the text. The port's own
    // "://" has a single colon and does not match.
    EXPECT_EQ(serial.err.find("::"), std::string::npos) << serial.err;

    // One fault, one message: an output that cannot be written reads the
    // same from every command that writes one.
    const std::string seg = (dir_ / "seg.bin").string();
    std::ofstream(seg) << "segment";
    // Uses the regular file seg.bin as if it were a folder, which fails whatever the user's
    // permissions are, even for root.
    const std::string blocked = (fs::path(seg) / "out.bin").string();
    // Ends before the closing quote because make_image, run here without --chip, adds 0x00000.bin
    // to the name it is given, while merge_bin uses the name as it stands.
    const std::string expected = "\nA fatal error occurred: Cannot write output file '" + blocked;
    for (const std::vector<std::string>& argv : {
             std::vector<std::string>{"--chip", "esp32", "merge_bin", "-o", blocked, "0x1000", seg},
             std::vector<std::string>{"make_image", "-f", seg, "-a", "0x40100000", blocked},
         }) {
        RunResult result = run(argv);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
    }
}

// No --port is given, so the port can only come from the ROMLINK_PORT entry set in this run's
// Environment; the variable is never set in the process itself.
TEST_F(RomlinkRun, EnvironmentDefaultsComeFromTheRunNotTheProcess) {
    support::Environment env;
    env.set("ROMLINK_PORT", kDeadPort);
    RunResult result = run({"--no-stub", "read_mac"}, env);
    EXPECT_EQ(result.status, 1);
    // Status 1 alone could come from another port that fails to open; this line shows that the
    // run's own value was used.
    EXPECT_NE(result.out.find("Serial port " + kDeadPort + "\n"), std::string::npos) << result.out;
}

}  // namespace
