// make_image: raw segment files to an ESP8266 version 1 image.
#include "flasher/make_image.h"

#include "flasher/errors.h"
#include "flasher/esp8266_firmware_image.h"
#include "flasher/file_io.h"

namespace flasher {

void make_image(const MakeImageArgs& args, support::OutputSink& sink) {
    ESP8266ROMFirmwareImage image(sink);
    if (args.segfile.empty()) throw FatalError("No segments specified");
    if (args.segfile.size() != args.segaddr.size()) {
        throw FatalError("Number of specified files does not match number of specified addresses");
    }
    for (size_t i = 0; i < args.segfile.size(); ++i) {
        image.segments.emplace_back(args.segaddr[i], read_file(args.segfile[i]));
    }
    image.entrypoint = args.entrypoint;
    image.save(args.output);
}

}  // namespace flasher
