// The chip index in detection order, chip detection, and the port search.
#include "loader/detect.h"

#include <algorithm>
#include <stdexcept>

namespace loader {

namespace {

template <class Chip>
std::unique_ptr<ESPLoader> create(const LinkContext& link, PortSource port, LoaderOptions options) {
    return std::make_unique<Chip>(link, std::move(port), options);
}

template <class Chip>
ChipClass chipClass() {
    return ChipClass{&Chip::TRAITS, &create<Chip>};
}

// The loader class of a chip of the table.
ChipClass classOf(ChipFamily family) {
    switch (family) {
        case ChipFamily::esp8266: return chipClass<ESP8266ROM>();
        case ChipFamily::esp32: return chipClass<ESP32ROM>();
        case ChipFamily::esp32s2: return chipClass<ESP32S2ROM>();
        case ChipFamily::esp32s3beta2: return chipClass<ESP32S3BETA2ROM>();
        case ChipFamily::esp32s3beta3: return chipClass<ESP32S3BETA3ROM>();
        case ChipFamily::esp32c3: return chipClass<ESP32C3ROM>();
        case ChipFamily::esp32c6beta: return chipClass<ESP32C6BETAROM>();
        case ChipFamily::generic:
        case ChipFamily::esp32s3: break;
    }
    throw std::logic_error("no loader class for this chip table");
}

bool holdsMagic(const ChipTraits& traits, uint32_t magic) {
    const auto& values = traits.CHIP_DETECT_MAGIC_VALUE;
    return std::find(values.begin(), values.end(), magic) != values.end();
}

}  // namespace

const std::vector<ChipClass>& detectionOrder() {
    // Built once from romChips(), so both lists share one order. The vector lasts until the
    // program ends, which keeps the references handed out by _chip_to_rom_loader valid.
    static const std::vector<ChipClass> classes = [] {
        std::vector<ChipClass> order;
        for (const ChipTraits* chip : romChips()) order.push_back(classOf(chip->family));
        return order;
    }();
    return classes;
}

const ChipClass& _chip_to_rom_loader(std::string_view chip) {
    const ChipTraits& traits = romChipByOption(chip);
    for (const ChipClass& candidate : detectionOrder()) {
        // Tables are matched by address, not content, so romChipByOption and TRAITS() must hand
        // out the same object for a chip; an equal copy would end in the logic_error.
        if (&candidate.traits() == &traits) return candidate;
    }
    throw std::logic_error("chip table and loader classes disagree");
}

std::unique_ptr<ESPLoader> detect_chip(const LinkContext& link, PortSource port, const LoaderOptions& options,
                                       ConnectMode connect_mode, int connect_attempts) {
    support::OutputSink& sink = link.sink;
    ESPLoader detector(link, std::move(port), options);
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
            std::unique_ptr<ESPLoader> chip = candidate.create(detector.link(), detector.port(), options);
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

std::unique_ptr<ESPLoader> get_default_connected_device(const std::vector<std::string>& serial_list,
                                                        const LinkContext& link,
                                                        const ConnectionRequest& request) {
    support::OutputSink& sink = link.sink;
    const LoaderOptions options = request.loaderOptions();
    for (auto it = serial_list.rbegin(); it != serial_list.rend(); ++it) {
        const std::string& name = *it;
        link.cancel.check();
        sink.outLine("Serial port " + name);
        try {
            if (request.chip == "auto") {
                return detect_chip(link, name, options, request.before, request.connect_attempts);
            }
            std::unique_ptr<ESPLoader> loader = _chip_to_rom_loader(request.chip).create(link, name, options);
            loader->connect(request.before, request.connect_attempts);
            return loader;
        } catch (const FatalError& error) {
            if (request.port) throw;
            sink.outLine(fmt::format("{} failed to connect: {}", name, error.what()));
        } catch (const serial::SerialError& error) {
            if (request.port) throw;
            sink.outLine(fmt::format("{} failed to connect: {}", name, error.what()));
        }
    }
    return nullptr;
}

LoaderOptions ConnectionRequest::loaderOptions() const {
    return LoaderOptions{.baud = baud, .trace_enabled = trace};
}

std::unique_ptr<ESPLoader> connect_to_chip(const LinkContext& link, const ConnectionRequest& request) {
    std::vector<std::string> ports;
    if (request.port) {
        ports.push_back(*request.port);
    } else {
        ports = get_port_list(link.serial ? *link.serial : *defaultSerialFacility());
        link.sink.outLine(fmt::format("Found {} serial ports", ports.size()));
    }
    std::unique_ptr<ESPLoader> esp = get_default_connected_device(ports, link, request);
    if (!esp) {
        throw FatalError(fmt::format("Could not connect to an Espressif device on any of the {} available serial ports.",
                                     ports.size()));
    }
    return esp;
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
    // This is plain text order: COM10 sorts before COM9, so the backward search tries COM9 first.
    std::sort(names.begin(), names.end());
    return names;
}


}  // namespace loader
