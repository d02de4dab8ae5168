// The romlink command line: argument files, address/file pairs, flash size
// names, SPI pin assignments, chip names and environment defaults.
#include "flasher/cli/arg_actions.h"
#include "flasher/image/addr_file.h"
#include "flasher/cli/command_line.h"
#include "flasher/cli/file_arguments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "loader/errors.h"

namespace {

namespace fs = std::filesystem;
using support::CapturingSink;
using support::ExitRequest;
using support::cli::Args;

// Checks how the romlink parser turns argument words into typed values, and the text it prints for
// words it refuses. Each test works in its own scratch directory, writes input files there with
// file() and sends command lines through parse(), which builds a new parser around the shared sink
// and environment. refusal() goes through parse() too and turns the exit request into the one
// error line to compare. Output gathers in the sink across calls, so a test that checks the whole
// text a second time clears it first.
class RomlinkCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs, and the tests within one run, out
        // of each other's files.
        dir_ = fs::temp_directory_path() / ("romlink_cli_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A non-empty text is written as it stands and size is ignored; otherwise the file gets size
    // filler bytes, so size 0 without text makes an empty file. The stream closes on return,
    // before the caller uses the path.
    std::string file(const std::string& name, size_t size, const std::string& text = {}) {
        std::ofstream out(dir_ / name, std::ios::binary);
        if (!text.empty()) {
            out << text;
        } else {
            out << std::string(size, '\x5a');
        }
        return (dir_ / name).string();
    }

    // A new parser for each call is given env_ as it is at that moment, so a variable set between
    // two calls counts for the second.
    Args parse(const std::vector<std::string>& argv) { return flasher::makeRomlinkParser(sink_, env_)->parse(argv); }

    // The usage error line of a command line that must be refused.
    std::string refusal(const std::vector<std::string>& argv) {
        sink_.clear();
        try {
            parse(argv);
        } catch (const ExitRequest& request) {
            EXPECT_EQ(request.status(), 2);
            std::string err = sink_.err();  // the usage, then the error line
            // Without the final newline, rfind stops at the break before the last line; if there
            // is no other break, npos + 1 wraps to 0 and the whole text is returned.
            err.pop_back();
            return err.substr(err.rfind('\n') + 1);
        }
        // Reached when parse() returned normally. ADD_FAILURE does not leave the function, so an
        // empty string goes back to the caller's own check.
        ADD_FAILURE() << "accepted";
        return {};
    }

    fs::path dir_;
    CapturingSink sink_;
    support::Environment env_;
};

TEST_F(RomlinkCommandLine, ArgumentFilesExpandInPlaceAndAreEchoed) {
    // The newline parts words just as a space does, so the two lines become five arguments of one
    // command.
    std::string path = file("args.txt", 0, "--chip esp32\nwrite_flash 0x1000 boot.bin\n");
    auto argv = flasher::expand_file_arguments({"@" + path}, sink_);
    EXPECT_EQ(argv, (std::vector<std::string>{"--chip", "esp32", "write_flash", "0x1000", "boot.bin"}));
    EXPECT_EQ(sink_.out(), "romlink --chip esp32 write_flash 0x1000 boot.bin\n");

    sink_.clear();
    EXPECT_EQ(flasher::expand_file_arguments({"version"}, sink_), std::vector<std::string>{"version"});
    EXPECT_EQ(sink_.out(), "");
}

TEST_F(RomlinkCommandLine, ArgumentFileWordsFollowShellQuoting) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    // In order: runs of blanks part words; one kind of quote protects the other; a backslash
    // escapes a space outside quotes and a quote inside double quotes, but stays in the word
    // within single quotes or before n; # starts no comment and '' is an empty word; an empty line
    // has no words.
    const Case cases[] = {
        {"a  b\tc", {"a", "b", "c"}},
        {"'two words' \"and 'more'\"", {"two words", "and 'more'"}},
        {R"(back\ slash "q\"uote" 'no\escape' "keep\n")", {"back slash", "q\"uote", "no\\escape", "keep\\n"}},
        {"# not-a-comment ''", {"#", "not-a-comment", ""}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(flasher::splitShellWords(c.line), c.words) << c.line;
    EXPECT_THROW(flasher::splitShellWords("write_flash 'open"), loader::FatalError);
    EXPECT_THROW(flasher::splitShellWords("trailing \\"), loader::FatalError);
    std::string bad = file("bad.txt", 0, "--port \"COM3\n");
    EXPECT_THROW(flasher::expand_file_arguments({"@" + bad}, sink_), loader::FatalError);
    EXPECT_THROW(flasher::expand_file_arguments({"@" + (dir_ / "missing").string()}, sink_), loader::FatalError);
    EXPECT_THROW(flasher::expand_file_arguments({"@" + dir_.string()}, sink_), loader::FatalError);
}

TEST_F(RomlinkCommandLine, AddressFilePairsAreOpenedAndCheckedForSharedSectors) {
    std::string a = file("a.bin", 0x100);
    std::string b = file("b.bin", 0x100);
    std::string empty = file("empty.bin", 0);

    // The empty file shares address 0x1000 with a.bin and is still accepted, since it has no bytes
    // that could collide.
    Args ok = parse({"write_flash", "0x2000", b, "0x1000", a, "0x1000", empty});
    const auto& pairs = ok.get<std::vector<flasher::AddrFile>>("addr_filename");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].address, 0x2000u);  // command-line order is kept
    EXPECT_EQ(pairs[1].filename, a);
    EXPECT_EQ(pairs[1].readAll().size(), 0x100u);

    // The bytes 0x1000-0x10ff and 0x1800-0x18ff do not meet, but both lie in the 4 KB sector
    // 0x1000-0x1fff, and flash is erased by whole sectors.
    EXPECT_EQ(refusal({"write_flash", "0x1000", a, "0x1800", b}),
              "romlink write_flash: error: argument <address> <filename>: Detected overlap at address: 0x1800 for file: " + b);
    EXPECT_EQ(refusal({"write_flash", "0x1000", a, "0x2000"}),
              "romlink write_flash: error: argument <address> <filename>: Must be pairs of an address and the binary "
              "filename to write there");
    EXPECT_EQ(refusal({"write_flash", "boot", a}),
              "romlink write_flash: error: argument <address> <filename>: Address \"boot\" must be a number");
    EXPECT_EQ(refusal({"verify_flash", "0x1000", (dir_ / "nope.bin").string()}),
              "romlink verify_flash: error: argument addr_filename: [Errno 2] No such file or directory: '" +
                  (dir_ / "nope.bin").string() + "'");
    // The error names the later option as the one refused, with all its spellings, and the earlier
    // one as the reason.
    EXPECT_EQ(refusal({"write_flash", "-z", "-u", "0x1000", a}),
              "romlink write_flash: error: argument --no-compress/-u: not allowed with argument --compress/-z");
}

TEST_F(RomlinkCommandLine, FlashSizeNames) {
    std::string a = file("a.bin", 16);
    // 32 megabits are 4 megabytes: the old name is replaced by the new one in the result, and the
    // warning goes to standard output.
    Args old = parse({"write_flash", "--flash_size", "32m", "0", a});
    EXPECT_EQ(old.get<std::string>("flash_size"), "4MB");
    EXPECT_EQ(sink_.out(),
              "WARNING: Flash size arguments in megabits like '32m' are deprecated.\n"
              "Please use the equivalent size '4MB'.\n"
              "Megabit arguments may be removed in a future release.\n");

    EXPECT_EQ(refusal({"write_flash", "-fs", "3MB", "0", a}),
              "romlink write_flash: error: argument --flash_size/--flash-size/-fs: 3MB is not a known flash size. Known "
              "sizes: "
              "512KB, 256KB, 1MB, 2MB, 4MB, 2MB-c1, 4MB-c1, 8MB, 16MB, detect, keep");
    // On merge_bin "keep" is only the default.
    EXPECT_EQ(parse({"merge_bin", "-o", "out.bin", "0", a}).get<std::string>("flash_size"), "keep");
    EXPECT_NE(refusal({"merge_bin", "-o", "out.bin", "-fs", "keep", "0", a}).find("keep is not a known flash size"),
              std::string::npos);
    EXPECT_EQ(parse({"elf2image", "x.elf"}).get<std::string>("flash_size"), "1MB");
    // The spelling with a hyphen, which romlink's own messages use, is the same option.
    EXPECT_EQ(parse({"write_flash", "--flash-size", "2MB", "0", a}).get<std::string>("flash_size"), "2MB");
}

TEST_F(RomlinkCommandLine, SpiConnectionValues) {
    // CLK 6, Q 17, D 8, HD 11 and CS 16 are packed as 11 << 24 | 16 << 18 | 8 << 12 | 17 << 6 | 6,
    // that is 0x0B000000 + 0x400000 + 0x8000 + 0x440 + 0x6.
    EXPECT_EQ(parse({"flash_id", "--spi-connection", "6,17,8,11,16"}).get<int64_t>("spi_connection"), 0x0B408446);
    EXPECT_EQ(parse({"flash_id", "-sc", "hspi"}).get<int64_t>("spi_connection"), 1);
    EXPECT_EQ(parse({"flash_id", "-sc", "SPI"}).get<int64_t>("spi_connection"), 0);
    // SPI is stored as 0, so a missing option has to be told by isSet(), not by a zero value.
    EXPECT_FALSE(parse({"flash_id"}).isSet("spi_connection"));
    const std::string prefix = "romlink flash_id: error: argument --spi-connection/-sc: ";
    EXPECT_EQ(refusal({"flash_id", "-sc", "6,17,8,11"}),
              prefix + "6,17,8,11 is not a valid list of comma-separate pin numbers. Must be 5 numbers - CLK,Q,D,HD,CS.");
    EXPECT_EQ(refusal({"flash_id", "-sc", "6,17,8,11,40"}), prefix + "Pin numbers must be in the range 0-33.");
    EXPECT_EQ(refusal({"flash_id", "-sc", "6,x,8,11,16"}),
              prefix + "['6', 'x', '8', '11', '16'] is not a valid argument. All pins must be numeric values");
    EXPECT_EQ(refusal({"flash_id", "-sc", "VSPI"}),
              prefix + "VSPI is not a valid spi-connection value. Values are SPI, HSPI, or a sequence of 5 pin numbers "
                       "CLK,Q,D,HD,CS).");
}

TEST_F(RomlinkCommandLine, GlobalOptionsChipNamesAndEnvironment) {
    EXPECT_EQ(parse({"--chip", "ESP32-S2", "version"}).get<std::string>("chip"), "esp32s2");
    // Before the subcommand -p is the port, after read_flash it is the switch for no progress;
    // neither may overwrite the other.
    Args p = parse({"-p", "/dev/ttyUSB3", "read_flash", "-p", "0", "16", "out.bin"});
    EXPECT_EQ(p.get<std::string>("port"), "/dev/ttyUSB3");
    EXPECT_TRUE(p.get<bool>("no_progress"));

    // The variable may be hexadecimal: 0x70800 is 460800.
    env_.set("ROMLINK_BAUD", "0x70800");
    EXPECT_EQ(parse({"version"}).get<int64_t>("baud"), 460800);
    // A fresh environment drops the variable, so the built-in baud rate shows again.
    env_ = support::Environment();
    EXPECT_EQ(parse({"version"}).get<int64_t>("baud"), 115200);
    EXPECT_EQ(parse({"version"}).get<int64_t>("connect_attempts"), 7);
    // Unlike the baud rate above, this count takes no hexadecimal.
    EXPECT_EQ(refusal({"--connect-attempts", "0x10", "version"}),
              "romlink: error: argument --connect-attempts: invalid int value: '0x10'");
    // With no mask given, all 32 bits are set; read as int64_t, the value stays positive.
    EXPECT_EQ(parse({"write_mem", "0x3ff00000", "1"}).get<int64_t>("mask"), 0xFFFFFFFF);
}

TEST_F(RomlinkCommandLine, HelpListsEverySubcommand) {
    try {
        parse({"-h"});
        FAIL() << "no exit";
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.status(), 0);
    }
    const std::string help = sink_.out();
    EXPECT_NE(help.find("romlink v3.1 - ESP8266 ROM Bootloader Utility"), std::string::npos);
    EXPECT_NE(help.find("Run romlink {command} -h for additional help"), std::string::npos);
    for (const char* name : {"load_ram", "dump_mem", "write_flash", "merge_bin", "get_security_info"}) {
        // The four leading spaces tie the match to an indented entry, so a name merely mentioned
        // after a comma or a single space does not count.
        EXPECT_NE(help.find(std::string("    ") + name), std::string::npos) << name;
    }
}

}  // namespace
