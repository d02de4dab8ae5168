// The updater as a test meets it: the real window on a virtual display,
// in a base folder of its own with the logo, a port enumeration the test
// sets, and stages the test plugs in. The default stages make a passing run
// on board revision 1 with the firmware fetched into the run's folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/otc.h"
#include "tests/app/screenshot.h"

namespace app::testing_support {

// Plays nothing and counts the calls.
class SilentSound final : public SoundPlayer {
public:
    void play(const std::filesystem::path&, const WaitTask&) override { ++plays; }
    int plays = 0;
};

// A CP210x bridge as the enumeration shows it.
serial::PortInfo robotPort(std::string device);
// Any other serial port.
serial::PortInfo otherPort(std::string device);

// Writes the five firmware files into folder.
void writeFirmware(const std::filesystem::path& folder);

// Which stages a run called, in order.
struct StageCalls {
    std::vector<std::string> names;
    bool called(const std::string& name) const;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stages that pass on revision 1, recording their calls.
    UpdateStages passingStages();
    // Builds the window (once per test) with these stages.
    OTC& makeApp(UpdateStages stages);

    std::string userLog() { return app->userLogText(); }
    std::string verboseLog() { return app->verboseLogText(); }
    std::string statusText() { return app->master().call({widgets::Status, "cget", "-text"}); }
    std::string statusBackground() { return app->master().call({widgets::Status, "cget", "-background"}); }
    std::string buttonState() { return app->master().call({widgets::testButton, "cget", "-state"}); }
    bool mapped(std::string_view widget);
    bool exists(std::string_view widget);
    Rect geometryOf(std::string_view widget);
    // Redraws and takes a screenshot; also saves it as screenshots/<name>.png in the build folder.
    Image takeScreenshot(const std::string& name);
    // The records of the verbose log at one level ("WARNING", ...).
    std::vector<std::string> records(const std::string& level);

    std::filesystem::path base;  // BASE_DIR of the app under test
    double scaling = 0;          // Tk's scaling for the window; 0: the display's (96 dpi)
    AppSettings settings;
    Logger log;
    SilentSound silent;
    SoundPlayer* sound = &silent;
    std::vector<serial::PortInfo> ports;
    StageCalls calls;
    std::unique_ptr<OTC> app;
    // The window's questions, answered without a dialog: what was asked,
    // the answer to a yes/no question, the file "Save log…" is given.
    std::vector<std::string> questions;
    bool answerYes = true;
    std::optional<std::filesystem::path> saveAnswer;
};

}  // namespace app::testing_support
