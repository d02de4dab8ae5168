// Where the updater keeps and finds things: a portable copy beside itself, an
// installed program in the user's folders named by the XDG variables or HOME,
// the logo and tone beside the program or in the installed data folder, and
// the local firmware folder made absolute against the working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/settings.h"
#include "app/storage.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets a folder tree of its own below the temporary directory, and the helpers build
// program, data and home folders in it. The functions under test are handed their folders and
// environment as arguments, so the outcome does not hang on the HOME of whoever runs the tests.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps test processes that run side by side out of each other's
        // trees.
        root = fs::temp_directory_path() /
               ("tovik-storage-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, and files left under the same name would make a
        // missing asset look present.
        fs::remove_all(root);
        fs::create_directories(root / "work");
    }
    void TearDown() override {
        // A test may have taken write permission away, and the entries of such a folder cannot be
        // deleted. Adding the owner's bits leaves the others as they were.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        // The iterator enters a folder on the step after it was visited, so opening its
        // permissions in the loop body comes in time for the descent.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove_all(root);
    }
    // Parent folders are made as needed and an existing file is cut back to the single "x". The
    // temporary stream closes at the end of its statement, so the content is written before the
    // helper returns.
    static void touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    // A program folder with the logo and the tone beside the program.
    fs::path portableCopy() {
        const fs::path dir = root / "portable";
        touch(dir / kLogoFile);
        touch(dir / kCompletedTone);
        return dir;
    }
    // root/usr/bin without assets, and the installed data folder beside it.
    fs::path installedProgram() {
        fs::create_directories(root / "usr" / "bin");
        touch(root / "usr" / "share" / "tovik-updater" / kLogoFile);
        touch(root / "usr" / "share" / "tovik-updater" / kCompletedTone);
        return root / "usr" / "bin";
    }
    // A home with the user's settings folder in it.
    support::Environment home() const {
        // The folder really has to exist, because a missing one is dropped from the list of
        // settings files. The settings file itself is not created.
        fs::create_directories(root / "home" / ".config" / "tovik-updater");
        return support::Environment({{"HOME", (root / "home").string()}});
    }

    fs::path root;
};

TEST_F(StorageTest, APortableCopyKeepsEverythingBesideItself) {
    const fs::path dir = portableCopy();
    const UpdaterPlaces places = findPlaces(dir, root / "work", home());
    EXPECT_TRUE(places.portable);
    EXPECT_EQ(places.firmwareDir, dir);
    EXPECT_EQ(places.logoFile, dir / kLogoFile);
    EXPECT_EQ(places.soundFile, dir / kCompletedTone);
    // ElementsAre checks the order too: system file, user file, then the one beside the program.
    // The test creates none of the three files, so the list holds places to look, not files found.
    EXPECT_THAT(places.settingsFiles,
                ElementsAre(fs::path("/etc/tovik-updater.json"),
                            root / "home" / ".config" / "tovik-updater" / "tovik-updater.json",
                            dir / "tovik-updater.json"));
}

TEST_F(StorageTest, AnInstalledProgramUsesTheUsersFoldersAndTheInstalledData) {
    const fs::path bin = installedProgram();
    const fs::path share = root / "usr" / "share" / "tovik-updater";
    struct Case {
        const char* what;
        support::Environment env;
        fs::path firmwareDir;
        fs::path userSettings;
    };
    const fs::path h = root / "home";
    // Both settings folders are made up front, or their rows would lose the second entry. The data
    // folders are not made here, yet their paths are still expected.
    fs::create_directories(h / ".config" / "tovik-updater");
    fs::create_directories(root / "config" / "tovik-updater");
    // Row two takes root/data and appends tovik-updater. Row three gives the relative path "data",
    // which is passed over in favour of .local/share below HOME.
    const std::vector<Case> cases = {
        {"HOME only", home(), h / ".local/share/tovik-updater", h / ".config/tovik-updater/tovik-updater.json"},
        {"XDG folders",
         support::Environment({{"HOME", h.string()},
                               {"XDG_DATA_HOME", (root / "data").string()},
                               {"XDG_CONFIG_HOME", (root / "config").string()}}),
         root / "data" / "tovik-updater", root / "config" / "tovik-updater" / "tovik-updater.json"},
        {"relative and empty XDG folders count as unset",
         support::Environment({{"HOME", h.string()}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", ""}}),
         h / ".local/share/tovik-updater", h / ".config/tovik-updater/tovik-updater.json"},
    };
    for (const Case& c : cases) {
        const UpdaterPlaces places = findPlaces(bin, root / "work", c.env);
        EXPECT_FALSE(places.portable) << c.what;
        EXPECT_EQ(places.firmwareDir, c.firmwareDir) << c.what;
        EXPECT_EQ(places.logoFile, share / kLogoFile) << c.what;
        EXPECT_EQ(places.soundFile, share / kCompletedTone) << c.what;
        // Exactly two entries: unlike a portable copy, the installed program has no third one
        // beside itself.
        EXPECT_THAT(places.settingsFiles, ElementsAre(fs::path("/etc/tovik-updater.json"), c.userSettings)) << c.what;
    }
}

TEST_F(StorageTest, AProgramFolderTheUserCannotWriteIsNoPortableCopy) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any folder; the package test runs this case as a plain user";
    const fs::path dir = portableCopy();
    // The assets must be in place before the write bits go. Read and search permission stay, so
    // the logo can still be found although the firmware folder moves to the home.
    fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const UpdaterPlaces places = findPlaces(dir, root / "work", home());
    EXPECT_FALSE(places.portable);
    EXPECT_EQ(places.firmwareDir, root / "home" / ".local/share/tovik-updater");
    EXPECT_EQ(places.logoFile, dir / kLogoFile);  // still beside the program
}

TEST_F(StorageTest, AUserSettingsFolderThatIsMissingIsNotListed) {
    const fs::path bin = installedProgram();
    // Nothing creates "elsewhere", so its settings file drops out while the firmware folder below
    // it is still named.
    const UpdaterPlaces places =
        findPlaces(bin, root / "work", support::Environment({{"HOME", (root / "elsewhere").string()}}));
    EXPECT_THAT(places.settingsFiles, ElementsAre(fs::path("/etc/tovik-updater.json")));
    EXPECT_EQ(places.firmwareDir, root / "elsewhere" / ".local/share/tovik-updater");
}

TEST_F(StorageTest, AnInstalledProgramWithoutAHomeSaysWhatToSet) {
    const fs::path bin = installedProgram();
    try {
        findPlaces(bin, root / "work", support::Environment({{"HOME", std::string()}}));
        // FAIL() returns from the test without throwing, so the handler below sees just what
        // findPlaces raised.
        FAIL() << "a firmware folder was found without HOME";
    } catch (const StorageError& error) {
        EXPECT_THAT(error.what(), HasSubstr("Set HOME"));
        EXPECT_THAT(error.what(), HasSubstr(bin.string()));
    }
}

TEST_F(StorageTest, MissingAssetsAreLookedForBesideTheProgramNeverInTheWorkingDirectory) {
    fs::create_directories(root / "bare");
    // A decoy: a search that tried the working directory would find this tone and return the wrong
    // path.
    touch(root / "work" / kCompletedTone);
    const UpdaterPlaces places = findPlaces(root / "bare", root / "work", home());
    EXPECT_EQ(places.soundFile, root / "bare" / kCompletedTone);
    EXPECT_EQ(places.logoFile, root / "bare" / kLogoFile);
}

TEST_F(StorageTest, TheLocalFolderIsTheOneInTheWorkingDirectoryAndTheRunReadsIt) {
    const fs::path dir = portableCopy();
    const AppSettings settings = startupSettings(dir, root / "work", home());
    // The folder is not created in this test, so the path is built from the working directory
    // whether or not it exists.
    EXPECT_EQ(settings.localFolderProbe, root / "work" / "localFirmware");
    EXPECT_TRUE(settings.localFolderProbe.is_absolute());
    EXPECT_EQ(settings.BASE_DIR, dir);
    EXPECT_EQ(settings.logoFile, dir / kLogoFile);
}

TEST_F(StorageTest, TheSettingsFileBesideAPortableCopyIsRead) {
    const fs::path dir = portableCopy();
    std::ofstream(dir / "tovik-updater.json") << R"({"updateServer": "https://beside.example.org"})";
    EXPECT_EQ(startupSettings(dir, root / "work", home()).store.updateServer, "https://beside.example.org");
    // This call is here to create usr/bin; the next line truncates the "x" and writes the real
    // JSON.
    touch(root / "usr" / "bin" / "tovik-updater.json");
    std::ofstream(root / "usr" / "bin" / "tovik-updater.json") << R"({"updateServer": "https://ignored.example.org"})";
    // Creating folders that already exist is no error, so the settings file just written in
    // usr/bin survives this call.
    const fs::path bin = installedProgram();
    EXPECT_EQ(startupSettings(bin, root / "work", home()).store.updateServer, "https://updates.example.com")
        << "an installed program reads no settings file beside itself";
}

}  // namespace
}  // namespace app
