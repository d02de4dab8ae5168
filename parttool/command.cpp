// The converter command: command line, input detection, validation, output.
#include "parttool/command.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>

#include "parttool/definition.h"
#include "parttool/errors.h"
#include "parttool/settings.h"
#include "parttool/table.h"
#include "support/arg_parser.h"
#include "support/atomic_file.h"

namespace parttable {

namespace {

namespace cli = support::cli;

constexpr std::string_view kStandardStream = "-";

// The input as read while the command line is parsed.
struct InputFile {
    std::string path;
    std::string bytes;
};

std::string readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw cli::ArgumentError(fmt::format("can't open '{}': {}", path, std::strerror(errno)));
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw cli::ArgumentError(fmt::format("can't open '{}': {}", path, std::strerror(error)));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

cli::Converter inputFile(std::istream& input) {
    return {"file", [&input](const std::string& path) -> std::any {
                if (path == kStandardStream) {
                    return InputFile{path, std::string(std::istreambuf_iterator<char>(input), {})};
                }
                return InputFile{path, readWholeFile(path)};
            }};
}

// The table offset: an integer with automatic base, no suffixes or keywords.
cli::Converter tableOffset() {
    return {"int", [](const std::string& text) -> std::any {
                const auto value = cli::parseAutoInt(text);
                if (!value) throw std::invalid_argument(text);
                if (*value < 0 || *value > 0xFFFFFFFF) {
                    throw cli::ArgumentError(fmt::format("offset {} is outside the 32-bit flash address range", text));
                }
                return *value;
            }};
}

bool isBinaryTable(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == PartitionDefinition::MAGIC_BYTES[0] &&
           static_cast<unsigned char>(bytes[1]) == PartitionDefinition::MAGIC_BYTES[1];
}

}  // namespace

void main(const std::vector<std::string>& argv, support::OutputSink& sink, std::istream& input) {
    const std::string prog = argv.empty() ? "parttable" : std::filesystem::path(argv.front()).filename().string();
    cli::ArgumentParser parser(prog, sink, {.description = "ESP32 partition table utility"});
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
    parser.add({"--offset", "-o"}).help("Set offset partition table").type(tableOffset()).defaultValue(int64_t{0x8000});
    parser.add({"--secure"}).help("Require app partitions to be suitable for secure boot").storeTrue();
    parser.add({"input"}).help("Path to CSV or binary file to parse.").type(inputFile(input));
    parser.add({"output"})
        .help("Path to output converted binary or CSV file. Will use stdout if omitted.")
        .nargs(cli::Nargs::Optional)
        .defaultValue(std::string(kStandardStream));

    const std::vector<std::string> arguments(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
    const cli::Args args = parser.parse(arguments);

    Settings run;
    run.quiet = args.get<bool>("quiet");
    run.md5sum = !args.get<bool>("disable_md5sum");
    run.secure = args.get<bool>("secure");
    run.offset_part_table = args.get<int64_t>("offset");
    run.sink = &sink;
    const ScopedSettings scope(run);

    const auto& source = args.get<InputFile>("input");
    const auto& outputPath = args.get<std::string>("output");

    const bool binaryInput = isBinaryTable(source.bytes);
    PartitionTable table;
    if (binaryInput) {
        status("Parsing binary partition input...");
        table = PartitionTable::from_binary(source.bytes);
    } else {
        status("Parsing CSV input...");
        table = PartitionTable::from_csv(source.bytes);
    }

    if (!args.get<bool>("no_verify")) {
        status("Verifying table...");
        table.verify();
    }

    if (args.isSet("flash_size")) {
        const std::string& flashSize = args.get<std::string>("flash_size");
        const int64_t megabytes = std::stoll(flashSize.substr(0, flashSize.size() - 2));
        const int64_t tableSize = table.flash_size();
        if (megabytes * 1024 * 1024 < tableSize) {
            throw InputError(fmt::format(
                "Partitions defined in '{}' occupy {:.1f}MB of flash ({} bytes) which does not fit in configured "
                "flash size {}MB. Change the configured flash size.",
                source.path, static_cast<double>(tableSize) / 1024.0 / 1024.0, tableSize, megabytes));
        }
    }

    const std::string output = binaryInput ? table.to_csv() : table.to_binary();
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
