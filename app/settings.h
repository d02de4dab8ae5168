// What an update run is handed when the program starts: the folders it keeps
// and reads firmware in, its logo and tone (all found by app/storage.h), the
// release store's settings (app/store/settings.h) and the environment the
// called tools see.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/storage.h"
#include "app/store/settings.h"
#include "support/environment.h"

namespace app {

struct AppSettings {
    // BASE_DIR: the folder that holds "downloadedFirmware" (beside a portable
    // program; the user's data folder for an installed one).
    std::filesystem::path BASE_DIR;
    std::filesystem::path logoFile;
    std::filesystem::path soundFile;
    // The local firmware folder: the source choice is offered when it exists,
    // and a local run reads its files from it.
    std::filesystem::path localFolderProbe = "./localFirmware";
    store::Settings store;
    support::Environment env;  // what the called tools see
};

// The folder of the program as it was started: the parent of argv0, made
// absolute against the working directory. A bare name (found through PATH)
// has no folder of its own; then the folder of the running executable.
std::filesystem::path baseDirOf(std::string_view argv0);

// The settings of a program in programDir started in workingDir: its places,
// the release store's settings from the settings files and env (not yet the
// command line), and env itself. Throws StorageError or store::SettingsError.
AppSettings startupSettings(const std::filesystem::path& programDir, const std::filesystem::path& workingDir,
                            const support::Environment& env);

}  // namespace app
