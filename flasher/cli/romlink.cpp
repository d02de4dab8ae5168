// The romlink run sequence: parse, connect, describe the chip, prepare the
// link, run the operation, after-action, close.
#include "flasher/cli/romlink.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "flasher/image/addr_file.h"
#include "flasher/cli/chip_commands.h"
#include "flasher/cli/command_line.h"
#include "flasher/cli/file_arguments.h"
#include "flasher/cli/file_commands.h"
#include "flasher/commands/chip_queries.h"
#include "flasher/commands/write_flash.h"
#include "loader/connect_advice.h"
#include "loader/connection_request.h"
#include "support/tool_version.h"

namespace flasher {

using support::cli::Args;

namespace {

using ChipOperation = void (*)(loader::ESPLoader&, const Args&);
using FileOperation = void (*)(const Args&, support::OutputSink&);

using ArgumentCheck = void (*)(const Args&);

// Carries one run from raw arguments to the final reset. main expands and parses the arguments,
// then looks the sub-command up in operations(). A file operation runs and returns at once, while
// a chip operation goes through its check, connection, stub, baud rate and flash setup before it
// is called. Along the way esp points at the loader in use, first the given or newly connected one
// and then possibly the stub, and args is updated so that later steps see earlier decisions.
struct Operation {
    // Each table row sets exactly one of chip and file. main tests file first and otherwise calls
    // chip without a null test, so a new row needs one of them.
    ChipOperation chip = nullptr;  // talks to the chip
    FileOperation file = nullptr;  // works on files alone
    ArgumentCheck check = nullptr; // run before connecting
};

// Every sub-command this build of romlink can carry out.
const std::map<std::string, Operation>& operations() {
    static const std::map<std::string, Operation> table = {
        {"version", {nullptr, version}},
        {"image_info", {nullptr, image_info}},
        {"make_image", {nullptr, make_image}},
        {"elf2image", {nullptr, elf2image}},
        {"merge_bin", {nullptr, merge_bin}},
        {"read_mem", {read_mem, nullptr}},
        {"write_mem", {write_mem, nullptr}},
        {"dump_mem", {dump_mem, nullptr, check_dump_mem}},
        {"read_mac", {read_mac, nullptr}},
        {"chip_id", {chip_id, nullptr}},
        {"flash_id", {flash_id, nullptr}},
        {"read_flash_status", {read_flash_status, nullptr}},
        {"write_flash_status", {write_flash_status, nullptr, check_write_flash_status}},
        {"get_security_info", {get_security_info, nullptr}},
        {"run", {run, nullptr}},
        {"load_ram", {load_ram, nullptr}},
        {"write_flash", {write_flash, nullptr, check_write_flash}},
        {"read_flash", {read_flash, nullptr, check_read_flash}},
        {"verify_flash", {verify_flash, nullptr, check_flash_options}},
        {"erase_flash", {erase_flash, nullptr}},
        {"erase_region", {erase_region, nullptr, check_erase_region}},
    };
    return table;
}

void closeAddressedFiles(Args& args) {
    if (!args.isSet("addr_filename")) return;
    // The cast is to a reference, so the handles inside args are released, not those of a copy.
    for (auto& pair : std::any_cast<std::vector<AddrFile>&>(args.slot("addr_filename"))) pair.file.reset();
}

void reportChip(loader::ESPLoader& esp, support::OutputSink& sink) {
    // In this mode only the name is printed; the description, features, crystal and MAC queries
    // are skipped.
    if (esp.secure_download_mode) {
        sink.outLine(fmt::format("Chip is {} in Secure Download Mode", esp.CHIP_NAME()));
        return;
    }
    sink.outLine(fmt::format("Chip is {}", esp.get_chip_description()));
    std::string features;
    for (const auto& feature : esp.get_chip_features()) features += (features.empty() ? "" : ", ") + feature;
    sink.outLine(fmt::format("Features: {}", features));
    sink.outLine(fmt::format("Crystal is {}MHz", esp.get_crystal_freq()));
    sink.outLine(macLine(esp.read_mac()));
}

// Closes the port of a run that opened it, however the run ends: a second
// run right afterwards can open it again.
class PortCloser {
public:
    PortCloser() = default;
    // Two copies would both close the same port.
    PortCloser(const PortCloser&) = delete;
    PortCloser& operator=(const PortCloser&) = delete;
    // Until this is called close() does nothing, which is how the port of a caller's loader stays
    // open.
    void own(std::shared_ptr<serial::Port> port) { port_ = std::move(port); }
    void close() {
        if (port_) port_->close();
        // Dropping the pointer makes a second close() harmless, so the destructor can follow an
        // explicit close.
        port_.reset();
    }
    // May run while another exception unwinds, when letting a second one out would terminate the
    // process.
    ~PortCloser() {
        try {
            close();
        } catch (...) {
            // The run's own outcome is what the caller hears about.
        }
    }

private:
    std::shared_ptr<serial::Port> port_;
};

void warnRomKeptItsRate(loader::ESPLoader& rom, const support::ToolError& refusal, support::OutputSink& sink) {
    sink.outLine(fmt::format("WARNING: The ROM loader kept its baud rate ({}); uploading the stub at {} baud first",
                             refusal.what(), rom.port()->baudrate()));
    rom.flush_input();
}

// Changes the ROM loader's rate before the stub upload; false (nothing
// changed, on either side) when this ROM cannot or will not.
bool changeRomBaudFirst(loader::ESPLoader& rom, uint32_t baud, support::OutputSink& sink) {
    try {
        rom.change_baud(baud, true);
        return true;
    } catch (const loader::NotImplementedInROMError&) {
        return false;  // the ESP8266 ROM: the stub changes the rate after its upload
    } catch (const loader::FatalError& refusal) {
        warnRomKeptItsRate(rom, refusal, sink);
    } catch (const loader::UnsupportedCommandError& refusal) {
        warnRomKeptItsRate(rom, refusal, sink);
    }
    return false;
}

}  // namespace

void main(const std::vector<std::string>& rawArgv, const support::ToolContext& context, loader::ESPLoader* givenEsp,
          const loader::LinkServices& services) {
    support::OutputSink& sink = context.sink;
    const std::vector<std::string> argv = expand_file_arguments(rawArgv, sink);
    auto parser = makeRomlinkParser(sink, context.env);
    Args args = parser->parse(argv);
    sink.outLine(fmt::format("romlink v{}", support::kRomlinkVersion));

    if (!args.isSet("operation")) {
        parser->printHelp();
        throw support::ExitRequest(1);
    }
    const std::string name = args.get<std::string>("operation");
    if (name == "write_flash" && args.get<bool>("encrypt") && args.isSet("encrypt_files")) {
        throw loader::FatalError("Options --encrypt and --encrypt-files must not be specified at the same time.");
    }
    auto found = operations().find(name);
    if (found == operations().end()) {
        throw loader::FatalError(fmt::format("The {} command is not available in this build of romlink yet.", name));
    }
    const Operation& operation = found->second;
    if (operation.file != nullptr) {
        try {
            operation.file(args, sink);
        } catch (...) {
            closeAddressedFiles(args);
            throw;
        }
        closeAddressedFiles(args);
        return;
    }
    if (operation.check != nullptr) operation.check(args);

    // The parser has checked the range of every number.
    const auto baud = static_cast<uint32_t>(args.get<int64_t>("baud"));
    const loader::ConnectMode connectMode = loader::parseConnectMode(args.get<std::string>("before"));
    const uint32_t initialBaud =
        connectMode == loader::ConnectMode::no_reset_no_sync ? baud : std::min<uint32_t>(loader::ESP_ROM_BAUD, baud);

    PortCloser portCloser;
    std::unique_ptr<loader::ESPLoader> owned;
    std::unique_ptr<loader::ESPLoader> stub;
    loader::ESPLoader* esp = givenEsp;
    if (esp == nullptr) {
        loader::ConnectionRequest request;
        if (args.isSet("port")) request.port = args.get<std::string>("port");
        request.chip = args.get<std::string>("chip");
        request.baud = initialBaud;
        request.before = connectMode;
        request.connect_attempts = static_cast<int>(args.get<int64_t>("connect_attempts"));
        request.trace = args.get<bool>("trace");
        try {
            owned = loader::connect_to_chip(loader::LinkContext(context, services), request);
        } catch (...) {
            loader::rethrowWithNextStep(request.port,
                                        services.serial ? *services.serial : *loader::defaultSerialFacility());
        }
        portCloser.own(owned->port());
        esp = owned.get();
    }

    reportChip(*esp, sink);

    bool atTargetRate = false;
    if (!args.get<bool>("no_stub")) {
        if (esp->secure_download_mode) {
            sink.outLine("WARNING: Stub loader is not supported in Secure Download Mode, setting --no-stub");
            args.set("no_stub", true);
        } else if (!esp->IS_STUB() || esp->sync_stub_detected) {
            // The stub goes up at the target rate where the ROM loader can
            // change it; the stub keeps the rate the ROM set.
            if (baud > initialBaud && !esp->IS_STUB() && !esp->sync_stub_detected)
                atTargetRate = changeRomBaudFirst(*esp, baud, sink);
            stub = esp->run_stub();
            esp = stub.get();
        }
    }

    if (args.isSet("override_vddsdio")) esp->override_vddsdio(args.get<std::string>("override_vddsdio"));

    if (baud > initialBaud && !atTargetRate) {
        try {
            esp->change_baud(baud);
        } catch (const loader::NotImplementedInROMError&) {
            sink.outLine(fmt::format("WARNING: ROM doesn't support changing baud rate. Keeping initial baud rate {}",
                                     initialBaud));
        }
    }

    if (args.has("spi_connection") && args.isSet("spi_connection")) {
        if (esp->family() != loader::ChipFamily::esp32) {
            throw loader::FatalError(fmt::format("Chip {} does not support --spi-connection option.", esp->CHIP_NAME()));
        }
        sink.outLine("Configuring SPI flash mode...");
        esp->flash_spi_attach(static_cast<uint32_t>(args.get<int64_t>("spi_connection")));
    } else if (args.get<bool>("no_stub")) {
        sink.outLine("Enabling default SPI flash mode...");
        esp->flash_spi_attach(0);
    }

    if (args.has("flash_size")) {
        sink.outLine("Configuring flash size...");
        const std::string asked = args.get<std::string>("flash_size");
        const std::string size = detect_flash_size(*esp, asked);
        if (size != asked) args.set("flash_size", size);
        if (size != "keep") esp->flash_set_parameters(static_cast<uint32_t>(flash_size_bytes(size)));
    }

    try {
        operation.chip(*esp, args);
    } catch (...) {
        closeAddressedFiles(args);
        throw;
    }
    closeAddressedFiles(args);

    const std::string after = args.get<std::string>("after");
    if (name == "load_ram") {
        sink.outLine("Exiting immediately.");
    } else if (after == "hard_reset") {
        esp->hard_reset();
    } else if (after == "soft_reset") {
        sink.outLine("Soft resetting...");
        esp->soft_reset(false);
    } else if (after == "no_reset_stub") {
        sink.outLine("Staying in flasher stub.");
    } else {
        sink.outLine("Staying in bootloader.");
        if (esp->IS_STUB()) esp->soft_reset(true);
    }

    portCloser.close();
}

// Passes no loader and no services, so a run started from the process entry always opens its own
// connection for chip operations.
int _main(int argc, char** argv) {
    return support::runToolProcess(
        kRomlinkStyle,
        [](const std::vector<std::string>& arguments, const support::ToolContext& context) { main(arguments, context); },
        argc, argv);
}

}  // namespace flasher
