// The romlink command line, option by option and sub-command by sub-command,
// in the order of its help listing.
#include "flasher/cli/command_line.h"

#include <fmt/format.h>

#include "flasher/cli/arg_actions.h"
#include "flasher/cli/number_args.h"
#include "loader/chip_traits.h"
#include "loader/protocol.h"
#include "support/tool_version.h"

namespace flasher {

using support::cli::ArgumentParser;
using support::cli::asDecimalInt;
using support::cli::Nargs;

namespace {

// Declares the options and sub-commands of the tool on one parser; no port or file is opened while
// it is built. Global options go on the top parser first, then each sub-command gets a parser of
// its own, and small helpers add the groups that several commands share. Values are checked and
// converted by the attached types, choices and actions once a command line is parsed. The flash
// size actions keep a reference to the output sink, so the sink has to live as long as the
// returned parser.
constexpr const char* kSpiConnectionHelp =
    "ESP32-only argument. Override default SPI Flash connection. Value can be SPI, HSPI or a comma-separated list "
    "of 5 I/O numbers to use for SPI flash (CLK,Q,D,HD,CS).";

// No default is declared: an option that is not given stays apart from SPI, which is stored as 0.
void addSpiConnection(ArgumentParser& parser) {
    parser.add({"--spi-connection", "-sc"}).action(SpiConnectionAction()).help(kSpiConnectionHelp);
}

// The flash options shared by write_flash, verify_flash, elf2image and merge_bin.
void addFlashOptions(ArgumentParser& parser, support::OutputSink& sink, bool allowKeep, bool allowDetect) {
    std::vector<std::string> freqs = {"40m", "26m", "20m", "80m"};
    std::vector<std::string> modes = {"qio", "qout", "dio", "dout"};
    if (allowKeep) {
        freqs.push_back("keep");
        modes.push_back("keep");
    }
    parser.add({"--flash_freq", "-ff"})
        .choices(freqs)
        .defaultValue(std::string(allowKeep ? "keep" : "40m"))
        .env("ROMLINK_FF")
        .help("SPI Flash frequency");
    parser.add({"--flash_mode", "-fm"})
        .choices(modes)
        .defaultValue(std::string(allowKeep ? "keep" : "qio"))
        .env("ROMLINK_FM")
        .help("SPI Flash mode");
    std::string sizeHelp =
        "SPI Flash size in MegaBytes (1MB, 2MB, 4MB, 8MB, 16M) plus ESP8266-only (256KB, 512KB, 2MB-c1, 4MB-c1)";
    if (allowDetect) {
        sizeHelp += ", detect, or keep";
    } else if (allowKeep) {
        sizeHelp += ", or keep";
    }
    parser.add({"--flash_size", "--flash-size", "-fs"})
        .action(FlashSizeAction(sink, allowDetect))
        .defaultValue(std::string(allowKeep ? "keep" : "1MB"))
        .env("ROMLINK_FS")
        .help(sizeHelp);
    addSpiConnection(parser);
}

void addAddressFilePairs(ArgumentParser& parser, const std::string& metavar, const std::string& help) {
    // The argument is kept by reference so that the placeholder can still be set on it; an empty
    // metavar leaves the parser's own in place.
    auto& pairs = parser.add({"addr_filename"}).nargs(Nargs::OneOrMore).action(AddrFilenamePairAction()).help(help);
    if (!metavar.empty()) pairs.metavar(metavar);
}

}  // namespace

std::unique_ptr<ArgumentParser> makeRomlinkParser(support::OutputSink& sink, const support::Environment& environment) {
    auto parser = std::make_unique<ArgumentParser>(
        "romlink", sink,
        ArgumentParser::Options{fmt::format("romlink v{} - ESP8266 ROM Bootloader Utility", support::kRomlinkVersion)});
    ArgumentParser& p = *parser;
    p.setEnvironment(environment);
    p.addVersion(fmt::format("romlink {}", support::kRomlinkVersion));

    std::vector<std::string> chips = loader::chipOptionNames();
    chips.insert(chips.begin(), "auto");

    p.add({"--chip", "-c"})
        .choices(chips)
        .normalize([](std::string text) { return loader::normalizeChipOption(text); })
        .defaultValue(std::string("auto"))
        .env("ROMLINK_CHIP")
        .help("Target chip type");
    p.add({"--port", "-p"}).env("ROMLINK_PORT").help("Serial port device");
    p.add({"--baud", "-b"})
        .type(asBaud())
        .defaultValue(int64_t{loader::ESP_ROM_BAUD})
        .env("ROMLINK_BAUD")
        .help("Serial port baud rate used when flashing/reading");
    p.add({"--before"})
        .choices({"default_reset", "usb_reset", "no_reset", "no_reset_no_sync"})
        .defaultValue(std::string("default_reset"))
        .env("ROMLINK_BEFORE")
        .help("What to do before connecting to the chip");
    p.add({"--after", "-a"})
        .choices({"hard_reset", "soft_reset", "no_reset", "no_reset_stub"})
        .defaultValue(std::string("hard_reset"))
        .env("ROMLINK_AFTER")
        .help("What to do after romlink is finished");
    p.add({"--no-stub"})
        .storeTrue()
        .help("Disable launching the flasher stub, only talk to ROM bootloader. Some features will not be available.");
    p.add({"--trace", "-t"}).storeTrue().help("Enable trace-level output of romlink interactions.");
    p.add({"--override-vddsdio"})
        .nargs(Nargs::Optional)
        .choices(loader::esp32Traits().OVERRIDE_VDDSDIO_CHOICES)
        .help("Override ESP32 VDDSDIO internal voltage regulator (use with care)");
    p.add({"--connect-attempts"})
        .type(asDecimalCount())
        .defaultValue(int64_t{loader::DEFAULT_CONNECT_ATTEMPTS})
        .env("ROMLINK_CONNECT_ATTEMPTS")
        .help(fmt::format("Number of attempts to connect, negative or 0 for infinite. Default: {}.",
                          loader::DEFAULT_CONNECT_ATTEMPTS));

    p.addSubcommands("operation", "Run romlink {command} -h for additional help");

    auto& loadRam = p.addSubcommand("load_ram", "Download an image to RAM and execute");
    loadRam.add({"filename"}).help("Firmware image");

    auto& dumpMem = p.addSubcommand("dump_mem", "Dump arbitrary memory to disk");
    dumpMem.add({"address"}).type(asAddress()).help("Base address");
    dumpMem.add({"size"}).type(asMemorySize()).help("Size of region to dump");
    dumpMem.add({"filename"}).help("Name of binary dump");

    auto& readMem = p.addSubcommand("read_mem", "Read arbitrary memory location");
    readMem.add({"address"}).type(asAddress()).help("Address to read");

    auto& writeMem = p.addSubcommand("write_mem", "Read-modify-write to arbitrary memory location");
    writeMem.add({"address"}).type(asAddress()).help("Address to write");
    writeMem.add({"value"}).type(asWord()).help("Value");
    writeMem.add({"mask"})
        .type(asWord())
        .nargs(Nargs::Optional)
        .defaultValue(int64_t{0xFFFFFFFF})
        .help("Mask of bits to write");

    auto& writeFlash = p.addSubcommand("write_flash", "Write a binary blob to flash");
    addAddressFilePairs(writeFlash, "<address> <filename>", "Address followed by binary filename, separated by space");
    writeFlash.add({"--erase-all", "-e"})
        .storeTrue()
        .help("Erase all regions of flash (not just write areas) before programming");
    addFlashOptions(writeFlash, sink, true, true);
    writeFlash.add({"--no-progress", "-p"}).storeTrue().help("Suppress progress output");
    writeFlash.add({"--verify"})
        .storeTrue()
        .help("Verify just-written data on flash (mostly superfluous, data is read back during flashing)");
    writeFlash.add({"--encrypt"})
        .storeTrue()
        .help("Apply flash encryption when writing data (required correct efuse settings)");
    writeFlash.add({"--encrypt-files"})
        .nargs(Nargs::OneOrMore)
        .metavar("<address> <filename>")
        .action(AddrFilenamePairAction())
        .help("Files to be encrypted on the flash. Address followed by binary filename, separated by space.");
    writeFlash.add({"--ignore-flash-encryption-efuse-setting"})
        .storeTrue()
        .help("Ignore flash encryption efuse settings ");
    writeFlash.add({"--compress", "-z"})
        .nargs(Nargs::Zero)
        .constValue(true)
        .help("Compress data in transfer (default unless --no-stub is specified)");
    writeFlash.add({"--no-compress", "-u"})
        .storeTrue()
        .help("Disable data compression during transfer (default if --no-stub is specified)");
    writeFlash.mutuallyExclusive({"compress", "no_compress"});
    writeFlash.add({"--skip-unchanged"})
        .storeTrue()
        .help("Compare the MD5 of each region on flash first and write only the regions that differ");
    writeFlash.mutuallyExclusive({"erase_all", "skip_unchanged"});

    p.addSubcommand("run", "Run application code in flash");

    auto& imageInfo = p.addSubcommand("image_info", "Dump headers from an application image");
    imageInfo.add({"filename"}).help("Image file to parse");

    auto& makeImage = p.addSubcommand("make_image", "Create an application image from binary files");
    makeImage.add({"output"}).help("Output image file");
    makeImage.add({"--segfile", "-f"}).append().help("Segment input file");
    makeImage.add({"--segaddr", "-a"}).type(asAddress()).append().help("Segment base address");
    makeImage.add({"--entrypoint", "-e"}).type(asAddress()).defaultValue(int64_t{0}).help("Address of entry point");

    auto& elf2image = p.addSubcommand("elf2image", "Create an application image from ELF file");
    elf2image.add({"input"}).help("Input ELF file");
    elf2image.add({"--output", "-o"}).help("Output filename prefix (for version 1 image), or filename (for version 2 single image)");
    elf2image.add({"--version", "-e"})
        .choices({"1", "2"})
        .type(asDecimalInt())
        .defaultValue(int64_t{1})
        .help("Output image version");
    elf2image.add({"--min-rev", "-r"})
        .choices({"0", "1", "2", "3"})
        .type(asDecimalInt())
        .defaultValue(int64_t{0})
        .help("Minimum chip revision");
    elf2image.add({"--secure-pad"})
        .storeTrue()
        .help("Pad image so once signed it will end on a 64KB boundary. For Secure Boot v1 images only.");
    elf2image.add({"--secure-pad-v2"})
        .storeTrue()
        .help("Pad image to 64KB, so once signed its signature sector will start at the next 64K block. For Secure "
              "Boot v2 images only.");
    elf2image.add({"--elf-sha256-offset"})
        .type(asFlashOffset())
        .help("If set, insert SHA256 hash (32 bytes) of the input ELF file at specified offset in the binary.");
    elf2image.add({"--use_segments"})
        .storeTrue()
        .help("If set, ELF segments will be used instead of ELF sections to generate the image.");
    addFlashOptions(elf2image, sink, false, false);

    p.addSubcommand("read_mac", "Read MAC address from OTP ROM");
    p.addSubcommand("chip_id", "Read Chip ID from OTP ROM");

    auto& flashId = p.addSubcommand("flash_id", "Read SPI flash manufacturer and device ID");
    addSpiConnection(flashId);

    auto addStatusBytes = [](ArgumentParser& command) {
        command.add({"--bytes"})
            .choices({"1", "2", "3"})
            .type(asDecimalInt())
            .defaultValue(int64_t{2})
            .help("Number of status bytes to read (1-3)");
    };
    auto& readStatus = p.addSubcommand("read_flash_status", "Read SPI flash status register");
    addSpiConnection(readStatus);
    addStatusBytes(readStatus);

    auto& writeStatus = p.addSubcommand("write_flash_status", "Write SPI flash status register");
    addSpiConnection(writeStatus);
    writeStatus.add({"--non-volatile"})
        .storeTrue()
        .help("Write non-volatile bits (use with caution)");
    addStatusBytes(writeStatus);
    writeStatus.add({"value"}).type(asWord()).help("New value");

    auto& readFlash = p.addSubcommand("read_flash", "Read SPI flash content");
    addSpiConnection(readFlash);
    readFlash.add({"address"}).type(asFlashOffset()).help("Start address");
    readFlash.add({"size"}).type(asFlashOffset()).help("Size of region to dump");
    readFlash.add({"filename"}).help("Name of binary dump");
    readFlash.add({"--no-progress", "-p"}).storeTrue().help("Suppress progress output");

    auto& verifyFlash = p.addSubcommand("verify_flash", "Verify a binary blob against flash");
    addAddressFilePairs(verifyFlash, "", "Address and binary file to verify there, separated by space");
    verifyFlash.add({"--diff", "-d"})
        .choices({"no", "yes"})
        .defaultValue(std::string("no"))
        .help("Show differences");
    addFlashOptions(verifyFlash, sink, true, true);

    auto& eraseFlash = p.addSubcommand("erase_flash", "Perform Chip Erase on SPI flash");
    addSpiConnection(eraseFlash);

    auto& eraseRegion = p.addSubcommand("erase_region", "Erase a region of the flash");
    addSpiConnection(eraseRegion);
    eraseRegion.add({"address"}).type(asFlashOffset()).help("Start address (must be multiple of 4096)");
    eraseRegion.add({"size"}).type(asFlashOffset()).help("Size of region to erase (must be multiple of 4096)");

    auto& mergeBin = p.addSubcommand("merge_bin", "Merge multiple raw binary files into a single file for later flashing");
    mergeBin.add({"--output", "-o"}).required().help("Output filename");
    mergeBin.add({"--format", "-f"}).choices({"raw"}).defaultValue(std::string("raw")).help("Format of the output file");
    addFlashOptions(mergeBin, sink, true, false);
    mergeBin.add({"--target-offset", "-t"})
        .type(asFlashOffset())
        .defaultValue(int64_t{0})
        .help("Target offset where the output file will be flashed");
    mergeBin.add({"--fill-flash-size"})
        .action(FlashSizeAction(sink, false))
        .help("If set, the final binary file will be padded with FF bytes up to this flash size.");
    addAddressFilePairs(mergeBin, "<address> <filename>", "Address followed by binary filename, separated by space");

    p.addSubcommand("version", "Print romlink version");
    p.addSubcommand("get_security_info", "Get some security-related data");
    return parser;
}

}  // namespace flasher
