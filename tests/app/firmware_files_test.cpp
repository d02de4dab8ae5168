// The program's base folder and removing firmware files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/settings.h"
#include "app/store/firmware_set.h"

namespace app {
namespace {

TEST(BaseDir, IsTheFolderOfTheProgramAsItWasStarted) {
    const auto cwd = std::filesystem::current_path();
    EXPECT_EQ(baseDirOf("/opt/tovik/tovik-updater"), "/opt/tovik");
    EXPECT_EQ(baseDirOf("bin/tovik-updater"), cwd / "bin");
    EXPECT_EQ(baseDirOf("./tovik-updater"), cwd / "");
    // A bare name was found through PATH: the running program's own folder.
    EXPECT_EQ(baseDirOf("tovik-updater"), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(DeleteFile, RemovesAFileAndIgnoresEveryFailure) {
    const auto folder = std::filesystem::temp_directory_path() / ("tovik-delete-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "busy");
    std::ofstream(folder / "spiffs.bin") << "old";
    std::ofstream(folder / "busy" / "inside") << "x";

    DeleteFile(folder / "spiffs.bin");
    EXPECT_FALSE(std::filesystem::exists(folder / "spiffs.bin"));
    EXPECT_NO_THROW(DeleteFile(folder / "spiffs.bin"));  // already gone
    EXPECT_NO_THROW(DeleteFile(folder / "busy"));        // a folder that is not empty stays
    EXPECT_TRUE(std::filesystem::exists(folder / "busy" / "inside"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace app
