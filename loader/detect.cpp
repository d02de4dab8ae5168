// The chip index in detection order, chip detection, and the port search.
#include "loader/detect.h"

#include <algorithm>

namespace loader {

namespace {

template <class Chip>
std::unique_ptr<ESPLoader> create(support::OutputSink& sink, PortSource port, LoaderOptions options) {
    return std::make_unique<Chip>(sink, std::move(port), std::move(options));
}

template <class Chip>
ChipClass chipClass() {
    return ChipClass{&Chip::TRAITS, &create<Chip>};
}

bool holdsMagic(const ChipTraits& traits, uint32_t magic) {
    const auto& values = traits.CHIP_DETECT_MAGIC_VALUE;
    return std::find(values.begin(), values.end(), magic) != values.end();
}

}  // namespace

const std::vector<ChipClass>& detectionOrder() {
    static const std::vector<ChipClass> classes = {
        chipClass<ESP8266ROM>(),      chipClass<ESP32ROM>(),   chipClass<ESP32S2ROM>(),
        chipClass<ESP32S3BETA2ROM>(), chipClass<ESP32S3BETA3ROM>(), chipClass<ESP32C3ROM>(),
        chipClass<ESP32C6BETAROM>(),
    };
    return classes;
}

const std::vector<ChipClass>& wrongChipCandidates() {
    static const std::vector<ChipClass> classes = {
        chipClass<ESP8266ROM>(),      chipClass<ESP32ROM>(),        chipClass<ESP32S2ROM>(),
        chipClass<ESP32S3BETA2ROM>(), chipClass<ESP32S3BETA3ROM>(), chipClass<ESP32C3ROM>(),
    };
    return classes;
}

const ChipClass& _chip_to_rom_loader(std::string_view chip) {
    for (const ChipClass& candidate : detectionOrder()) {
        if (candidate.traits().chip_option_name == chip) return candidate;
    }
    throw FatalError(fmt::format("Unknown chip type '{}'", chip));
}

std::unique_ptr<ESPLoader> detect_chip(support::OutputSink& sink, PortSource port, uint32_t baud,
                                       ConnectMode connect_mode, bool trace_enabled, int connect_attempts,
                                       LoaderOptions services) {
    services.baud = baud;
    services.trace_enabled = trace_enabled;
    ESPLoader detector(sink, std::move(port), services);
    detector.connect(connect_mode, connect_attempts, true);

    bool lineOpen = true;
    try {
        sink.out("Detecting chip type...");
        sink.flush();
        uint32_t magic;
        try {
            magic = detector.read_reg(detector.traits().CHIP_DETECT_MAGIC_REG_ADDR);
        } catch (const UnsupportedCommandError&) {
            lineOpen = false;
            sink.out("\n");
            throw FatalError(
                "Unsupported Command Error received. Probably this means Secure Download Mode is enabled, "
                "autodetection will not work. Need to manually specify the chip.");
        }
        for (const ChipClass& candidate : detectionOrder()) {
            if (!holdsMagic(candidate.traits(), magic)) continue;
            std::unique_ptr<ESPLoader> chip = candidate.create(sink, detector.port(), services);
            chip->_post_connect();
            sink.out(" " + chip->CHIP_NAME());
            if (detector.sync_stub_detected) {
                chip = chip->make_stub_loader();
                chip->sync_stub_detected = true;
            }
            lineOpen = false;
            sink.out("\n");
            return chip;
        }
        lineOpen = false;
        sink.out("\n");
        throw FatalError(fmt::format("Unexpected CHIP magic value 0x{:08x}. Failed to autodetect chip type.", magic));
    } catch (...) {
        if (lineOpen) sink.out("\n");
        throw;
    }
}

std::unique_ptr<ESPLoader> get_default_connected_device(support::OutputSink& sink,
                                                        const std::vector<std::string>& serial_list,
                                                        const std::optional<std::string>& port, int connect_attempts,
                                                        uint32_t initial_baud, const std::string& chip, bool trace,
                                                        ConnectMode before, LoaderOptions services) {
    for (auto it = serial_list.rbegin(); it != serial_list.rend(); ++it) {
        const std::string& name = *it;
        sink.outLine("Serial port " + name);
        try {
            if (chip == "auto") {
                return detect_chip(sink, name, initial_baud, before, trace, connect_attempts, services);
            }
            LoaderOptions options = services;
            options.baud = initial_baud;
            options.trace_enabled = trace;
            std::unique_ptr<ESPLoader> loader = _chip_to_rom_loader(chip).create(sink, name, options);
            loader->connect(before, connect_attempts);
            return loader;
        } catch (const FatalError& error) {
            if (port) throw;
            sink.outLine(fmt::format("{} failed to connect: {}", name, error.what()));
        } catch (const serial::SerialError& error) {
            if (port) throw;
            sink.outLine(fmt::format("{} failed to connect: {}", name, error.what()));
        }
    }
    return nullptr;
}

std::vector<std::string> get_port_list(const SerialFacility& serial) {
    std::vector<serial::PortInfo> ports;
    try {
        ports = serial.listPorts();
    } catch (const serial::EnumerationUnsupported&) {
        throw FatalError(
            "Listing all serial ports is currently not available. Please try to specify the port when running "
            "romlink or update the serial library to the latest version.");
    }
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const auto& info : ports) names.push_back(info.device);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> get_port_list() { return get_port_list(*defaultSerialFacility()); }

}  // namespace loader
