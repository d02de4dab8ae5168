// The program's base folder.
#include "app/settings.h"

#include <system_error>

namespace app {

// Takes the program's folder from argv0 if that names one, else from the running executable, else
// the working directory.
std::filesystem::path baseDirOf(std::string_view argv0) {
    std::error_code error;
    const std::filesystem::path program(argv0);
    if (program.has_parent_path()) {
        auto absolute = std::filesystem::absolute(program.parent_path(), error);
        // On an error the folder stays as written; otherwise /a/./b/../c becomes /a/c, without
        // looking at links.
        return error ? program.parent_path() : absolute.lexically_normal();
    }
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return executable.parent_path();
    return std::filesystem::current_path(error);
}

}  // namespace app
