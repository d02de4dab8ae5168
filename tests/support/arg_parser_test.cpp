// The shared command-line parser: matching, conversion, defaults, sub-commands
// and the way help and usage errors reach the caller.
#include "support/arg_parser.h"

#include <gtest/gtest.h>


namespace {

using support::CapturingSink;
using support::ExitRequest;
using namespace support::cli;

// Builds an environment from literal name and value pairs, one set() call per pair in list order,
// so a test decides exactly which variables a parser is handed and leaves the process's own
// untouched.
support::Environment variables(std::initializer_list<std::pair<const std::string, std::string>> list) {
    support::Environment environment;
    for (const auto& [name, value] : list) environment.set(name, value);
    return environment;
}

// A small tool shaped like the flasher: global options, then sub-commands.
struct FlasherLikeParser {
    // Declared ahead of parser because members are initialised in declaration order and parser's
    // initialiser takes the sink; swapping the two would hand over an object not yet constructed.
    CapturingSink sink;
    ArgumentParser parser{"tool", sink, {.description = "A tool"}};

    FlasherLikeParser() {
        // The normaliser's result is what the choices are tested against, so "ESP32-S2" passes as
        // "esp32s2" although the list holds only the plain spelling.
        parser.add({"--chip", "-c"})
            .choices({"auto", "esp32", "esp32s2"})
            .normalize([](std::string text) {
                std::string out;
                for (char c : text) {
                    // Hyphens are dropped and the rest is lower-cased. The cast to unsigned char
                    // is needed because std::tolower has undefined behaviour for negative char
                    // values other than EOF.
                    if (c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                return out;
            })
            .defaultValue(std::string("auto"))
            .env("TOOLTEST_CHIP")
            .help("Target chip type");
        parser.add({"--port", "-p"}).help("Serial port device");
        // The default is spelled int64_t so that it has the type the tests read back with
        // get<int64_t>, the same as a converted value. TOOLTEST_BAUD supplies text, which goes
        // through the converter.
        parser.add({"--baud", "-b"}).type(asAutoInt()).defaultValue(int64_t{115200}).env("TOOLTEST_BAUD");
        parser.add({"--no-stub"}).storeTrue();
        // The value may be left out: a bare --override-vddsdio is accepted and the field then
        // counts as not set.
        parser.add({"--override-vddsdio"}).nargs(Nargs::Optional).choices({"1.8V", "1.9V", "OFF"});
        // The chosen sub-command's name is stored under "operation", which is also the argument
        // name that errors about an unknown sub-command report.
        parser.addSubcommands("operation", "Run tool {command} -h for additional help");

        // Held by reference so that the add() calls below reach the sub-command belonging to
        // parser and not a local copy.
        auto& write = parser.addSubcommand("write_flash", "Write a binary blob to flash");
        write.add({"addr_filename"})
            .metavar("<address> <filename>")
            .nargs(Nargs::OneOrMore)
            .action([](Args& args, const std::string& dest, const std::vector<std::string>& values) {
                // The action gets all collected texts in one call, so the pairing can be checked
                // by count: {"0x1000"} has size 1 and is refused, four texts make two pairs. The
                // thrown ArgumentError comes out as a usage error with the metavar in front.
                if (values.size() % 2 != 0) {
                    throw ArgumentError("Must be pairs of an address and the binary filename to write there");
                }
                // With a custom action, storing is the action's job; without this call the field
                // would not receive the texts.
                args.set(dest, values);
            });
        write.add({"--flash_freq", "-ff"}).choices({"keep", "40m", "80m"}).defaultValue(std::string("keep"));
        write.add({"--flash_mode", "-fm"}).choices({"keep", "qio", "dio"}).defaultValue(std::string("keep"));
        // The short name -p is taken by --port in the global options. The two do not clash, since
        // the position relative to the sub-command's name decides which one is meant.
        write.add({"--no-progress", "-p"}).storeTrue();
        // Takes no value and stores the constant, so it is used like a flag although it is built
        // from nargs and constValue.
        write.add({"--compress", "-z"}).nargs(Nargs::Zero).constValue(true);
        write.add({"--no-compress", "-u"}).storeTrue();
        // Names the stored fields, not the written options: "--no-compress" is known here as
        // "no_compress".
        write.mutuallyExclusive({"compress", "no_compress"});

        auto& mem = parser.addSubcommand("read_mem", "Read arbitrary memory location");
        mem.add({"address"}).type(asAutoInt());
        auto& make = parser.addSubcommand("make_image", "Create an application image from binary files");
        make.add({"output"});
        // Each occurrence adds one converted number to a list, and an absent option reads as an
        // empty list.
        make.add({"--segaddr", "-a"}).type(asAutoInt()).append();
    }

    Args parse(std::vector<std::string> argv) { return parser.parse(argv); }

    // Parses argv expecting an exit request; returns its status.
    int exitStatus(std::vector<std::string> argv) {
        // Only ExitRequest is caught. Another exception type leaves this helper and fails the test
        // by itself, so it cannot be mistaken for a regular exit.
        try {
            parser.parse(argv);
        } catch (const ExitRequest& request) {
            return request.status();
        }
        // ADD_FAILURE records the failure and goes on, which a function returning int needs: the
        // fatal gtest macros return void. The -1 then differs from the 0 or 2 that callers compare
        // with.
        ADD_FAILURE() << "no exit request";
        return -1;
    }
};

TEST(ArgumentParser, GlobalOptionsInEveryWrittenForm) {
    struct Case {
        std::vector<std::string> argv;
        std::string chip;
        int64_t baud;
    };
    // 0x70800 is 460800, which shows that --baud takes hexadecimal. "--ch" and "--ba" each fit a
    // single global option, so they need not be written out.
    const Case cases[] = {
        {{"--chip", "esp32", "--baud", "921600"}, "esp32", 921600},
        {{"--chip=esp32", "--baud=0x70800"}, "esp32", 460800},
        {{"--ch", "ESP32-S2", "--ba", "9600"}, "esp32s2", 9600},  // unambiguous prefixes, normalised choice
        {{"-c", "esp32", "-b", "1_000"}, "esp32", 1000},
        {{"-cesp32", "-b115200"}, "esp32", 115200},  // short options with the value attached
        {{}, "auto", 115200},
    };
    for (const auto& c : cases) {
        // A new parser for each case keeps values and captured output of one case out of the next.
        FlasherLikeParser tool;
        Args args = tool.parse(c.argv);
        EXPECT_EQ(args.get<std::string>("chip"), c.chip);
        EXPECT_EQ(args.get<int64_t>("baud"), c.baud);
        EXPECT_FALSE(args.get<bool>("no_stub"));
        EXPECT_FALSE(args.isSet("port"));
        EXPECT_FALSE(args.isSet("operation"));
    }
}

TEST(ArgumentParser, UsageErrorsNameTheArgumentAndExitWithTwo) {
    struct Case {
        std::vector<std::string> argv;
        std::string errorLine;
    };
    // The program name in front of "error:" tells which parser refused: "tool" for global options
    // and unknown sub-commands, "tool write_flash" or "tool read_mem" once a sub-command has taken
    // over. In the -z -u case the option given second is the one blamed.
    const Case cases[] = {
        {{"--chip", "esp99"}, "tool: error: argument --chip/-c: invalid choice: 'esp99' (choose from 'auto', 'esp32', 'esp32s2')"},
        {{"--baud", "fast"}, "tool: error: argument --baud/-b: invalid arg_auto_int value: 'fast'"},
        {{"--baud", "010"}, "tool: error: argument --baud/-b: invalid arg_auto_int value: '010'"},
        {{"--baud"}, "tool: error: argument --baud/-b: expected one argument"},
        {{"--no-stub=yes"}, "tool: error: argument --no-stub: ignored explicit argument 'yes'"},
        {{"--bogus"}, "tool: error: unrecognized arguments: --bogus"},
        {{"flash_it"}, "tool: error: argument operation: invalid choice: 'flash_it' (choose from 'write_flash', 'read_mem', 'make_image')"},
        {{"write_flash", "0x1000"}, "tool write_flash: error: argument <address> <filename>: Must be pairs of an address and the binary filename to write there"},
        {{"write_flash"}, "tool write_flash: error: the following arguments are required: <address> <filename>"},
        {{"write_flash", "-z", "-u", "0", "a"}, "tool write_flash: error: argument --no-compress/-u: not allowed with argument --compress/-z"},
        {{"read_mem", "1", "2"}, "tool read_mem: error: unrecognized arguments: 2"},
    };
    for (const auto& c : cases) {
        FlasherLikeParser tool;
        EXPECT_EQ(tool.exitStatus(c.argv), 2) << c.errorLine;
        const std::string err = tool.sink.err();
        // rfind with position 0 can match only at the very start, so this is a starts-with test:
        // the usage text has to come before the error.
        EXPECT_EQ(err.rfind("usage: tool", 0), 0u) << err;
        // The newlines on both sides make the expected text a complete line; extra words before or
        // after it would fail the test.
        EXPECT_NE(err.find("\n" + c.errorLine + "\n"), std::string::npos) << err;
        EXPECT_EQ(tool.sink.out(), "");
    }
}

TEST(ArgumentParser, AmbiguousPrefixListsEveryCandidate) {
    CapturingSink sink;
    ArgumentParser parser("p", sink);
    parser.add({"--flash_freq"});
    parser.add({"--flash_mode"});
    // "--flash" begins both option names, so neither is picked and the parse ends in a usage
    // error.
    EXPECT_THROW(parser.parse({"--flash", "x"}), ExitRequest);
    EXPECT_NE(sink.err().find("p: error: ambiguous option: --flash could match --flash_freq, --flash_mode"),
              std::string::npos);
}

TEST(ArgumentParser, HelpGoesToStandardOutputWithStatusZero) {
    FlasherLikeParser tool;
    EXPECT_EQ(tool.exitStatus({"--help"}), 0);
    const std::string help = tool.sink.out();
    EXPECT_EQ(help.rfind("usage: tool [-h] [--chip {auto,esp32,esp32s2}]", 0), 0u) << help;
    EXPECT_NE(help.find("\nA tool\n"), std::string::npos);
    EXPECT_NE(help.find("Run tool {command} -h for additional help"), std::string::npos);
    EXPECT_NE(help.find("    write_flash         Write a binary blob to flash\n"), std::string::npos) << help;
    EXPECT_NE(help.find("Target chip type"), std::string::npos);
    EXPECT_EQ(tool.sink.err(), "");

    // A second tool starts with an empty sink, so the starts-with check below looks at the
    // sub-command's help and not at the text captured above.
    FlasherLikeParser sub;
    EXPECT_EQ(sub.exitStatus({"write_flash", "-h"}), 0);
    EXPECT_EQ(sub.sink.out().rfind("usage: tool write_flash [-h]", 0), 0u) << sub.sink.out();
}

TEST(ArgumentParser, VersionPrintsOneLineWithStatusZeroBeforeAnyCheck) {
    CapturingSink sink;
    ArgumentParser parser("tool", sink);
    parser.addVersion("tool 3.1");
    parser.add({"--port"}).required();
    parser.addSubcommands("operation", "commands");
    parser.addSubcommand("read_mem", "Read memory").add({"address"});
    // Caught by hand because EXPECT_THROW would confirm the type but give no access to the status.
    try {
        parser.parse({"--version"});  // neither the required option nor a sub-command
        ADD_FAILURE() << "--version did not end the parse";
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.status(), 0);
    }
    EXPECT_EQ(sink.out(), "tool 3.1\n");
    EXPECT_EQ(sink.err(), "");
    EXPECT_NE(parser.formatHelp().find("--version"), std::string::npos);
}

TEST(ArgumentParser, SubcommandOwnsEverythingAfterItsName) {
    FlasherLikeParser tool;
    // -p is the port before the sub-command and --no-progress after it;
    // options and positionals of the sub-command mix freely.
    Args args = tool.parse({"-p", "/dev/ttyUSB1", "write_flash", "0x1000", "boot.bin", "-ff", "80m", "-p",
                            "0x8000", "part.bin", "--flash_m=dio", "-z"});
    // "--flash_m" is just long enough to differ from --flash_freq. The addresses and file names
    // are gathered from both sides of the options, giving four texts in their written order, which
    // satisfies the pair check.
    EXPECT_EQ(args.get<std::string>("operation"), "write_flash");
    EXPECT_EQ(args.get<std::string>("port"), "/dev/ttyUSB1");
    EXPECT_TRUE(args.get<bool>("no_progress"));
    EXPECT_EQ(args.get<std::string>("flash_freq"), "80m");
    EXPECT_EQ(args.get<std::string>("flash_mode"), "dio");
    EXPECT_TRUE(args.get<bool>("compress"));
    EXPECT_FALSE(args.get<bool>("no_compress"));
    EXPECT_EQ(args.get<std::vector<std::string>>("addr_filename"),
              (std::vector<std::string>{"0x1000", "boot.bin", "0x8000", "part.bin"}));
    // Only the chosen sub-command's fields exist.
    EXPECT_FALSE(args.has("address"));
    EXPECT_EQ(args.get<int64_t>("baud"), 115200);
}

TEST(ArgumentParser, OptionalValuesAppendAndNegativeNumbers) {
    FlasherLikeParser tool;
    Args a = tool.parse({"--override-vddsdio"});
    EXPECT_FALSE(a.isSet("override_vddsdio"));
    // The optional value takes "1.8V" and no more, which leaves "make_image" to be read as the
    // sub-command.
    Args b = tool.parse({"--override-vddsdio", "1.8V", "make_image", "out.bin", "-a", "0x40000000", "--segaddr=16"});
    EXPECT_EQ(b.get<std::string>("override_vddsdio"), "1.8V");
    EXPECT_EQ(b.getList<int64_t>("segaddr"), (std::vector<int64_t>{0x40000000, 16}));
    // "-16" starts like an option but is taken as the number for the address.
    Args c = tool.parse({"read_mem", "-16"});
    EXPECT_EQ(c.get<int64_t>("address"), -16);
    Args d = tool.parse({"make_image", "out.bin"});
    EXPECT_TRUE(d.getList<int64_t>("segaddr").empty());
}

TEST(ArgumentParser, EnvironmentReplacesDefaultConvertedButNotChoiceTested) {
    const support::Environment environment({{"TOOLTEST_BAUD", "0x70800"}, {"TOOLTEST_CHIP", "ESP8266"}});
    {
        FlasherLikeParser tool;
        tool.parser.setEnvironment(environment);
        Args args = tool.parse({});
        // The variable's text "0x70800" arrives as the integer 460800, so it was converted like a
        // value from the command line.
        EXPECT_EQ(args.get<int64_t>("baud"), 460800);
        EXPECT_EQ(args.get<std::string>("chip"), "esp8266");  // lower-cased, not refused
        // A value on the command line wins over the variable, which is still set in this parser.
        Args given = tool.parse({"--baud", "9600"});
        EXPECT_EQ(given.get<int64_t>("baud"), 9600);
    }
    {
        FlasherLikeParser tool;
        tool.parser.setEnvironment(variables({{"TOOLTEST_BAUD", "lots"}}));
        // An unusable variable is reported like a mistyped option, with status 2, even though the
        // command line is empty.
        EXPECT_EQ(tool.exitStatus({}), 2);
        EXPECT_NE(tool.sink.err().find("argument --baud/-b: invalid arg_auto_int value: 'lots'"), std::string::npos);
    }
}

TEST(ArgumentParser, EnvironmentIsOnlyWhatTheParserIsHanded) {
    // PATH is set in every test process; a parser sees it only when handed
    // the process's variables, and sub-commands see what their parent sees.
    ASSERT_TRUE(support::Environment::fromProcess().has("PATH"));
    // Both parsers get the same options, one on the top level and one in a sub-command, each tied
    // to PATH. "none" therefore means the variable was not seen.
    auto build = [](ArgumentParser& parser) {
        parser.add({"--search"}).env("PATH").defaultValue(std::string("none"));
        parser.addSubcommands("operation", "");
        parser.addSubcommand("run", "Run").add({"--where"}).env("PATH").defaultValue(std::string("none"));
    };
    CapturingSink sink;
    ArgumentParser bare("bare", sink);
    build(bare);
    Args isolated = bare.parse({"run"});
    EXPECT_EQ(isolated.get<std::string>("search"), "none");
    EXPECT_EQ(isolated.get<std::string>("where"), "none");

    ArgumentParser handed("handed", sink, {.environment = variables({{"PATH", "/opt/bin"}})});
    build(handed);
    Args given = handed.parse({"run"});
    EXPECT_EQ(given.get<std::string>("search"), "/opt/bin");
    EXPECT_EQ(given.get<std::string>("where"), "/opt/bin");

    bare.setEnvironment(variables({{"PATH", "/later"}}));  // also reaches the sub-command added before
    EXPECT_EQ(bare.parse({"run"}).get<std::string>("where"), "/later");
}

TEST(ArgumentParser, MissingPositionalsAreTheOnesNotGiven) {
    // Texts fill the positionals from the first one; the error names every
    // positional left without a value, in order.
    CapturingSink sink;
    ArgumentParser parser("mem", sink);
    parser.addSubcommands("operation", "");
    auto& dump = parser.addSubcommand("dump", "");
    dump.add({"address"}).type(asAutoInt());
    dump.add({"size"}).type(asAutoInt());
    dump.add({"filename"});
    auto& write = parser.addSubcommand("write", "");
    write.add({"address"}).type(asAutoInt());
    write.add({"value"}).type(asAutoInt());
    // int64_t keeps the default at 4294967295; in a signed 32-bit type the same bits would read as
    // -1.
    write.add({"mask"}).type(asAutoInt()).nargs(Nargs::Optional).defaultValue(int64_t{0xFFFFFFFF});
    auto& copy = parser.addSubcommand("copy", "");
    // A required option is reported in the same list as missing positionals, while "sources" may
    // be empty and so is not named.
    copy.add({"--mode", "-m"}).required();
    copy.add({"sources"}).nargs(Nargs::ZeroOrMore);
    copy.add({"target"});

    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"dump", "0x1000", "4"}, "mem dump: error: the following arguments are required: filename"},
        {{"dump", "0x1000"}, "mem dump: error: the following arguments are required: size, filename"},
        {{"dump"}, "mem dump: error: the following arguments are required: address, size, filename"},
        {{"write", "0x1000"}, "mem write: error: the following arguments are required: value"},
        {{"copy"}, "mem copy: error: the following arguments are required: --mode/-m, target"},
    };
    for (const auto& [argv, line] : cases) {
        // All cases share one sink, so it is emptied first; otherwise a line left by an earlier
        // case could satisfy the search.
        sink.clear();
        EXPECT_THROW(parser.parse(argv), ExitRequest) << line;
        EXPECT_NE(sink.err().find("\n" + line + "\n"), std::string::npos) << sink.err();
    }

    Args written = parser.parse({"write", "0x1000", "7"});
    EXPECT_EQ(written.get<int64_t>("value"), 7);
    EXPECT_EQ(written.get<int64_t>("mask"), 0xFFFFFFFF);
    // With a single text, "target" gets it because it must have a value and "sources" can do
    // without. With three texts, "sources" takes "a" and "b" and leaves the last.
    Args one = parser.parse({"copy", "-m", "x", "dest"});
    EXPECT_EQ(one.get<std::string>("target"), "dest");
    EXPECT_TRUE(one.getList<std::string>("sources").empty());
    Args three = parser.parse({"copy", "a", "b", "-m", "x", "dest"});
    EXPECT_EQ(three.getList<std::string>("sources"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(three.get<std::string>("target"), "dest");
}

TEST(ArgumentParser, PositionalsShareTextsAndOptionalOnesDefault) {
    CapturingSink sink;
    ArgumentParser parser("conv", sink);
    parser.add({"--quiet", "-q"}).storeTrue();
    parser.add({"--verify", "-v"}).storeTrue();
    parser.add({"input"});
    parser.add({"output"}).nargs(Nargs::Optional).defaultValue(std::string("-"));
    Args one = parser.parse({"in.csv"});
    EXPECT_EQ(one.get<std::string>("input"), "in.csv");
    EXPECT_EQ(one.get<std::string>("output"), "-");
    // "-qv" sets two flags at once, a lone "-" counts as a value, and the closing "--" is consumed
    // without becoming a positional.
    Args two = parser.parse({"-qv", "in.bin", "-", "--"});
    EXPECT_EQ(two.get<std::string>("output"), "-");
    EXPECT_TRUE(two.get<bool>("quiet"));
    EXPECT_TRUE(two.get<bool>("verify"));
    // After "--" a text with a leading dash is no longer read as an option.
    Args dashed = parser.parse({"--", "-weird.csv"});
    EXPECT_EQ(dashed.get<std::string>("input"), "-weird.csv");
    EXPECT_THROW(parser.parse({}), ExitRequest);
    EXPECT_NE(sink.err().find("conv: error: the following arguments are required: input"), std::string::npos);
}

TEST(ArgumentParser, ParseKnownHandsBackTheRestInOrder) {
    CapturingSink sink;
    // Without the built-in help option, "-h" is unknown to this parser and is handed back instead
    // of ending the parse.
    ArgumentParser parser("first", sink, {.addHelp = false});
    parser.add({"--port", "-p"}).defaultValue(std::string("/dev/ttyUSB0"));
    parser.add({"--debug", "-d"}).storeTrue();
    std::vector<std::string> rest;
    Args args = parser.parseKnown({"summary", "--port", "COM3", "--format", "json", "-h", "-d", "dump"}, rest);
    EXPECT_EQ(args.get<std::string>("port"), "COM3");
    EXPECT_TRUE(args.get<bool>("debug"));
    // "json" comes back as well: the parser does not know --format and so cannot treat the next
    // text as its value. "COM3" is missing because --port consumed it.
    EXPECT_EQ(rest, (std::vector<std::string>{"summary", "--format", "json", "-h", "dump"}));
}

TEST(ParseAutoInt, AcceptsTheIntegerSyntaxOnly) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // An empty optional marks refused text. A single underscore may stand between digits or right
    // after a prefix, but not doubled, leading or trailing. "00" is zero while "010" is refused,
    // and one above INT64_MAX is refused rather than wrapped.
    const Case cases[] = {
        {"0", 0},         {"00", 0},           {"42", 42},         {" 42 ", 42},      {"-7", -7},
        {"+7", 7},        {"0x1F", 31},        {"0XfF", 255},      {"0o17", 15},      {"0b101", 5},
        {"1_000", 1000},  {"0x_ff", 255},      {"010", {}},        {"1__0", {}},      {"_1", {}},
        {"1_", {}},       {"0x", {}},          {"0b102", {}},      {"12a", {}},       {"", {}},
        {"-", {}},        {"0x7fffffffffffffff", INT64_MAX},       {"0x8000000000000000", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseAutoInt(c.text), c.value) << c.text;
}

TEST(DecimalInt, AllowsLeadingZerosButNoPrefix) {
    Converter decimal = asDecimalInt();
    // any_cast needs the exact stored type and throws otherwise, so these lines check that the
    // converter yields int64_t as well as the value. "010" is ten here, where parseAutoInt refuses
    // it.
    EXPECT_EQ(std::any_cast<int64_t>(decimal.convert("010")), 10);
    EXPECT_EQ(std::any_cast<int64_t>(decimal.convert("-3")), -3);
    EXPECT_EQ(std::any_cast<int64_t>(decimal.convert("1_0")), 10);
    EXPECT_ANY_THROW(decimal.convert("0x10"));
    EXPECT_ANY_THROW(decimal.convert("seven"));
    EXPECT_ANY_THROW(decimal.convert(""));
}

}  // namespace
