// The converter command run in-process, as the updater runs it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "parttool/command.h"
#include "parttool/errors.h"
#include "parttool/input.h"
#include "parttool/run.h"
#include "support/errors.h"
#include "support/tool.h"

namespace parttable::test {
namespace {

// Runs the converter's main inside the test process, with argument lists, input stream,
// environment and output sink supplied by the test, and compares status, messages and written
// files. The fixture's run() turns the exceptions that end a command into an exit status: usage
// errors leave their text in the sink, input errors leave theirs in inputError. Sink and
// environment are shared by the runs of one test, so output piles up until sink.clear() is called.
// Files go to a temporary folder, whose listing also shows whether a run left anything behind.
const std::string kSampleCsv = std::string(TOVIK_SAMPLES_DIR) + "/partitions.csv";
const std::string kSampleBin = std::string(TOVIK_SAMPLES_DIR) + "/partitions.bin";

// The rows follow one another without a gap: 0x9000 + 20K is 0xe000, 0x10000 + 1280K is 0x150000,
// and 0x290000 + 1472K ends at 0x400000.
const std::string kSampleConverted =
    "# Partition Table\n"
    "# Name, Type, SubType, Offset, Size, Flags\n"
    "nvs,data,nvs,0x9000,20K,\n"
    "otadata,data,ota,0xe000,8K,\n"
    "app0,app,ota_0,0x10000,1280K,\n"
    "app1,app,ota_1,0x150000,1280K,\n"
    "spiffs,data,spiffs,0x290000,1472K,\n";

class CommandTest : public ::testing::Test {
protected:
    // Runs the command; gives the exit status a program would end with.
    int run(std::vector<std::string> arguments, const std::string& stdinText = "") {
        std::istringstream input(stdinText);
        support::ToolContext context(sink);
        // The context keeps a pointer to the stream, so the stream has to live until the command
        // returns.
        context.input = &input;
        context.env = environment;
        return run(std::move(arguments), context);
    }

    // Takes a ready context for tests that need a special input stream or none. The program name
    // goes in front because main expects it as the first argument. Exceptions other than the two
    // below pass through and fail the test.
    int run(std::vector<std::string> arguments, const support::ToolContext& context) {
        arguments.insert(arguments.begin(), "/usr/bin/parttable");
        try {
            parttable::main(arguments, context);
            return 0;
        } catch (const support::ExitRequest& request) {
            return request.status();
        } catch (const InputError& error) {
            // Keeps the message for the test to compare. A later run that succeeds or ends with a
            // usage error does not reset it, so it is meaningful only after a run that threw
            // InputError.
            inputError = error.what();
            return 2;
        }
    }

    // Collects standard output and error separately, across several runs.
    support::CapturingSink sink;
    // Copied or referenced by each context that run() builds from text input, so variables must be
    // set before the call.
    support::Environment environment;
    std::string inputError;
    tests::TempFolder dir{"parttool-test"};
};

TEST_F(CommandTest, SampleBinaryIsTheSampleCsvConverted) {
    ASSERT_EQ(run({kSampleCsv, "-", "--quiet"}), 0);
    // An output of "-" sends the table to standard output, which here is the sink.
    EXPECT_EQ(sink.out(), readFile(kSampleBin));
    EXPECT_EQ(sink.err(), "");
}

TEST_F(CommandTest, UpdaterConversionWritesFlashLocations) {
    const auto output = dir / "flashLocations.csv";
    // No option names a direction: binary input is recognised by its contents and gives CSV.
    // Status lines go to standard error, so standard output stays free for a table.
    ASSERT_EQ(run({kSampleBin, output}), 0) << inputError;
    EXPECT_EQ(readFile(output), kSampleConverted);
    EXPECT_EQ(sink.err(), "Parsing binary partition input...\nVerifying table...\n");
    EXPECT_EQ(sink.out(), "");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"flashLocations.csv"});
}

TEST_F(CommandTest, ReadsStandardInputAndCreatesMissingFolders) {
    // Neither a nor a/b exists yet; the command has to create both before it can write.
    const auto output = dir / "a/b/table.bin";
    ASSERT_EQ(run({"-", output}, readFile(kSampleCsv)), 0) << inputError;
    EXPECT_EQ(readFile(output), readFile(kSampleBin));
    EXPECT_EQ(sink.err(), "Parsing CSV input...\nVerifying table...\n");
}

TEST_F(CommandTest, OptionsSteerTheConversion) {
    writeFile(dir / "low.csv", "nvs, data, nvs, 0x5000, 0x1000\n");
    // The table's end lies 0x1000 behind its offset: at 0x4000 it ends at 0x5000, just where the
    // partition begins. With the default offset the end is 0x9000, and the same file is refused
    // further down.
    EXPECT_EQ(run({"--offset", "0x4000", dir / "low.csv", "-"}), 0) << inputError;
    EXPECT_EQ(run({"-o", "0", "--disable-md5sum", "-q", dir / "low.csv", "-"}), 0) << inputError;
    // The sink still holds the first run's 0xC00 bytes, so the second table starts there. Its
    // single entry takes 32 bytes, and the record behind it would be the MD5 entry.
    EXPECT_EQ(sink.out().substr(0xC00 + 32, 32), std::string(32, '\xFF'));  // second run: no MD5 entry
    EXPECT_EQ(run({dir / "low.csv"}), 2);
    EXPECT_EQ(inputError, "CSV Error: First partition offset 0x5000 overlaps end of partition table 0x9000");

    // Partition a covers 0x9000 to 0xefff and b starts inside it at 0xe000. Such a table can be
    // built here because to_binary does not check for overlaps.
    writeFile(dir / "overlap.bin", PartitionTable({entry("a", 1, 2, 0x9000, 0x6000), entry("b", 1, 2, 0xE000, 0x1000)})
                                       .to_binary(parttable::Run{.sink = sink}));
    EXPECT_EQ(run({dir / "overlap.bin"}), 2);
    EXPECT_EQ(inputError, "Partition at 0xe000 overlaps 0x9000-0xefff");
    // The order does not matter: --no-verify still holds with --verify behind it, otherwise this
    // run would end with 2 like the one before.
    EXPECT_EQ(run({"--no-verify", "--verify", dir / "overlap.bin"}), 0);

    writeFile(dir / "odd.csv", "nvs, data, nvs, 0x9000, 0x1001\n");
    EXPECT_EQ(run({dir / "odd.csv"}), 0);
    // The odd size passes by default; --secure adds the demand that it be a multiple of 4.
    EXPECT_EQ(run({"--secure", dir / "odd.csv"}), 2);
    EXPECT_EQ(inputError, "Partition nvs invalid: Size 0x1001 is not aligned to 0x4");
}

TEST_F(CommandTest, FlashSizeOptionLimitsTheTable) {
    // A negative size names the address where the partition ends, so -4M from 0x9000 gives
    // 0x3f7000 bytes and fills 4MB exactly.
    writeFile(dir / "fits.csv", "big, data, fat, 0x9000, -4M\n");
    // Ends at 0x9000 + 0x3f8000 = 0x401000, which is 4198400 bytes and one 4K sector above 4MB.
    // The message rounds this to 4.0MB, so the byte count is what shows the excess.
    writeFile(dir / "over.csv", "big, data, fat, 0x9000, 0x3f8000\n");
    EXPECT_EQ(run({"--flash-size", "4MB", dir / "fits.csv"}), 0) << inputError;
    // The option has to come last here, as a following argument would be read as its value.
    EXPECT_EQ(run({dir / "over.csv", "--flash-size"}), 0) << inputError;  // no value: no check
    EXPECT_EQ(run({"--flash-size", "4MB", dir / "over.csv"}), 2);
    EXPECT_EQ(inputError, "Partitions defined in '" + (dir / "over.csv").string() +
                              "' occupy 4.0MB of flash (4198400 bytes) which does not fit in configured flash size "
                              "4MB. Change the configured flash size.");
}

TEST_F(CommandTest, UsageErrorsEndWithStatusTwo) {
    // Covers inputs that cannot be opened as a file, option values that are malformed or not
    // accepted, an unknown option, and too few or too many positional arguments.
    const std::vector<std::string> cases[] = {
        {(dir / "missing.csv").string()},
        {dir.path().string()},
        {"--offset", "0x80zz", kSampleCsv},
        {"--offset", "-1", kSampleCsv},
        {"--flash-size", "3MB", kSampleCsv},
        {"--bogus", kSampleCsv},
        {},
        {kSampleCsv, "-", "extra"},
    };
    for (const auto& arguments : cases) {
        // Without this the usage text of an earlier case would satisfy the checks for a later one.
        sink.clear();
        EXPECT_EQ(run(arguments), 2) << ::testing::PrintToString(arguments);
        EXPECT_NE(sink.err().find("usage: parttable"), std::string::npos) << sink.err();
        EXPECT_NE(sink.err().find("parttable: error: "), std::string::npos) << sink.err();
    }
    sink.clear();
    run({(dir / "missing.csv").string()});
    EXPECT_NE(sink.err().find("can't open '" + (dir / "missing.csv").string() + "': No such file or directory"),
              std::string::npos)
        << sink.err();
    sink.clear();
    // The number must span the whole argument; reading 0x80 and ignoring the rest would put the
    // table at a wrong offset unnoticed.
    run({"--offset", "0x80zz", kSampleCsv});
    EXPECT_NE(sink.err().find("argument --offset/-o: invalid int value: '0x80zz'"), std::string::npos) << sink.err();
}

TEST_F(CommandTest, HelpDescribesEveryOption) {
    EXPECT_EQ(run({"--help"}), 0);
    // Help was asked for, so it goes to standard output with status 0, unlike the usage text of an
    // error.
    const std::string help = sink.out();
    for (const char* text : {"ESP32 partition table utility", "--flash-size", "--disable-md5sum", "--no-verify",
                             "--verify, -v", "--quiet, -q", "--offset OFFSET, -o OFFSET", "--secure",
                             "Path to CSV or binary file to parse.", "Set offset partition table"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    }
}

TEST_F(CommandTest, FailureLeavesExistingOutputUntouched) {
    const auto output = dir / "out.bin";
    writeFile(output, "previous contents");
    // Both rows are valid alone and do not overlap; the repeated name is what stops the run,
    // before the output path is touched.
    writeFile(dir / "bad.csv", "nvs, data, nvs, 0x9000, 0x1000\nnvs, data, nvs, 0xa000, 0x1000\n");
    EXPECT_EQ(run({dir / "bad.csv", output}), 2);
    EXPECT_EQ(inputError, "Partition names must be unique");
    EXPECT_EQ(readFile(output), "previous contents");
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"bad.csv", "out.bin"}));

    // The bad byte is the second one of the file, hence offset 1. This failure comes while the
    // input is read, and the output must not even be created.
    writeFile(dir / "notutf8.csv", "n\xff, data, nvs, 0x9000, 0x1000\n");
    EXPECT_EQ(run({dir / "notutf8.csv", dir / "new.bin"}), 2);
    EXPECT_EQ(inputError, "CSV input is not valid UTF-8 (byte 0xff at offset 1)");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.bin"));
}

TEST_F(CommandTest, OutputIsReplacedNotRewrittenInPlace) {
    // A second name for the old file keeps the old contents: the new file was
    // written beside it and renamed over the path, never truncated in place.
    const auto output = dir / "table.bin";
    writeFile(output, "old table");
    // The link must exist before the run: truncating in place would change the contents seen
    // through both names, while a rename only repoints one of them.
    std::filesystem::create_hard_link(output, dir / "old-name");
    ASSERT_EQ(run({"-q", kSampleCsv, output}), 0) << inputError;
    EXPECT_EQ(readFile(output), readFile(kSampleBin));
    EXPECT_EQ(readFile(dir / "old-name"), "old table");
    // The listing also shows that the temporary file is gone.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"old-name", "table.bin"}));
}

TEST_F(CommandTest, UnwritableOutputFailsWithoutLeftovers) {
    std::filesystem::create_directories(dir / "folder");
    // A folder cannot be replaced by a file, so writing fails at the output path itself.
    EXPECT_EQ(run({kSampleCsv, dir / "folder"}), 2);
    // Compares the start of the message alone, because the part behind the colon is the system's
    // own error text.
    EXPECT_EQ(inputError.rfind("Cannot write output file '" + (dir / "folder").string() + "': ", 0), 0u)
        << inputError;
    writeFile(dir / "file", "x");
    // Here the parent is a regular file, so the folder for the output cannot be made.
    EXPECT_EQ(run({kSampleCsv, dir / "file/below.bin"}), 2);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"file", "folder"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

TEST_F(CommandTest, RunsOnTwoThreadsAtOnceKeepTheirOwnSettingsAndOutput) {
    // One run writes the sample table without an MD5 entry, quietly, with
    // the table at 0x4000; the other converts with the defaults and prints
    // its status lines. Neither may see the other's settings or messages.
    const std::string csv = readFile(kSampleCsv);
    const std::string withMd5 = readFile(kSampleBin);
    std::string withoutMd5 = withMd5;
    // Five entries of 32 bytes put the MD5 record at 160. Moving the table to 0x4000 does not show
    // in the image, so these 32 bytes are the one difference expected.
    withoutMd5.replace(160, 32, std::string(32, '\xFF'));
    // Each call has its own stream, context and argument list; the threads share just the CSV
    // text, which neither changes. An exception leaving this lambda would end the whole process,
    // since it runs as a thread's body.
    const auto convert = [&csv](std::vector<std::string> argv, support::CapturingSink& out) {
        std::istringstream input(csv);
        support::ToolContext context(out);
        context.input = &input;
        argv.insert(argv.begin(), "parttable");
        parttable::main(argv, context);
    };
    // Repeated so that the two runs get many chances to overlap in different ways.
    for (int round = 0; round < 50; ++round) {
        support::CapturingSink quiet;
        support::CapturingSink chatty;
        std::thread first([&] { convert({"--disable-md5sum", "-q", "-o", "0x4000", "-"}, quiet); });
        std::thread second([&] { convert({"-"}, chatty); });
        // Both threads must be joined before the sinks are read, and before an ASSERT can return:
        // destroying a joinable thread terminates the process.
        first.join();
        second.join();
        ASSERT_EQ(quiet.out(), withoutMd5);
        ASSERT_EQ(quiet.err(), "");
        ASSERT_EQ(chatty.out(), withMd5);
        ASSERT_EQ(chatty.err(), "Parsing CSV input...\nVerifying table...\n");
    }
}

TEST_F(CommandTest, VariablesComeFromTheRunsEnvironment) {
    writeFile(dir / "vars.csv", "nvs, data, nvs, $NVS_AT, $NVS_SIZE\n");
    environment.set("NVS_AT", "0x9000");
    environment.set("NVS_SIZE", "24K");
    ASSERT_EQ(run({"-q", dir / "vars.csv", dir / "vars.bin"}), 0) << inputError;
    // 24K is 0x6000, so the entry shows that both variables were replaced with their values.
    EXPECT_EQ(PartitionTable::from_binary(readFile(dir / "vars.bin"), parttable::Run{.sink = sink})[0],
              entry("nvs", 1, 2, 0x9000, 0x6000));
    // With the variables gone the same file fails, naming the first one it needs. The process's
    // own environment is not consulted in their place.
    environment = {};
    EXPECT_EQ(run({"-q", dir / "vars.csv", dir / "other.bin"}), 2);
    EXPECT_EQ(inputError, "unknown variable 'NVS_AT'");
}

TEST_F(CommandTest, BinaryNamesThatCsvCannotCarryFailTheConversion) {
    // Each of these names would read back from CSV as a different table (or
    // none): the conversion fails naming the partition and writes nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"#hidden", "Partition name '#hidden' cannot be written as CSV: a leading '#' would make the row a comment"},
        {"a,b", "Partition name 'a,b' cannot be written as CSV: a comma would end the name's field"},
        {"cost$HOME", "Partition name 'cost$HOME' cannot be written as CSV: '$HOME' would be read as a reference to "
                      "an environment variable"},
        {" padded ", "Partition name ' padded ' cannot be written as CSV: white space at either end would be "
                     "trimmed away"},
    };
    for (const auto& [name, message] : cases) {
        // The second entry is an ordinary one, so the odd name is the sole reason for the failure.
        const PartitionTable table({entry(name, 1, 2, 0x9000, 0x6000), entry("app0", 0, 0x10, 0x10000, 0x100000)});
        writeFile(dir / "odd.bin", table.to_binary(parttable::Run{.sink = sink}));
        EXPECT_EQ(run({dir / "odd.bin", dir / "odd.csv"}), 2) << name;
        EXPECT_EQ(inputError, message);
        EXPECT_FALSE(std::filesystem::exists(dir / "odd.csv"));
        sink.clear();
        // Without an output argument the CSV would go to standard output. Nothing may appear
        // there, so the names have to be checked before the first row is written.
        EXPECT_EQ(run({dir / "odd.bin"}), 2) << name;
        EXPECT_EQ(sink.out(), "");
    }
}

// Standard input that never ends, as /dev/zero or a runaway producer.
class EndlessInput : public std::streambuf {
protected:
    // Offers the same block again whenever the reader has used it up and never reports the end, so
    // a reader without a limit of its own would not return.
    int_type underflow() override {
        setg(block_, block_, block_ + sizeof block_);
        return traits_type::to_int_type(block_[0]);
    }

private:
    char block_[4096] = {};
};

TEST_F(CommandTest, InputsAreBoundedAndAMissingStandardInputIsRefused) {
    // The limit of 1048576 bytes has to be applied while reading, as a device like this has no
    // size to ask for beforehand.
    EXPECT_EQ(run({"/dev/zero", dir / "out.bin"}), 2);
    EXPECT_EQ(inputError, "Input '/dev/zero' is larger than 1048576 bytes, more than any partition table");

    EndlessInput endless;
    std::istream input(&endless);
    support::ToolContext context(sink);
    context.input = &input;
    EXPECT_EQ(run({"-", dir / "out.bin"}, context), 2);
    EXPECT_EQ(inputError, "Input standard input is larger than 1048576 bytes, more than any partition table");

    // Exactly the limit is still read (and here is no table).
    writeFile(dir / "limit.csv", std::string(MAX_INPUT_SIZE, '\n'));
    EXPECT_EQ(run({"-q", dir / "limit.csv", dir / "out.bin"}), 0) << inputError;

    // The context's input is left unset. This counts as a usage error, so the text is looked for
    // in the sink and not in inputError.
    support::ToolContext noInput(sink);
    sink.clear();
    EXPECT_EQ(run({"-", dir / "out.bin"}, noInput), 2);
    EXPECT_NE(sink.err().find("parttable: error: argument input: can't open '-': there is no standard input"),
              std::string::npos)
        << sink.err();
    // The out.bin here comes from the run at the limit; the refused runs added no files.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"limit.csv", "out.bin"}));
}

TEST_F(CommandTest, WarningsGoToTheRunsSink) {
    // The name is that of an app subtype while the row says data and nvs, that is type 0x1 and
    // subtype 0x2. This only draws a warning: the run still ends with 0, and -q silences the
    // status lines but not the warning.
    writeFile(dir / "warn.csv", "ota_0, data, nvs, 0x9000, 0x1000\n");
    ASSERT_EQ(run({"-q", dir / "warn.csv", dir / "warn.bin"}), 0);
    EXPECT_EQ(sink.err(),
              "WARNING: Partition has name 'ota_0' which is a partition subtype, but this partition has non-matching "
              "type 0x1 and subtype 0x2. Mistake in partition table?\n");
}

}  // namespace
}  // namespace parttable::test
