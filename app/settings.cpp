// The program's folder and the settings a run starts with.
#include "app/settings.h"

#include <system_error>

namespace app {

// Settles where the program lives and gathers what a run starts with. baseDirOf resolves a folder
// in argv0 without following symbolic links, and asks /proc/self/exe only for a bare name.
// startupSettings must call findPlaces before loadSettings, which reads the settings files it
// found.
std::filesystem::path baseDirOf(std::string_view argv0) {
    std::error_code error;
    const std::filesystem::path program(argv0);
    if (program.has_parent_path()) {
        auto absolute = std::filesystem::absolute(program.parent_path(), error);
        return error ? program.parent_path() : absolute.lexically_normal();
    }
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return executable.parent_path();
    // With the error code passed, a failure here gives an empty path instead of throwing.
    return std::filesystem::current_path(error);
}

AppSettings startupSettings(const std::filesystem::path& programDir, const std::filesystem::path& workingDir,
                            const support::Environment& env) {
    const UpdaterPlaces places = findPlaces(programDir, workingDir, env);
    AppSettings settings;
    settings.BASE_DIR = places.firmwareDir;
    settings.logoFile = places.logoFile;
    settings.soundFile = places.soundFile;
    settings.localFolderProbe = places.localFolder;
    settings.store = store::loadSettings(places.settingsFiles, env);
    settings.env = env;
    return settings;
}

}  // namespace app
