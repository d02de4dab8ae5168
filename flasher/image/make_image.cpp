// make_image: raw segment files to an ESP8266 version 1 image.
#include "flasher/image/make_image.h"

#include <fmt/format.h>

#include "flasher/image/errors.h"
#include "flasher/image/esp8266_firmware_image.h"
#include "flasher/image/file_io.h"

namespace flasher {

void make_image(const MakeImageArgs& args, support::OutputSink& sink) {
    ESP8266ROMFirmwareImage image(sink);
    if (args.segfile.empty()) throw FatalError("No segments specified");
    if (args.segfile.size() != args.segaddr.size()) {
        throw FatalError("Number of specified files does not match number of specified addresses");
    }
    for (size_t i = 0; i < args.segfile.size(); ++i) {
        Bytes data = readFile(args.segfile[i]);
        if (args.segaddr[i] + uint64_t{data.size()} > (uint64_t{1} << 32)) {
            throw FatalError(fmt::format("Segment file {} at 0x{:08x} reaches past the end of the 32-bit address space",
                                         args.segfile[i], args.segaddr[i]));
        }
        image.segments.emplace_back(args.segaddr[i], std::move(data));
    }
    image.entrypoint = args.entrypoint;
    image.save(args.output);
}

}  // namespace flasher
