// The romlink run sequence: parse, connect, describe the chip, prepare the
// link, run the operation, after-action, close.
#include "flasher/cli/romlink.h"

#include <algorithm>
#include <map>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include <fmt/format.h>

#include "flasher/addr_file.h"
#include "flasher/cli/command_line.h"
#include "flasher/cli/file_arguments.h"
#include "flasher/cli/file_commands.h"
#include "flasher/commands/chip_queries.h"
#include "loader/detect.h"
#include "serial/port.h"

namespace flasher {

using support::cli::Args;

namespace {

using ChipOperation = void (*)(loader::ESPLoader&, const Args&);
using FileOperation = void (*)(const Args&, support::OutputSink&);

struct Operation {
    ChipOperation chip = nullptr;  // talks to the chip
    FileOperation file = nullptr;  // works on files alone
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
        {"dump_mem", {dump_mem, nullptr}},
        {"read_mac", {read_mac, nullptr}},
        {"chip_id", {chip_id, nullptr}},
        {"flash_id", {flash_id, nullptr}},
        {"read_flash_status", {read_flash_status, nullptr}},
        {"write_flash_status", {write_flash_status, nullptr}},
        {"get_security_info", {get_security_info, nullptr}},
        {"run", {run, nullptr}},
    };
    return table;
}

void closeAddressedFiles(Args& args) {
    if (!args.isSet("addr_filename")) return;
    for (auto& pair : std::any_cast<std::vector<AddrFile>&>(args.slot("addr_filename"))) pair.file.reset();
}

// The C++ type of an error, readable: "serial::SerialError".
std::string errorKind(const std::exception& error) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(error).name());
}

void reportChip(loader::ESPLoader& esp, support::OutputSink& sink) {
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

}  // namespace

void main(const std::vector<std::string>& rawArgv, support::OutputSink& sink, loader::ESPLoader* givenEsp,
          const loader::LoaderOptions& services) {
    const std::vector<std::string> argv = expand_file_arguments(rawArgv, sink);
    auto parser = makeRomlinkParser(sink);
    Args args = parser->parse(argv);
    sink.outLine(fmt::format("romlink v{}", kRomlinkVersion));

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
    if (!args.get<bool>("no_stub")) {
        throw loader::FatalError(
            "The flasher stub is not available in this build of romlink yet; run with --no-stub to talk to the "
            "ROM bootloader.");
    }

    const auto baud = static_cast<uint32_t>(args.get<int64_t>("baud"));
    const std::string before = args.get<std::string>("before");
    const loader::ConnectMode connectMode = loader::parseConnectMode(before);
    const uint32_t initialBaud = before == "no_reset_no_sync" ? baud : std::min<uint32_t>(loader::ESP_ROM_BAUD, baud);

    std::unique_ptr<loader::ESPLoader> owned;
    loader::ESPLoader* esp = givenEsp;
    if (esp == nullptr) {
        std::optional<std::string> port;
        if (args.isSet("port")) port = args.get<std::string>("port");
        std::vector<std::string> ports;
        if (port) {
            ports.push_back(*port);
        } else {
            try {
                ports = loader::get_port_list();
            } catch (const serial::EnumerationUnsupported&) {
                throw loader::FatalError(
                    "This system cannot list its serial ports. Please specify the port with the --port argument.");
            }
            sink.outLine(fmt::format("Found {} serial ports", ports.size()));
        }
        owned = loader::get_default_connected_device(sink, ports, port,
                                                     static_cast<int>(args.get<int64_t>("connect_attempts")),
                                                     initialBaud, args.get<std::string>("chip"), args.get<bool>("trace"),
                                                     connectMode, services);
        if (!owned) {
            throw loader::FatalError(fmt::format(
                "Could not connect to an Espressif device on any of the {} available serial ports.", ports.size()));
        }
        esp = owned.get();
    }

    reportChip(*esp, sink);

    if (args.isSet("override_vddsdio")) esp->override_vddsdio(args.get<std::string>("override_vddsdio"));

    if (baud > initialBaud) {
        try {
            esp->change_baud(baud);
        } catch (const loader::NotImplementedInROMError&) {
            sink.outLine(fmt::format("WARNING: ROM doesn't support changing baud rate. Keeping initial baud rate {}",
                                     initialBaud));
        }
    }

    if (args.has("spi_connection") && args.isSet("spi_connection")) {
        if (esp->CHIP_NAME() != "ESP32") {
            throw loader::FatalError(fmt::format("Chip {} does not support --spi-connection option.", esp->CHIP_NAME()));
        }
        sink.outLine("Configuring SPI flash mode...");
        esp->flash_spi_attach(static_cast<uint32_t>(args.get<int64_t>("spi_connection")));
    } else if (args.get<bool>("no_stub")) {
        sink.outLine("Enabling default SPI flash mode...");
        esp->flash_spi_attach(0);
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

    if (givenEsp == nullptr) esp->port()->close();
}

int _main(int argc, char** argv) {
    support::OutputSink& sink = support::processSink();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        main(arguments, sink);
        return 0;
    } catch (const support::ExitRequest& request) {
        return request.status();
    } catch (const loader::FatalError& error) {
        sink.outLine(fmt::format("\nA fatal error occurred: {}", error.what()));
        return 2;
    } catch (const std::exception& error) {
        sink.errLine(fmt::format("{}: {}", errorKind(error), error.what()));
        return 1;
    }
}

}  // namespace flasher
