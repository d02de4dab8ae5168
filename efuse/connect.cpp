// Reaching a chip through the bootloader link (see connect.h).
#include "efuse/connect.h"

#include "efuse/memory_port.h"
#include "loader/chips.h"
#include "loader/connection_request.h"

namespace efuse {

std::unique_ptr<loader::ESPLoader> openLink(const loader::LinkContext& link, const LinkRequest& request) {
    // With skipConnect the port name and connect mode go unused; only the chip and baud rate shape
    // the loader.
    if (request.skipConnect) {
        const loader::ChipClass& chipClass =
            loader::_chip_to_rom_loader(request.chip == "auto" ? "esp32" : request.chip);
        return chipClass.create(link, std::shared_ptr<serial::Port>(std::make_shared<MemoryPort>()),
                                loader::LoaderOptions{.baud = request.baud});
    }
    // The chip option is handed on unchanged, "auto" included, so the choice of class is left to
    // connect_to_chip here, unlike in the branch above.
    loader::ConnectionRequest connection;
    connection.port = request.port;
    connection.chip = request.chip;
    connection.baud = request.baud;
    connection.before = request.connectMode;
    return loader::connect_to_chip(link, connection);
}

}  // namespace efuse
