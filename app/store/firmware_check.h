// The check a firmware file passes before the release store keeps it.
//
// The store knows files only as bytes from a server; what makes a file fit
// to be flashed (an ESP32 image, a partition table, sizes that fit the
// partitions) belongs to the flasher and the partition tool, above the
// store. The updater's stages hand the store such a check, and the store
// runs it on every downloaded file before it is stored, on every stored
// file it would keep, and on the whole set before the manifest copy is
// written; a store without a check keeps any bytes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/store/run_state.h"

namespace app::store {

class FirmwareCheck {
public:
    virtual ~FirmwareCheck() = default;
    // What makes one file's bytes unusable on their own ("it is empty",
    // "it is not an ESP32 firmware image: ..."); nothing when they are usable.
    virtual std::optional<std::string> checkFile(const FirmwareFile& file, std::string_view bytes) const = 0;
    // What makes the files at their paths unusable together, naming the file
    // ("ZEM2FirmwareIDF.bin is larger than its partition app0 ..."); nothing
    // when the set may be flashed.
    virtual std::optional<std::string> checkSet(std::span<const FirmwareFile> set) const = 0;
};

}  // namespace app::store
