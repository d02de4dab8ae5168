// The window test fixture.
#include "tests/app/app_fixture.h"

#include <unistd.h>

#include <fstream>
#include <regex>

#include "tests/app/virtual_display.h"

namespace app::testing_support {

// Gives a window test its surroundings: a scratch folder with the logo, port records, stages that
// note their calls, and helpers that read the window back. SetUp fills the settings and the port
// list, makeApp hands them to the window, and TearDown destroys the window before it deletes the
// folder. The stages and the port callback capture the fixture, so they use calls and ports as
// these stand when they run; a test may change ports after the window exists. The widget and log
// helpers go through app, so makeApp has to come first.
serial::PortInfo robotPort(std::string device) {
    return {std::move(device), "CP2102N USB to UART Bridge Controller", 0xea60, 0x10c4};
}

serial::PortInfo otherPort(std::string device) { return {std::move(device), "ttyS0", std::nullopt, std::nullopt}; }

void writeFirmware(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // The text holds the file's own name, so files with different names differ in content too. The
    // temporary stream is closed at the end of each pass, which puts the text on disk.
    for (const auto& file : kFirmwareSet) std::ofstream(folder / file.fileName) << "firmware " << file.fileName;
}

bool StageCalls::called(const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void AppTest::SetUp() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes that run side by side apart; the suite and test names do
    // the same within one process.
    base = std::filesystem::temp_directory_path() /
           ("tovik-app-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name());
    // A run that was stopped before TearDown may have left this folder, and copy_file below throws
    // when its target already exists.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    std::filesystem::copy_file(std::filesystem::path(TOVIK_APP_ASSETS) / kLogoFile, base / kLogoFile);
    settings.BASE_DIR = base;
    settings.logoFile = base / kLogoFile;
    settings.soundFile = base / kCompletedTone;
    // Nothing here creates this folder, so the probe meets a path that does not exist unless a
    // test makes it.
    settings.localFolderProbe = base / "no-local-folder";
    ports = {robotPort("/dev/ttyUSB0"), otherPort("/dev/ttyS0")};
}

void AppTest::TearDown() {
    // The window goes first: its callbacks capture this fixture, and its settings point into the
    // folder deleted next.
    app.reset();
    std::filesystem::remove_all(base);
}

UpdateStages AppTest::passingStages() {
    UpdateStages stages;
    stages.findZemHardwareRevision = [this](StageContext&, const std::string&, support::OutputSink&,
                                            const WaitTask&) -> std::optional<int> {
        calls.names.push_back("findZemHardwareRevision");
        return 1;
    };
    stages.fetchRelease = [this](StageContext& stage) {
        calls.names.push_back("fetchRelease");
        // The folder is read from the run when the stage is called, so the files land where that
        // run looks for them.
        writeFirmware(stage.run.firmwareFolder);
        return 0;
    };
    stages.espFlash = [this](StageContext&, const std::string&) {
        calls.names.push_back("espFlash");
        return 0;
    };
    stages.updateServos = [this](StageContext&, const std::string&) {
        calls.names.push_back("updateServos");
        return 0;
    };
    return stages;
}

OTC& AppTest::makeApp(UpdateStages stages) {
    // scaling and sound are read here, so a test that wants other values sets them before this
    // call.
    app = std::make_unique<OTC>(WindowOptions{sharedDisplay(), scaling}, settings, log, std::move(stages),
                                [this] { return ports; }, *sound);
    // The answers are in place before the first pump, so a question asked from there on ends in
    // questions and not in a dialog that waits for a user.
    app->setDialogs({.askYesNo =
                         [this](const std::string&, const std::string& message) {
                             questions.push_back(message);
                             return answerYes;
                         },
                     .chooseSaveFile = [this] { return saveAnswer; }});
    app->pump();
    return *app;
}

bool AppTest::mapped(std::string_view widget) {
    // Tk maps widgets while it handles events; without this update a widget that was just packed
    // would still report 0.
    app->master().eval("update");
    return app->master().call({"winfo", "ismapped", widget}) == "1";
}

bool AppTest::exists(std::string_view widget) { return app->master().call({"winfo", "exists", widget}) == "1"; }

Rect AppTest::geometryOf(std::string_view widget) {
    TkWindow& w = app->master();
    // rootx and rooty count from the corner of the screen, not of the window. Unlike mapped, this
    // runs no update first, so the values are those of the last event pass.
    return {std::stoi(w.call({"winfo", "rootx", widget})), std::stoi(w.call({"winfo", "rooty", widget})),
            std::stoi(w.call({"winfo", "width", widget})), std::stoi(w.call({"winfo", "height", widget}))};
}

Image AppTest::takeScreenshot(const std::string& name) {
    app->master().eval("update");
    Image image = screenshot(sharedDisplay());
    const std::filesystem::path file = std::filesystem::path(TOVIK_APP_SCREENSHOTS) / (name + ".png");
    image.savePng(file);
    // The saved file is one any PNG reader opens, showing what was taken.
    try {
        EXPECT_TRUE(readPng(file) == image) << file << " shows other pixels than the screenshot";
    } catch (const std::runtime_error& error) {
        ADD_FAILURE() << error.what();
    }
    return image;
}

std::vector<std::string> AppTest::records(const std::string& level) {
    std::vector<std::string> found;
    const std::string text = verboseLog();
    // level goes into the pattern as it stands, so a group in it would shift match[1] away from
    // the message. Of a message with line breaks, the first line is found.
    const std::regex record("^\\[[^\\]]*\\] " + level + ":TovikV2OTC: (.*)$");
    size_t start = 0;
    // With "a\n" the second pass starts at 2, the size of the text, and sees an empty line, which
    // the pattern rejects; start then becomes 3 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::smatch match;
        const std::string line = text.substr(start, end - start);
        if (std::regex_match(line, match, record)) found.push_back(match[1]);
        start = end + 1;
    }
    return found;
}

}  // namespace app::testing_support
