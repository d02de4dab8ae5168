// The romsim command line (see romsim_options.h).
#include "sim/cli/romsim_options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "sim/chip/efuse_file.h"
#include "sim/cli/robot_options.h"
#include "support/arg_parser.h"

namespace sim {

namespace cli = support::cli;

// Folds the text to upper case, takes a unit from its last two letters and multiplies. "4mb"
// becomes "4MB", digits "4", unit 1048576 and so 4194304 bytes; "512KB" gives 524288.
std::optional<uint32_t> parseFlashSize(const std::string& text) {
    std::string upper = text;
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char above 0x7F can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    uint64_t unit = 1;
    if (upper.ends_with("MB")) unit = 1024 * 1024;
    else if (upper.ends_with("KB")) unit = 1024;
    // Unit 1 doubles as the mark for "no suffix", so the two letters are cut off only when one
    // matched.
    const std::string digits = unit == 1 ? upper : upper.substr(0, upper.size() - 2);
    const auto number = cli::parseAutoInt(digits);
    // Zero and negative numbers are refused here, while the value is still signed; the cast below
    // would turn a negative one into a huge size.
    if (!number || *number <= 0) return std::nullopt;
    const uint64_t bytes = uint64_t(*number) * unit;
    // The result has to fit the 32-bit flash size: 4095MB is 4293918720 and passes, 4096MB is
    // 4294967296, one more than UINT32_MAX, and gives nullopt.
    if (bytes > UINT32_MAX) return std::nullopt;
    return uint32_t(bytes);
}

namespace {

// Keep the space at the end: the sentence from stubImagesLine is appended directly after it.
constexpr const char* kDescription =
    "Simulated chip in its ROM serial loader, served on a loopback RFC 2217 port (and optionally a raw socket "
    "port). Right after each reset into the loader it leaves the first SYNC unanswered, as real chips do "
    "(--unanswered-syncs). After a RAM download of one of the flasher stub images built into romsim and a jump "
    "to its entry, the chip runs the flasher stub; after any other download it stays silent. ";

// The help's last sentence: which chips romsim has a stub image for.
std::string stubImagesLine(std::span<const StubImage> images) {
    // Walks the chip table rather than the images, so names appear in table order and a chip is
    // named once even if several images were given for it.
    std::string chips;
    for (const auto& facts : allChipFacts()) {
        const bool known = std::any_of(images.begin(), images.end(),
                                       [&](const StubImage& image) { return image.chip == facts.kind; });
        if (!known) continue;
        // The separator goes in front of every name except the first, which leaves no comma at the
        // end.
        if (!chips.empty()) chips += ", ";
        chips += facts.optionName;
    }
    // Reached when no image matches a chip in the table, as with the empty span that
    // parseRomsimOptions takes by default.
    if (chips.empty()) return "This build holds no flasher stub image, so every jump into RAM stays silent.";
    return "Flasher stub images in this build: " + chips + ".";
}

constexpr const char* kEfuseFileHelp =
    "eFuse words file: one word per line, 'BLOCK WORD VALUE' (decimal or 0x hex; '#' starts a comment), blocks "
    "and words counted from 0 in the chip's layout (ESP32: blocks 0-3, block 0 words 0-6, blocks 1-3 words 0-7; "
    "ESP32-S2 family: blocks 0-10; ESP8266: block 0, the four OTP words). Its words replace what the other "
    "options made of them.";

constexpr const char* kEfuseWritebackHelp =
    "When romsim stops (Ctrl-C, SIGTERM or SIGHUP) and eFuses were burned, save every eFuse word to the "
    "--efuse-file (replaced at once, never half-written), so the next romsim with that file starts from them. "
    "The file may be missing at the start: the eFuses then come from the other options.";

// Builds the accepted values of --chip from the chip table, so a chip added there becomes
// selectable without a change here. parseRomsimOptions relies on this list when it looks up the
// chosen name.
std::vector<std::string> chipChoices() {
    std::vector<std::string> names;
    for (const auto& facts : allChipFacts()) names.emplace_back(facts.optionName);
    return names;
}

// Throws ArgumentError on malformed text, without naming the option; parseRomsimOptions catches it
// and adds "argument --mac".
std::array<uint8_t, 6> parseMac(const std::string& text) {
    std::array<uint8_t, 6> mac{};
    unsigned parts[6];
    char tail = 0;
    // The final %c detects trailing text. "aa:bb:cc:dd:ee:ff" converts exactly 6 fields, the same
    // text followed by ":00" converts 7 and five bytes convert only 5, so both of those are
    // refused. %2x also takes a single digit, so "1:2:3:4:5:6" is valid.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5], &tail) != 6)
        throw cli::ArgumentError("expected six hexadecimal bytes separated by ':', not '" + text + "'");
    for (int i = 0; i < 6; ++i) mac[size_t(i)] = uint8_t(parts[i]);
    return mac;
}

// An integer option in [low, high]; a usage error names the option otherwise.
uint32_t inRange(const cli::ArgumentParser& parser, const cli::Args& args, const std::string& dest,
                 const std::string& option, int64_t low, int64_t high) {
    // Compared as a signed 64-bit value before narrowing, so -1 is reported as out of range
    // instead of wrapping to 4294967295. Callers must pass bounds within 0 to UINT32_MAX for the
    // cast at the end to keep the value, and must check isSet first for an option that has no
    // default.
    const int64_t value = args.get<int64_t>(dest);
    if (value < low || value > high)
        parser.error("argument " + option + ": " + std::to_string(value) + " is out of range (" + std::to_string(low) +
                     " to " + std::to_string(high) + ")");
    return uint32_t(value);
}

}  // namespace

// Works in two passes: declare every option, then copy the parsed values into the Scenario and the
// port settings. The chip is settled first, because the revision limit, the eFuse file and the
// robot options depend on it. Usage errors leave through parser.error, and the code after each
// such call counts on it not returning.
RomsimOptions parseRomsimOptions(const std::vector<std::string>& argv, support::OutputSink& sink,
                                 std::span<const StubImage> stubImages) {
    cli::ArgumentParser parser("romsim", sink,
                               {.description = kDescription + stubImagesLine(stubImages), .addHelp = true});
    parser.add({"--chip", "-c"}).choices(chipChoices()).defaultValue(std::string("esp32")).help("Chip to simulate");
    parser.add({"--port", "-p"}).type(cli::asDecimalInt()).defaultValue(int64_t(0))
        .help("RFC 2217 TCP port on 127.0.0.1 (0: any free port)");
    // Has no default on purpose: leaving it out means no raw port, while an explicit 0 asks for an
    // ephemeral one.
    parser.add({"--raw-port"}).type(cli::asDecimalInt()).help("Also serve a raw socket port (0: any free port)");
    parser.add({"--flash-file"}).help("File that holds the flash contents (created when missing)");
    // The default is text, so it goes through parseFlashSize just like a size typed by the user.
    parser.add({"--flash-size"}).defaultValue(std::string("4MB")).help("Flash size: 4MB, 512KB or bytes");
    parser.add({"--flash-id"}).type(cli::asAutoInt()).help("JEDEC id as read by 0x9F (default: from the size)");
    parser.add({"--crystal"}).type(cli::asDecimalInt()).help("Crystal in MHz, 1-100 (default: the chip's usual)");
    parser.add({"--mac"}).help("MAC address, aa:bb:cc:dd:ee:ff");
    // Only the number format is checked at this point. The upper limit depends on the chip, which
    // is known after parsing.
    parser.add({"--chip-revision"}).type(cli::asDecimalInt())
        .help("Chip revision in the eFuses (ESP32: 0-3; ESP32-C3, ESP32-C6 beta: 0-7)");
    parser.add({"--board-rev2"}).storeTrue().help("Set the ESP32 eFuse bit block 0 word 5 bit 20");
    parser.add({"--pkg-version"}).type(cli::asDecimalInt())
        .help("Package version in the eFuses, 0-15 (ESP32: 0 D0WDQ6, 1 D0WD, 2 D2WD, 4 U4WDH, 5 PICO-D4/PICO-V3, "
              "6 PICO-V3-02)");
    parser.add({"--single-core"}).storeTrue().help("ESP32: the application CPU is disabled (block 0 word 3 bit 0)");
    parser.add({"--no-bt"}).storeTrue().help("ESP32: Bluetooth is disabled (block 0 word 3 bit 1)");
    parser.add({"--rated-freq"}).choices({"160", "240"})
        .help("ESP32: the rated CPU frequency is programmed, 160 or 240 MHz (block 0 word 3 bits 12-13)");
    parser.add({"--vref"}).type(cli::asDecimalInt())
        .help("ESP32: ADC reference voltage calibration, 0-31 (block 0 word 4 bits 8-12; 0: not calibrated)");
    parser.add({"--blk3-part-reserved"}).storeTrue().help("ESP32: eFuse block 3 is partially reserved");
    parser.add({"--coding-scheme"}).choices({"none", "3/4", "repeat", "invalid"})
        .help("ESP32: eFuse coding scheme (block 0 word 6 bits 0-1)");
    parser.add({"--efuse-file"}).metavar("FILE").help(kEfuseFileHelp);
    parser.add({"--efuse-file-writeback"}).storeTrue().help(kEfuseWritebackHelp);
    parser.add({"--unanswered-syncs"}).type(cli::asDecimalInt()).defaultValue(int64_t(1))
        .help("SYNC requests left unanswered after each reset into the loader, 0-20 (default 1)");
    parser.add({"--sync-value"}).type(cli::asAutoInt())
        .help("Value field of the SYNC answers (default 0x20120707; real chips differ)");
    parser.add({"--secure-download-mode"}).storeTrue().help("Refuse register access as in secure download mode");
    parser.add({"--usb-jtag-serial"}).storeTrue()
        .help("Lines decoded by a USB-JTAG-serial port, not an auto-reset circuit");
    parser.add({"--start-in-download"}).storeTrue().help("Start in the ROM loader, as if just reset into it");
    parser.add({"--banner"}).help("Text the firmware prints after booting");
    parser.add({"--pace"}).storeTrue().help("Pace bytes at the line rate and flash work at datasheet times");
    parser.add({"--stub-overlap"}).choices({"on", "off"}).defaultValue(std::string("on"))
        .help("Flasher stub: answer a write block once it is checked and program it while the next one arrives "
              "(on), or program each block before answering (off)");
    // Taken from a default Scenario so that the help text follows the delay if that default
    // changes.
    const std::string memEndDelay = std::to_string(Scenario{}.memEndDelayMs) + " ms";
    parser.add({"--mem-end-answer"}).choices({"normal", "late", "missing"}).defaultValue(std::string("normal"))
        .help("How the ROM answers the MEM_END that jumps into RAM: at once, " + memEndDelay +
              " late, or never (the code then starts " + memEndDelay + " later)");
    addRobotOptions(parser);  // the robot and the ports file (robot_options.h)

    const cli::Args args = parser.parse(argv);
    RomsimOptions options;
    // A reference into the result: what is written through it is returned with options.
    Scenario& s = options.scenario;
    // Dereferenced without a check because choices(chipChoices()) has limited the name to entries
    // of the chip table.
    const ChipFacts& facts = *findChipFacts(args.get<std::string>("chip"));
    s.chip = facts.kind;
    options.rfc2217Port = uint16_t(inRange(parser, args, "port", "--port", 0, 65535));
    if (args.isSet("raw_port")) options.rawPort = uint16_t(inRange(parser, args, "raw_port", "--raw-port", 0, 65535));
    if (args.isSet("flash_file")) s.flash.backingFile = args.get<std::string>("flash_file");
    const auto size = parseFlashSize(args.get<std::string>("flash_size"));
    if (!size) parser.error("argument --flash-size: invalid size '" + args.get<std::string>("flash_size") + "'");
    s.flash.size = *size;
    // The upper bound is 24 bits, the three bytes of a JEDEC id.
    if (args.isSet("flash_id")) s.flash.jedecId = inRange(parser, args, "flash_id", "--flash-id", 0, 0xFFFFFF);
    if (args.isSet("crystal")) s.xtalMHz = inRange(parser, args, "crystal", "--crystal", 1, 100);
    if (args.isSet("mac")) {
        try {
            s.efuse.mac = parseMac(args.get<std::string>("mac"));
        } catch (const cli::ArgumentError& e) {
            parser.error(std::string("argument --mac: ") + e.what());
        }
    }
    EfuseSettings& e = s.efuse;
    // The limit follows the eFuse layout, not the chip kind: 3 for the Esp32 layout, 7 for the
    // others. Without the option the Scenario's own value stays.
    if (args.isSet("chip_revision"))
        e.chipRevision = inRange(parser, args, "chip_revision", "--chip-revision", 0,
                                 facts.efuseLayout == EfuseLayout::Esp32 ? 3 : 7);
    if (args.get<bool>("board_rev2")) e.chipVerRev2 = true;
    if (args.isSet("pkg_version")) e.packageVersion = inRange(parser, args, "pkg_version", "--pkg-version", 0, 15);
    e.singleCore = args.get<bool>("single_core");
    e.bluetoothDisabled = args.get<bool>("no_bt");
    // Two flags hold three states: 160 sets both, 240 sets cpuFreqRated with cpuFreqLow false, and
    // without the option neither is touched.
    if (args.isSet("rated_freq")) {
        e.cpuFreqRated = true;
        e.cpuFreqLow = args.get<std::string>("rated_freq") == "160";
    }
    if (args.isSet("vref")) e.vrefCalibration = inRange(parser, args, "vref", "--vref", 0, 31);
    e.blk3PartiallyReserved = args.get<bool>("blk3_part_reserved");
    if (args.isSet("coding_scheme")) {
        const std::string scheme = args.get<std::string>("coding_scheme");
        // Maps the names to the two-bit field value: "none" 0, "3/4" 1, "repeat" 2. The last
        // branch can only be "invalid", 3, since choices lets nothing else through.
        e.codingScheme = scheme == "none" ? 0 : scheme == "3/4" ? 1 : scheme == "repeat" ? 2 : 3;
    }
    // Must come before the eFuse file is read, because that step looks at efuseWriteback to decide
    // whether a missing file is acceptable.
    if (args.get<bool>("efuse_file_writeback")) {
        if (!args.isSet("efuse_file"))
            parser.error("argument --efuse-file-writeback: needs --efuse-file FILE, the file to save the eFuses to");
        options.efuseWriteback = args.get<std::string>("efuse_file");
    }
    if (args.isSet("efuse_file")) {
        const std::string path = args.get<std::string>("efuse_file");
        std::error_code error;
        // The error_code overload keeps exists from throwing. If the check itself fails, the file
        // doesn't count as missing.
        const bool missing = !std::filesystem::exists(path, error) && !error;
        // Reading is skipped only for a missing file with write-back on. A missing file without
        // write-back, or a path that could not be checked, still goes to readEfuseFile, so the
        // problem is reported rather than ignored.
        if (!(missing && options.efuseWriteback)) s.efuseWords = readEfuseFile(path, facts);
    }
    s.unansweredSyncs = inRange(parser, args, "unanswered_syncs", "--unanswered-syncs", 0, 20);
    // UINT32_MAX fits as a bound because inRange compares in 64 bits.
    if (args.isSet("sync_value"))
        s.syncAnswerValue = inRange(parser, args, "sync_value", "--sync-value", 0, UINT32_MAX);
    s.secureDownloadMode = args.get<bool>("secure_download_mode");
    if (args.get<bool>("usb_jtag_serial")) s.resetCircuit = ResetCircuit::UsbJtagSerial;
    s.startInDownloadMode = args.get<bool>("start_in_download");
    // The line ending is added here, so --banner ready makes the firmware print "ready" followed
    // by CR and LF.
    if (args.isSet("banner")) s.firmwareBanner = args.get<std::string>("banner") + "\r\n";
    // One switch drives both kinds of pacing; the command line cannot turn on just one.
    s.pacing.link = s.pacing.flash = args.get<bool>("pace");
    s.stubImages.assign(stubImages.begin(), stubImages.end());
    s.stubOverlap = args.get<std::string>("stub_overlap") == "on";
    const std::string memEnd = args.get<std::string>("mem_end_answer");
    // "normal" is also the option's default, so the last branch covers an absent option too.
    s.memEndAnswer = memEnd == "late"      ? MemEndAnswer::Late
                     : memEnd == "missing" ? MemEndAnswer::Missing
                                           : MemEndAnswer::Normal;
    // ---- the robot and the ports file
    RobotOptions robot = readRobotOptions(parser, args, s.chip);
    // Stays empty without --robot. The ports file settings below go to options instead of the
    // Scenario, since they concern the served port and not the chip.
    s.robot = robot.robot;
    options.portsFile = std::move(robot.portsFile);
    options.portDescription = std::move(robot.portDescription);
    // ---- end of the robot
    return options;
}

}  // namespace sim
