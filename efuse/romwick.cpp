// romwick's entry points (see romwick.h).
#include "efuse/romwick.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "efuse/connect.h"
#include "efuse/emulate_controller.h"
#include "loader/connect_advice.h"
#include "loader/errors.h"
#include "loader/esp_loader.h"
#include "support/tool_version.h"

namespace efuse {

using loader::FatalError;
using support::cli::ArgumentParser;

namespace {

// Runs the tool in two parsing stages, because the commands on offer depend on the chip. The first
// stage takes the connection options and leaves the other words in remaining. Unless only help is
// wanted or a loader was handed in, those words are tried against the possible chips before a port
// is opened. get_esp then makes the connection, get_efuses reads the fields and picks the command
// table, and a second parser built from both reads the remaining words. The chosen command runs on
// that connection, which is closed afterwards.
bool supportedOption(const std::string& chip) {
    return defsForOption(chip) != nullptr;
}

// The options both stages know, in the order of their help listing.
void addConnectionOptions(ArgumentParser& p) {
    p.add({"--chip", "-c"})
        .choices(chipOptions())
        .defaultValue(std::string("auto"))
        .env("ROMLINK_CHIP")
        .help("Target chip type");
    p.add({"--baud", "-b"})
        .type(support::cli::asAutoInt())
        .defaultValue(int64_t{115200})
        .env("ROMLINK_BAUD")
        .help("Serial port baud rate used when flashing/reading");
    p.add({"--port", "-p"})
        .defaultValue(std::string(loader::DEFAULT_PORT))
        .env("ROMLINK_PORT")
        .help("Serial port device");
    p.add({"--before"})
        .choices({"default_reset", "no_reset", "esp32r1", "no_reset_no_sync"})
        .defaultValue(std::string("default_reset"))
        .help("What to do before connecting to the chip");
    p.add({"--debug", "-d"}).storeTrue().help("Show debugging information (loglevel=DEBUG)");
    p.add({"--virt"})
        .storeTrue()
        .help("For host tests, the tool will work in the virtual mode (without connecting to a chip).");
    p.add({"--path-efuse-file"}).help("For host tests, saves efuse memory to file.");
    p.add({"--do-not-confirm"})
        .storeTrue()
        .help("Do not pause for confirmation before permanently writing efuses. Use with caution.");
}

// The second stage's parser for one chip's field set.
std::unique_ptr<ArgumentParser> commandParser(support::OutputSink& sink, const support::Environment& env,
                                              const OperationTable& operations, const EfuseFieldSet& efuses) {
    auto parser = std::make_unique<ArgumentParser>(std::string(kRomwickStyle.program), sink,
                                                   ArgumentParser::Options{{}, true, env});
    addConnectionOptions(*parser);
    // The subcommand group has to exist before add_commands puts the commands in it.
    parser->addSubcommands("operation", "Run romwick {command} -h for additional help");
    operations.add_commands(*parser, efuses);
    return parser;
}

// Reads the whole command line before any port is opened: it must make
// sense for the chip named, or with "auto" for at least one chip romwick
// knows. Otherwise the first chip's parser reports the fault (the way the
// help describes the commands) and the run ends as a usage error.
void checkBeforeConnecting(const std::vector<std::string>& remaining, const std::string& chipOption,
                           const support::ToolContext& context) {
    std::vector<std::string> candidates;
    if (chipOption == "auto") {
        // "auto" is itself one of the options but names no single chip, so it is no candidate.
        for (const std::string& option : chipOptions()) {
            if (option != "auto") candidates.emplace_back(option);
        }
    } else {
        candidates.push_back(chipOption);
    }
    // Trial parses are expected to fail for some chips, so their messages go to a sink that drops
    // them. Environment and clock are carried over, so that defaults taken from the environment
    // are the same as in the real parse.
    support::NullSink silent;
    support::ToolContext quiet(silent);
    quiet.env = context.env;
    quiet.clock = context.clock;
    for (const std::string& chip : candidates) {
        // The last argument skips the connection, so the port and baud given here are mere
        // fillers.
        auto connection = get_esp(quiet, "", 115200, "default_reset", chip, true);
        auto [efuses, operations] = get_efuses(*connection, true);
        try {
            commandParser(silent, context.env, operations, *efuses)->parse(remaining);
            // One chip that accepts the words is enough. With "auto", burn_key passes if an ESP32
            // is among the candidates, and main's second parse still refuses it when the chip
            // found has no such command. With a chip named, it is refused here.
            return;
        } catch (const support::ExitRequest&) {
        }
    }
    // Reached when no candidate accepted the words. The same parse is repeated with the real sink,
    // so the user now sees the message, and its ExitRequest is left to travel up.
    auto connection = get_esp(quiet, "", 115200, "default_reset", candidates.front(), true);
    auto [efuses, operations] = get_efuses(*connection, true);
    commandParser(context.sink, context.env, operations, *efuses)->parse(remaining);
}

// Guards the narrowing cast: 4294967295 still passes, while 4294967296 would wrap to 0.
uint32_t baudOf(int64_t baud) {
    if (baud <= 0 || baud > std::numeric_limits<uint32_t>::max()) {
        throw FatalError(fmt::format("The baud rate {} is out of range", baud));
    }
    return uint32_t(baud);
}

}  // namespace

std::unique_ptr<Connection> get_esp(const support::ToolContext& context, const std::string& port, uint32_t baud,
                                    const std::string& connect_mode, const std::string& chip, bool skip_connect,
                                    bool virt, bool debug, const std::optional<std::string>& virt_efuse_file,
                                    const loader::LinkServices& services) {
    // Has to come first, as the virtual branch dereferences the result of defsForOption unchecked.
    if (!supportedOption(chip)) throw FatalError(fmt::format("get_esp: Unsupported chip ({})", chip));
    // Virtual mode wins over skip_connect; port, baud and connect mode play no part in it.
    if (virt) {
        return std::make_unique<EmulateEfuseController>(*defsForOption(chip), virt_efuse_file, debug, context.sink);
    }
    LinkRequest request;
    request.port = port;
    request.baud = baud;
    // "esp32r1" is replaced here and never reaches parseConnectMode.
    request.connectMode =
        connect_mode == "esp32r1" ? loader::ConnectMode::default_reset : loader::parseConnectMode(connect_mode);
    request.chip = chip;
    request.skipConnect = skip_connect;
    return std::make_unique<LoaderConnection>(openLink(loader::LinkContext(context, services), request));
}

std::pair<std::shared_ptr<const EfuseFieldSet>, const OperationTable&> get_efuses(Connection& esp, bool skip_connect,
                                                                                  bool debug_mode,
                                                                                  bool do_not_confirm) {
    // The chip comes from the connection and not from the --chip option, so "auto" ends up with
    // the definitions of the chip found.
    const std::string name = esp.CHIP_NAME();
    const ChipDefs* chip = defsForChipName(name);
    if (chip == nullptr) throw FatalError(fmt::format("get_efuses: Unsupported chip ({})", name));
    auto efuses = readFieldSet(esp, *chip, FieldSetFlags{skip_connect, debug_mode, do_not_confirm});
    // The field set is shared with the caller, while the table is a reference to one of the static
    // tables in operationsFor.
    return {std::move(efuses), operationsFor(*chip)};
}

void main(const std::vector<std::string>& argv, const support::ToolContext& context, loader::ESPLoader* givenEsp) {
    support::OutputSink& sink = context.sink;
    const std::string version = support::kRomlinkVersion;

    // First stage: the connection options, wherever they stand.
    ArgumentParser first(
        std::string(kRomwickStyle.program), sink,
        ArgumentParser::Options{fmt::format("romwick v{} - [ESP32/S2/S3BETA2/S3BETA3/C3] efuse get/set tool", version),
                                false, context.env});
    first.add({"--version"}).storeTrue().help("show the program's name and version and exit");
    addConnectionOptions(first);
    std::vector<std::string> remaining;
    // Words this stage does not know land in remaining; the tests below and the second parser see
    // only those.
    const auto options = first.parseKnown(argv, remaining);
    if (options.get<bool>("version")) {
        // Before anything is read from a port.
        sink.outLine(fmt::format("romwick {}", version));
        return;
    }

    auto has = [&](const char* text) { return std::find(remaining.begin(), remaining.end(), text) != remaining.end(); };
    // The dump command turns on debug mode for reading the fields, but get_esp below is still
    // given only the --debug option.
    const bool debugMode = options.get<bool>("debug") || has("dump");
    // Passed as skip_connect to get_esp and get_efuses, so help can be shown without a chip
    // attached. An empty command line counts too, as it ends in the help text.
    const bool helpOnly = has("--help") || has("-h") || remaining.empty();
    const bool doNotConfirm = options.get<bool>("do_not_confirm");
    // A loader that was handed in is already there, so no port opening needs to be guarded.
    if (givenEsp == nullptr && !helpOnly) checkBeforeConnecting(remaining, options.get<std::string>("chip"), context);

    std::unique_ptr<Connection> connection;
    if (givenEsp != nullptr) {
        // Borrowed, so the close at the end leaves the caller's port open.
        connection = std::make_unique<LoaderConnection>(*givenEsp);
    } else {
        std::optional<std::string> efuseFile;
        // This option has no default, so it must be tested before it is read.
        if (options.isSet("path_efuse_file")) efuseFile = options.get<std::string>("path_efuse_file");
        try {
            connection = get_esp(context, options.get<std::string>("port"), baudOf(options.get<int64_t>("baud")),
                                 options.get<std::string>("before"), options.get<std::string>("chip"), helpOnly,
                                 options.get<bool>("virt"), options.get<bool>("debug"), efuseFile);
        } catch (...) {
            // Called inside the handler so that the exception in flight can be thrown again with
            // advice for the port. It must not return: connection is still null here and is
            // dereferenced next.
            loader::rethrowWithNextStep(options.get<std::string>("port"), *loader::defaultSerialFacility());
        }
    }
    auto [efuses, operations] = get_efuses(*connection, helpOnly, debugMode, doNotConfirm);

    // Second stage: the same options and the chip's commands.
    const auto secondParser = commandParser(sink, context.env, operations, *efuses);
    ArgumentParser& second = *secondParser;
    // Now checked against the chip actually found, which may refuse words that passed the earlier
    // check for another chip.
    const auto args = second.parse(remaining);

    // Printed after the parse, so a parse that throws leaves this line out.
    sink.outLine(fmt::format("romwick v{}", version));
    if (!args.isSet("operation")) {
        second.printHelp();
        // Without a command the help goes out, but the run still ends with status 1.
        throw support::ExitRequest(1);
    }
    // Not tested for null, because the parser's commands were registered from this same table.
    const Command* command = operations.find(args.get<std::string>("operation"));
    command->run(*connection, *efuses, args, context);
    connection->close();
}

int _main(int argc, char** argv) {
    return support::runToolProcess(
        kRomwickStyle,
        [](const std::vector<std::string>& arguments, const support::ToolContext& context) {
            // No loader is passed, so a run from the command line makes its own connection through
            // get_esp.
            main(arguments, context);
        },
        argc, argv);
}

}  // namespace efuse
