// Reaching a chip through the bootloader link (see connect.h).
#include "efuse/connect.h"

#include "efuse/memory_port.h"
#include "loader/chips.h"
#include "loader/connection_request.h"

namespace efuse {

std::unique_ptr<loader::ESPLoader> openLink(const LinkRequest& request, support::OutputSink& sink) {
    // Here the port name and connect mode of the request go unused, and with no chip to ask,
    // "auto" has to settle on a fixed class.
    if (request.skipConnect) {
        loader::LoaderOptions options;
        options.baud = request.baud;
        options.clock = request.clock;
        options.serial = request.serial;
        options.cancel = request.cancel;
        const loader::ChipClass& chipClass =
            loader::_chip_to_rom_loader(request.chip == "auto" ? "esp32" : request.chip);
        return chipClass.create(sink, std::shared_ptr<serial::Port>(std::make_shared<MemoryPort>()), options);
    }
    // On this path "auto" is handed on unchanged, since a chip can now be detected. A setting
    // added to LinkRequest has to be copied in both branches to take effect in both.
    loader::ConnectionRequest connection(sink);
    connection.port = request.port;
    connection.chip = request.chip;
    connection.baud = request.baud;
    connection.before = request.connectMode;
    connection.clock = request.clock;
    connection.serial = request.serial;
    connection.cancel = request.cancel;
    return loader::connect_to_chip(connection);
}

}  // namespace efuse
