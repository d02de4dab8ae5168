// Finding the updater's places: portable or installed, and the user's folders.
#include "app/storage.h"

#include <unistd.h>

#include <optional>
#include <system_error>

#include "app/store/firmware_set.h"
#include "app/store/settings.h"

#ifndef TOVIK_INSTALLED_DATA_DIR
#define TOVIK_INSTALLED_DATA_DIR "../share/tovik-updater"
#endif

namespace app {

namespace {

constexpr std::string_view kSystemSettingsFile = "/etc/tovik-updater.json";

bool present(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// A variable that names an absolute folder, as the XDG base directories ask.
std::optional<std::filesystem::path> absoluteFolder(const support::Environment& env, std::string_view name) {
    const auto value = env.get(name);
    if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
    return std::filesystem::path(*value);
}

// $variable, else $HOME/fallback; nothing when neither names an absolute folder.
std::optional<std::filesystem::path> userFolder(const support::Environment& env, std::string_view variable,
                                                std::string_view fallback) {
    if (auto folder = absoluteFolder(env, variable)) return folder;
    if (auto home = absoluteFolder(env, "HOME")) return *home / fallback;
    return std::nullopt;
}

std::filesystem::path asset(const std::filesystem::path& programDir, std::string_view name) {
    const std::filesystem::path beside = programDir / name;
    const std::filesystem::path installed = installedDataDir(programDir) / name;
    return !present(beside) && present(installed) ? installed : beside;
}

}  // namespace

std::filesystem::path installedDataDir(const std::filesystem::path& programDir) {
    return (programDir / TOVIK_INSTALLED_DATA_DIR).lexically_normal();
}

UpdaterPlaces findPlaces(const std::filesystem::path& programDir, const std::filesystem::path& workingDir,
                         const support::Environment& env) {
    UpdaterPlaces places;
    places.programDir = programDir;
    places.portable = present(programDir / kLogoFile) && ::access(programDir.c_str(), W_OK) == 0;
    places.logoFile = asset(programDir, kLogoFile);
    places.soundFile = asset(programDir, kCompletedTone);
    places.localFolder = (workingDir / kLocalFirmwareFolder).lexically_normal();

    places.settingsFiles.emplace_back(kSystemSettingsFile);
    // The user's settings file, when its folder is one this user may enter: a
    // HOME that names another user's home (kept through sudo, say) has none.
    if (auto config = userFolder(env, "XDG_CONFIG_HOME", ".config")) {
        const std::filesystem::path folder = *config / kDataFolderName;
        if (::access(folder.c_str(), X_OK) == 0) places.settingsFiles.push_back(folder / store::kSettingsFileName);
    }

    if (places.portable) {
        places.firmwareDir = programDir;
        places.settingsFiles.push_back(programDir / store::kSettingsFileName);
        return places;
    }
    const auto data = userFolder(env, "XDG_DATA_HOME", ".local/share");
    if (!data) {
        throw StorageError(
            "Cannot find a folder for the downloaded firmware: the program's folder " + programDir.string() +
            " is not writable and neither XDG_DATA_HOME nor HOME names an absolute folder. Set HOME to your home "
            "folder and start the updater again.");
    }
    places.firmwareDir = *data / kDataFolderName;
    return places;
}

}  // namespace app
