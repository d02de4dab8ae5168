// The converter command: command line, input detection, validation, output.
#include "parttool/command.h"

#include <fmt/format.h>

#include <filesystem>

#include "parttool/definition.h"
#include "parttool/errors.h"
#include "parttool/input.h"
#include "parttool/run.h"
#include "parttool/table.h"
#include "support/arg_parser.h"
#include "support/atomic_file.h"

namespace parttable {

namespace {

namespace cli = support::cli;

// Compared as plain text with the output argument and the source path, and also the output's
// default, so omitting the output and writing "-" take the same route.
constexpr std::string_view kStandardStream = "-";

// The converter captures the stream pointer, not the stream, so the stream must outlive the parser
// that holds it.
cli::Converter inputFile(std::istream* standardInput) {
    return {"file", [standardInput](const std::string& path) -> std::any {
                return InputSource::open(path, standardInput);
            }};
}

// The table offset: an integer with automatic base, no suffixes or keywords.
cli::Converter tableOffset() {
    return {"int", [](const std::string& text) -> std::any {
                const auto value = cli::parseAutoInt(text);
                // Text that is no integer fails with a plain exception carrying only that text;
                // the range failure below brings its own message.
                if (!value) throw std::invalid_argument(text);
                // Both ends are inclusive: 0xFFFFFFFF passes and 0x100000000 is refused. The CSV
                // reader later adds 0x1000 to this value in 64 bits, so even the largest offset
                // cannot wrap there.
                if (*value < 0 || *value > 0xFFFFFFFF) {
                    throw cli::ArgumentError(fmt::format("offset {} is outside the 32-bit flash address range", text));
                }
                return *value;
            }};
}

// The casts matter: where char is signed, the byte 0xAA reads as -86 and would never equal 170.
// Input shorter than two bytes counts as CSV. No valid UTF-8 text begins with 0xAA, a continuation
// byte, so acceptable CSV is never taken for binary.
bool isBinaryTable(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == PartitionDefinition::MAGIC_BYTES[0] &&
           static_cast<unsigned char>(bytes[1]) == PartitionDefinition::MAGIC_BYTES[1];
}

}  // namespace

void main(const std::vector<std::string>& argv, const support::ToolContext& context) {
    support::OutputSink& sink = context.sink;
    const std::string prog = argv.empty() ? "parttable" : std::filesystem::path(argv.front()).filename().string();
    cli::ArgumentParser parser(prog, sink,
                               {.description = "ESP32 partition table utility", .environment = context.env});
    parser.addVersion(fmt::format("{} {}", prog, TOVIK_PARTTABLE_VERSION));
    parser.add({"--flash-size"})
        .help("Optional flash size limit, checks partition table fits in flash")
        .nargs(cli::Nargs::Optional)
        .choices({"1MB", "2MB", "4MB", "8MB", "16MB"});
    parser.add({"--disable-md5sum"}).help("Disable md5 checksum for the partition table").storeTrue();
    parser.add({"--no-verify"}).help("Don't verify partition table fields").storeTrue();
    parser.add({"--verify", "-v"})
        .help("Verify partition table fields (deprecated, this behaviour is enabled by default and this flag does "
              "nothing.")
        .storeTrue();
    parser.add({"--quiet", "-q"}).help("Don't print non-critical status messages to stderr").storeTrue();
    // Typed as int64_t to match the type read back below. With 0x8000 the CSV reader starts
    // placing at 0x9000, so a first app partition without an offset lands at 0x10000, the next 64
    // KiB boundary.
    parser.add({"--offset", "-o"}).help("Set offset partition table").type(tableOffset()).defaultValue(int64_t{0x8000});
    parser.add({"--secure"}).help("Require app partitions to be suitable for secure boot").storeTrue();
    parser.add({"input"}).help("Path to CSV or binary file to parse.").type(inputFile(context.input));
    parser.add({"output"})
        .help("Path to output converted binary or CSV file. Will use stdout if omitted.")
        .nargs(cli::Nargs::Optional)
        .defaultValue(std::string(kStandardStream));

    // An empty argv has no program name to skip, and stepping past its end would be undefined.
    const std::vector<std::string> arguments(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
    const cli::Args args = parser.parse(arguments);

    const Run run{.settings = {.quiet = args.get<bool>("quiet"),
                               .md5sum = !args.get<bool>("disable_md5sum"),
                               .secure = args.get<bool>("secure"),
                               .offset_part_table = args.get<int64_t>("offset")},
                  .sink = sink,
                  .environment = context.env};

    const auto& source = args.get<InputSource>("input");
    const auto& outputPath = args.get<std::string>("output");

    const std::string input = source.read();
    context.cancel.check();
    const bool binaryInput = isBinaryTable(input);
    // Only CSV input is stopped here, since binary input produces text. Testing before parsing
    // means this refusal comes ahead of any error in the table itself.
    if (!binaryInput && outputPath == kStandardStream && sink.isatty()) {
        // Binary bytes on a terminal show as garbage and can upset it.
        const std::string stem = std::filesystem::path(source.path()).stem().string();
        // "tables/my.csv" suggests "my.bin"; standard input suggests "partitions.bin", because the
        // stem of "-" would give "-.bin".
        const std::string name = (stem.empty() || source.path() == kStandardStream ? "partitions" : stem) + ".bin";
        throw InputError(fmt::format(
            "The binary partition table is not written to a terminal. Name an output file (parttable {} {}) or "
            "redirect standard output (parttable {} > {}).",
            source.path(), name, source.path(), name));
    }
    PartitionTable table;
    if (binaryInput) {
        run.status("Parsing binary partition input...");
        table = PartitionTable::from_binary(input, run);
    } else {
        run.status("Parsing CSV input...");
        table = PartitionTable::from_csv(input, run);
    }

    // Skipping this step does not lift the overlap checks that from_csv makes while placing
    // partitions.
    if (!args.get<bool>("no_verify")) {
        run.status("Verifying table...");
        table.verify(run);
    }

    // Runs even with --no-verify, as the limit is a separate request.
    if (args.isSet("flash_size")) {
        const std::string& flashSize = args.get<std::string>("flash_size");
        // Relies on every choice above being digits followed by a two-letter unit: "16MB" is cut
        // to "16".
        const int64_t megabytes = std::stoll(flashSize.substr(0, flashSize.size() - 2));
        const int64_t tableSize = table.flash_size();
        // A table ending exactly at the limit fits: for 4MB, 4194304 bytes pass and 4194305 fail.
        if (megabytes * 1024 * 1024 < tableSize) {
            throw InputError(fmt::format(
                "Partitions defined in '{}' occupy {:.1f}MB of flash ({} bytes) which does not fit in configured "
                "flash size {}MB. Change the configured flash size.",
                source.path(), static_cast<double>(tableSize) / 1024.0 / 1024.0, tableSize, megabytes));
        }
    }

    // The whole result is built in memory first, so a failed conversion, such as a name containing
    // a comma on the way to CSV, leaves the destination untouched.
    const std::string output = binaryInput ? table.to_csv() : table.to_binary(run);
    // Last chance to cancel before any output is written.
    context.cancel.check();
    if (outputPath == kStandardStream) {
        sink.write(support::Stream::Out, output);
        sink.flush();
    } else {
        try {
            support::writeFileAtomically(outputPath, output);
        } catch (const support::FileWriteError& error) {
            // The updater expects every failure of the conversion as an InputError.
            throw InputError(error.what());
        }
    }
}

}  // namespace parttable
