// The updater's settings: the folder beside the program that holds the
// firmware folders and the logo, where the sound and the local-folder test
// are looked for, the release store's settings (update server, extra CA
// bundle, user guide site; read from "tovik-updater.json", the environment
// and the command line) and the environment the called tools see.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/sound.h"
#include "app/store/settings.h"
#include "support/environment.h"

namespace app {

struct AppSettings {
    std::filesystem::path BASE_DIR;  // the program's folder: firmware folders and logo
    std::filesystem::path soundFile{kCompletedTone};
    std::filesystem::path localFolderProbe = "./localFirmware";
    store::Settings store;
    support::Environment env;  // what the called tools see
};

// The folder of the program as it was started: the parent of argv0, made
// absolute against the working directory. A bare name (found through PATH)
// has no folder of its own; then the folder of the running executable.
std::filesystem::path baseDirOf(std::string_view argv0);

}  // namespace app
