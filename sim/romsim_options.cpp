// The romsim command line (see romsim_options.h).
#include "sim/romsim_options.h"

#include <algorithm>
#include <cctype>

#include "support/arg_parser.h"

namespace sim {

namespace cli = support::cli;

// Turns the romsim command line into a RomsimOptions, most of which is the Scenario the simulated
// chip is built from. parseRomsimOptions declares the options, parses the arguments and then
// copies the values over one by one, using the small helpers here to convert and range-check them.
// The chip is settled first, because the revision limit, the eFuse file and the robot options
// depend on it. Many options have no parser default, and when they are absent the Scenario keeps
// its own value. Bad values end in a parser error that names the option.
std::optional<uint32_t> parseFlashSize(const std::string& text) {
    std::string upper = text;
    // Suffixes match in either case, so 4mb works. The unsigned char parameter matters because
    // toupper is undefined for negative char values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    uint64_t unit = 1;
    if (upper.ends_with("MB")) unit = 1024 * 1024;
    else if (upper.ends_with("KB")) unit = 1024;
    // A unit of 1 means no suffix was found, so the whole text is the number. For 4MB the digits
    // are 4 and the result is 4194304.
    const std::string digits = unit == 1 ? upper : upper.substr(0, upper.size() - 2);
    const auto number = cli::parseAutoInt(digits);
    // Text that is not a number, zero and negative sizes are all refused.
    if (!number || *number <= 0) return std::nullopt;
    const uint64_t bytes = uint64_t(*number) * unit;
    // The size must fit 32 bits: 4095MB passes, while 4096MB is exactly 2^32 and is refused.
    if (bytes > UINT32_MAX) return std::nullopt;
    return uint32_t(bytes);
}

namespace {

// The accepted names come from the chip table itself, so a chip added there becomes selectable
// without a change here.
std::vector<std::string> chipChoices() {
    std::vector<std::string> names;
    for (const auto& facts : allChipFacts()) names.emplace_back(facts.optionName);
    return names;
}

std::array<uint8_t, 6> parseMac(const std::string& text) {
    std::array<uint8_t, 6> mac{};
    // %x stores an unsigned int, so the values are read into this array and narrowed to bytes
    // afterwards.
    unsigned parts[6];
    char tail = 0;
    // The final %c catches trailing text: a clean address converts six items, while
    // aa:bb:cc:dd:ee:ff0 converts seven and is refused. Fewer than six means a part is missing or
    // malformed. Each part may have one or two digits.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5], &tail) != 6)
        throw cli::ArgumentError("expected six hexadecimal bytes separated by ':', not '" + text + "'");
    for (int i = 0; i < 6; ++i) mac[size_t(i)] = uint8_t(parts[i]);
    return mac;
}

uint16_t tcpPort(int64_t value) {
    if (value < 0 || value > 65535) throw cli::ArgumentError("port must be 0-65535");
    return uint16_t(value);
}

}  // namespace

RomsimOptions parseRomsimOptions(const std::vector<std::string>& argv, support::OutputSink& sink) {
    cli::ArgumentParser parser("romsim", sink,
                               {.description = "Simulated chip in its ROM serial loader, served on a loopback "
                                               "RFC 2217 port (and optionally a raw socket port).",
                                .addHelp = true});
    parser.add({"--chip", "-c"}).choices(chipChoices()).defaultValue(std::string("esp32")).help("Chip to simulate");
    parser.add({"--port", "-p"}).type(cli::asDecimalInt()).defaultValue(int64_t(0))
        .help("RFC 2217 TCP port on 127.0.0.1 (0: any free port)");
    parser.add({"--raw-port"}).type(cli::asDecimalInt()).help("Also serve a raw socket port (0: any free port)");
    parser.add({"--flash-file"}).help("File that holds the flash contents (created when missing)");
    parser.add({"--flash-size"}).defaultValue(std::string("4MB")).help("Flash size: 4MB, 512KB or bytes");
    parser.add({"--flash-id"}).type(cli::asAutoInt()).help("JEDEC id as read by 0x9F (default: from the size)");
    parser.add({"--crystal"}).type(cli::asDecimalInt()).help("Crystal in MHz (default: the chip's usual)");
    parser.add({"--mac"}).help("MAC address, aa:bb:cc:dd:ee:ff");
    parser.add({"--chip-revision"}).type(cli::asDecimalInt()).help("Chip revision in the eFuses");
    parser.add({"--board-rev2"}).storeTrue().help("Set the ESP32 eFuse bit block 0 word 5 bit 20");
    parser.add({"--secure-download-mode"}).storeTrue().help("Refuse register access as in secure download mode");
    parser.add({"--usb-jtag-serial"}).storeTrue().help("Lines decoded by a USB-JTAG-serial port, not an auto-reset circuit");
    parser.add({"--start-in-download"}).storeTrue().help("Start in the ROM loader, as if just reset into it");
    parser.add({"--banner"}).help("Text the firmware prints after booting");
    parser.add({"--pace"}).storeTrue().help("Pace bytes at the line rate and flash work at datasheet times");

    const cli::Args args = parser.parse(argv);
    RomsimOptions options;
    Scenario& s = options.scenario;
    s.chip = findChipFacts(args.get<std::string>("chip"))->kind;
    options.rfc2217Port = tcpPort(args.get<int64_t>("port"));
    if (args.isSet("raw_port")) options.rawPort = tcpPort(args.get<int64_t>("raw_port"));
    if (args.isSet("flash_file")) s.flash.backingFile = args.get<std::string>("flash_file");
    const auto size = parseFlashSize(args.get<std::string>("flash_size"));
    if (!size) parser.error("argument --flash-size: invalid size '" + args.get<std::string>("flash_size") + "'");
    s.flash.size = *size;
    if (args.isSet("flash_id")) s.flash.jedecId = uint32_t(args.get<int64_t>("flash_id"));
    if (args.isSet("crystal")) s.xtalMHz = uint32_t(args.get<int64_t>("crystal"));
    if (args.isSet("mac")) {
        try {
            s.efuse.mac = parseMac(args.get<std::string>("mac"));
        } catch (const cli::ArgumentError& e) {
            parser.error(std::string("argument --mac: ") + e.what());
        }
    }
    if (args.isSet("chip_revision")) s.efuse.chipRevision = uint32_t(args.get<int64_t>("chip_revision"));
    if (args.get<bool>("board_rev2")) s.efuse.chipVerRev2 = true;
    s.secureDownloadMode = args.get<bool>("secure_download_mode");
    if (args.get<bool>("usb_jtag_serial")) s.resetCircuit = ResetCircuit::UsbJtagSerial;
    s.startInDownloadMode = args.get<bool>("start_in_download");
    if (args.isSet("banner")) s.firmwareBanner = args.get<std::string>("banner") + "\r\n";
    s.pacing.link = s.pacing.flash = args.get<bool>("pace");
    return options;
}

}  // namespace sim
