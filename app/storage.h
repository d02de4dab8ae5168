// Where the updater finds its files and where it keeps what it downloads.
//
// A portable copy is the program with its logo beside it in a folder its user
// may write (an unpacked copy, the demo, the build folder): it keeps today's
// layout beside the program. Any other program, such as one installed by the
// package in a root-owned folder, is an installed one.
//
// - Firmware folders: beside a portable copy; for an installed program in
//   $XDG_DATA_HOME/tovik-updater (default ~/.local/share/tovik-updater).
// - Logo and tone: beside the program, else in the installed data folder
//   (../share/tovik-updater from the program's folder).
// - Settings files, weakest first (a later one wins): /etc/tovik-updater.json;
//   $XDG_CONFIG_HOME/tovik-updater/tovik-updater.json (default
//   ~/.config/...), listed only when the user may enter its folder (a HOME
//   kept from another user through sudo names none); and for a portable copy
//   tovik-updater.json beside the program.
// - Local firmware folder: ./localFirmware in the working directory, made
//   absolute at start: the local source is offered when it exists, and a
//   local run reads that very folder.
//
// Nothing else is looked up through the working directory.
#pragma once

#include <filesystem>
#include <vector>

#include "support/environment.h"
#include "support/errors.h"

namespace app {

inline constexpr std::string_view kLogoFile = "quenlo_logo_round_256.gif";
inline constexpr std::string_view kCompletedTone = "completed_tone.mp3";
inline constexpr std::string_view kDataFolderName = "tovik-updater";

// No folder for the downloaded firmware can be named; the message says which
// variables to set.
class StorageError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Storage error"; }
    support::Severity severity() const override { return support::Severity::Fatal; }
};

struct UpdaterPlaces {
    std::filesystem::path programDir;
    bool portable = false;
    std::filesystem::path firmwareDir;  // holds the downloaded firmware folder
    std::filesystem::path logoFile;
    std::filesystem::path soundFile;
    std::filesystem::path localFolder;  // absolute
    std::vector<std::filesystem::path> settingsFiles;  // weakest first; missing ones are skipped
};

// The installed data folder of a program in programDir: where the package
// puts the logo and the tone.
std::filesystem::path installedDataDir(const std::filesystem::path& programDir);

// The places of a program in programDir started in workingDir, with the
// user's folders taken from env (XDG_DATA_HOME, XDG_CONFIG_HOME, HOME; a
// relative or empty value counts as unset). Throws StorageError when an
// installed program finds neither XDG_DATA_HOME nor HOME.
UpdaterPlaces findPlaces(const std::filesystem::path& programDir, const std::filesystem::path& workingDir,
                         const support::Environment& env);

}  // namespace app
