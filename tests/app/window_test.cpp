// The window as a person sees it: screenshots at idle, during a run and at
// each verdict, read pixel by pixel; the window at 96, 144 and 192 dpi with
// nothing clipped; the two logs, their scrollbars and their switch; the
// source controls; text from other threads.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

#include "app/failure_codes.h"
#include "tests/app/app_fixture.h"
#include "tests/app/virtual_display.h"

namespace app {
namespace {

using testing_support::AppTest;
using testing_support::Image;
using testing_support::Rect;
using testing_support::rgbOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives the updater's window through Tk commands and checks what it then shows, in widget
// options, log text and screenshots. A test sets what shapes the window (stages, local folder,
// scaling) before makeApp builds it. A run started with the update button has reached its verdict
// when the invoke call returns, so a look at the window during a run is taken from inside the
// espFlash stage. Tests with a second thread hand their text over through the app while the test's
// own thread pumps or runs the event loop.
class WindowTest : public AppTest {
protected:
    // What a screenshot shows of the status label and the update button.
    struct Look {
        double statusShare;  // share of the label's pixels in the expected colour
        int buttonTextPixels;  // near-black pixels on the button: its text when enabled
    };

    // Both measures come from one screenshot, but the rectangles are asked from Tk after it is
    // taken, so the layout must not change in between.
    Look look(const std::string& name, const std::string& statusColour) {
        const Image image = takeScreenshot(name);
        return {image.share(geometryOf(widgets::Status), rgbOf(statusColour)),
                image.darkPixels(geometryOf(widgets::testButton))};
    }
};

TEST_F(WindowTest, ScreenshotsShowTheStatusColourAndTheButtonStateThroughARun) {
    auto stages = passingStages();
    std::optional<Look> during;
    double progressShare = 0;
    // Runs while the button's invoke call is still in progress. The pump lets pending redraws
    // reach the screen before the picture is taken; returning 0 lets the run go on to PASS.
    stages.espFlash = [&](StageContext& stage, const std::string&) {
        stage.ui.pump();
        during = look("during-run", std::string(colours::kRunning));
        progressShare = takeScreenshot("during-run").share(geometryOf(widgets::progressBar), rgbOf("#37abc8"));
        return 0;
    };
    makeApp(std::move(stages));
    // Read from the label itself, since the idle colour is whatever the widget was built with.
    const std::string idleBackground = statusBackground();
    const Look idle = look("idle", idleBackground);
    // The idle label has no text, so nearly all of it is background. In the later looks the
    // letters cover part of the label, hence the lower bound of 0.7.
    EXPECT_GT(idle.statusShare, 0.95);
    // Were the two colours equal, the check of the running colour below would also pass on a label
    // that never changed.
    EXPECT_NE(idleBackground, colours::kRunning);
    EXPECT_GT(idle.buttonTextPixels, 20) << "an enabled button shows its text in black";

    app->master().call({widgets::testButton, "invoke"});  // as a click does
    // Empty if the flashing stage was never reached; the test must stop here, before during is
    // dereferenced.
    ASSERT_TRUE(during);
    EXPECT_GT(during->statusShare, 0.7);
    EXPECT_EQ(during->buttonTextPixels, 0) << "a disabled button shows its text in grey";
    EXPECT_GT(progressShare, 0.1) << "the busy indicator shows";

    EXPECT_EQ(statusText(), "PASS");
    const Look passed = look("pass", std::string(colours::kPassed));
    EXPECT_GT(passed.statusShare, 0.7);
    EXPECT_GT(passed.buttonTextPixels, 20);
    // The busy indicator uses this blue as well, so the search is confined to the frame of the
    // logo, and a single matching pixel is enough.
    EXPECT_EQ(takeScreenshot("pass").share(geometryOf(widgets::leftFrame), rgbOf("#37abc8")) > 0.0, true)
        << "the logo stays";
    EXPECT_FALSE(mapped(widgets::progressBar));

    // With no port to find, the next run ends with code 7. It is called directly and not through
    // the button because the return value is wanted.
    ports.clear();
    EXPECT_EQ(app->tovikUpdate(), 7);
    const Look failed = look("fail", std::string(colours::kFailed));
    EXPECT_GT(failed.statusShare, 0.7);
    EXPECT_GT(failed.buttonTextPixels, 20);
}

TEST_F(WindowTest, TheWindowHasItsSizeTitleLogoAndControls) {
    makeApp(passingStages());
    TkWindow& w = app->master();
    EXPECT_EQ(w.call({"wm", "title", "."}), "Tovik V2 Over the Cable Updater");
    EXPECT_EQ(w.call({"winfo", "width", "."}), "800");
    EXPECT_EQ(w.call({"winfo", "height", "."}), "450");
    // Half the width of the 256 pixel logo file, as the window is at its standard size here.
    EXPECT_EQ(w.call({"image", "width", "::tovik::logo"}), "128");
    EXPECT_EQ(w.call({widgets::ApplicationName, "cget", "-text"}), "Tovik V2 OTC Updater");
    EXPECT_EQ(w.call({widgets::VersionNumber, "cget", "-text"}), "1.1.7");
    EXPECT_EQ(w.call({widgets::testButton, "cget", "-text"}), "Update Tovik");
    EXPECT_EQ(w.call({widgets::progressBar, "cget", "-style"}), "blue.Horizontal.TProgressbar");
    EXPECT_EQ(w.call({"ttk::style", "theme", "use"}), "clam");
    EXPECT_EQ(statusText(), "");
    EXPECT_EQ(buttonState(), "normal");
    EXPECT_FALSE(app->servoForce());
    w.call({widgets::servoForceCheck, "invoke"});
    EXPECT_TRUE(app->servoForce());
    for (auto widget : {widgets::OutputBox, widgets::servoForceCheck, widgets::imageLabel, widgets::testButton,
                        widgets::Status, widgets::verbosityCheckbox}) {
        EXPECT_TRUE(mapped(widget)) << widget;
    }
    // The verbose log is hidden until its check box is used; TogglingTheVerboseLogKeepsBothLogs
    // covers the switch.
    EXPECT_FALSE(mapped(widgets::verboseOutputBox));
}

TEST_F(WindowTest, WithoutALocalFolderThereAreNoSourceControlsAndRunsUseDownloads) {
    makeApp(passingStages());
    for (auto widget : {widgets::sourceLabel, widgets::fwSelectRadioLocal, widgets::fwSelectRadioRemote}) {
        // Tests for existence, not visibility: without a local folder the controls must not be
        // created at all, while a merely hidden widget would still exist.
        EXPECT_FALSE(exists(widget)) << widget;
    }
    EXPECT_EQ(app->fwLocation(), "remote");
    EXPECT_EQ(app->fwPath(), base / "downloadedFirmware");
}

TEST_F(WindowTest, WithALocalFolderTheSourceChoiceShowsAndStartsAtLocal) {
    std::filesystem::create_directories(base / "localFirmware");
    // The folder and the setting that points to it are both in place before makeApp, so the window
    // is built with the source choice and local preselected.
    settings.localFolderProbe = base / "localFirmware";
    makeApp(passingStages());
    for (auto widget : {widgets::sourceLabel, widgets::fwSelectRadioLocal, widgets::fwSelectRadioRemote}) {
        EXPECT_TRUE(mapped(widget)) << widget;
    }
    EXPECT_EQ(app->fwLocation(), "local");
    EXPECT_EQ(app->fwPath(), base / "localFirmware");
    app->master().call({widgets::fwSelectRadioRemote, "invoke"});
    EXPECT_EQ(app->fwLocation(), "remote");
}

TEST_F(WindowTest, TogglingTheVerboseLogKeepsBothLogs) {
    makeApp(passingStages());
    app->LogOutputBox("first line");
    app->verboseWriter().out("tool output\n");
    // Both logs may already hold start-up text, so later checks compare with these snapshots and
    // not with fixed strings.
    const std::string user = userLog();
    const std::string verbose = verboseLog();

    app->master().call({widgets::verbosityCheckbox, "invoke"});
    EXPECT_TRUE(mapped(widgets::verboseOutputBox));
    EXPECT_FALSE(mapped(widgets::OutputBox));
    app->LogOutputBox("second line");  // the hidden log still grows

    app->master().call({widgets::verbosityCheckbox, "invoke"});
    EXPECT_TRUE(mapped(widgets::OutputBox));
    EXPECT_FALSE(mapped(widgets::verboseOutputBox));
    EXPECT_EQ(userLog(), user + "\nsecond line");
    // Only the beginning can be compared: every user log line is also copied here with the prefix
    // "User log: ", so the second line has made this log longer.
    EXPECT_THAT(verboseLog(), ::testing::StartsWith(verbose));
    EXPECT_THAT(verboseLog(), HasSubstr("User log: second line"));
}

TEST_F(WindowTest, TheLogsAreReadOnlyAndTheWriterTakesTextUnchanged) {
    makeApp(passingStages());
    support::OutputSink& writer = app->verboseWriter();
    EXPECT_FALSE(writer.isatty());
    const std::string before = verboseLog();
    // Empty text must leave the log untouched, without even a line break.
    writer.out("");
    EXPECT_EQ(verboseLog(), before);
    // The two halves of one line arrive through out and err and must join without a break. The
    // carriage return stays in the log, and the progress text gets a newline that its argument
    // does not contain.
    writer.out("Writing at 0x00001000... (50 %)");
    writer.err(" and on\r\n");
    writer.progress({"Writing at 0x00002000... (100 %)", 2, 2, true});
    EXPECT_EQ(verboseLog(), before + "Writing at 0x00001000... (50 %) and on\r\nWriting at 0x00002000... (100 %)\n");
    for (auto box : {widgets::OutputBox, widgets::verboseOutputBox}) {
        EXPECT_EQ(app->master().call({box, "cget", "-state"}), "disabled") << box;
    }
    // The length is given because the text holds a NUL: without it the string would end after 18
    // of its 24 bytes. The invalid byte and the NUL must each come out as U+FFFD, which is EF BF
    // BD in UTF-8.
    writer.out(std::string("bad \xff bytes and a \0 NUL\n", 24));
    EXPECT_THAT(verboseLog(), HasSubstr("bad \xEF\xBF\xBD bytes and a \xEF\xBF\xBD NUL\n"));
}

TEST_F(WindowTest, TextFromOtherThreadsArrivesInOrder) {
    makeApp(passingStages());
    constexpr int kLines = 200;
    std::atomic<bool> done{false};
    // The producer writes to both logs and sets the verdict without touching Tk itself; this
    // thread shows the text by pumping until done is set.
    std::thread producer([&] {
        for (int i = 0; i < kLines; ++i) {
            app->LogOutputBox("line " + std::to_string(i));
            app->verboseWriter().out("tool " + std::to_string(i) + "\n");
        }
        app->StatusBox(false, failure::kServoTimedOut);
        done = true;
    });
    while (!done) app->pump();
    producer.join();
    // done can turn true just after a pump has returned, with text still waiting. This last pump
    // brings it into the widgets before they are read.
    app->pump();

    std::string expectedUser;
    // The line break goes before each logged line, not after it, so the expected log begins with
    // one.
    for (int i = 0; i < kLines; ++i) expectedUser += "\nline " + std::to_string(i);
    EXPECT_EQ(userLog(), expectedUser + failure::message(5) + "\n================\n\n\n");
    EXPECT_EQ(statusText(), "FAIL");
    // In the verbose log each user-log copy comes before the tool line written after it.
    const std::string verbose = verboseLog();
    size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
        at = verbose.find("User log: line " + std::to_string(i) + "\n", at);
        ASSERT_NE(at, std::string::npos) << i;
        at = verbose.find("\ntool " + std::to_string(i) + "\n", at);
        ASSERT_NE(at, std::string::npos) << i;
    }
}

TEST_F(WindowTest, TextHandedOverWhileTheEventLoopWaitsIsShown) {
    makeApp(passingStages());
    std::thread producer([&] {
        app->LogOutputBox("from the reader");
        // The window may only be destroyed on its own thread. This work is handed over after the
        // text, so the text has to be taken in first.
        app->master().runOnWindowThread([this] { app->master().destroy(); });
    });
    app->mainloop();  // ends when the handed-over work closes the window
    producer.join();
    // The window is gone by now, so the text is read through outputdata and not from the log
    // widget.
    EXPECT_EQ(app->outputdata(), "from the reader");
}

// The window at 96, 144 and 192 dpi: its size follows Tk's scaling, and no
// label, button or check box is given less room than its text asks for,
// neither at rest with a verdict nor during a run with the busy indicator.
// Screenshots: screenshots/window-96dpi.png, -144dpi.png, -192dpi.png.
class ScaledWindowTest : public WindowTest, public ::testing::WithParamInterface<int> {
protected:
    // Every text-bearing widget below `parent` that is smaller than it asks
    // to be, reaches out of the window or lies under another widget, with its
    // sizes.
    std::vector<std::string> clippedWidgets(const std::string& parent = ".") {
        TkWindow& w = app->master();
        // Lets Tk finish pending layout work; sizes read before that could be out of date.
        w.eval("update");
        const Rect window = geometryOf(".");
        std::vector<std::string> clipped;
        // Tk returns the children as a list separated by spaces. Splitting it with >> relies on
        // widget paths that contain no space.
        std::istringstream children(w.call({"winfo", "children", parent}));
        for (std::string child; children >> child;) {
            // Goes down before the kind is tested, because frames are skipped below but their
            // children still have to be checked.
            const auto more = clippedWidgets(child);
            clipped.insert(clipped.end(), more.begin(), more.end());
            const std::string kind = w.call({"winfo", "class", child});
            if (kind != "Label" && kind != "Button" && kind != "Checkbutton" && kind != "Radiobutton") continue;
            // No geometry manager means the widget is deliberately out of the layout, as the busy
            // indicator is between runs, so its size says nothing.
            if (w.call({"winfo", "manager", child}).empty()) continue;  // not placed in the window now
            // A widget that is managed but not mapped was left without room by its parent. It has
            // no useful size to compare, so it is reported here and the other checks are skipped.
            if (!mapped(child)) {
                clipped.push_back(child + " is placed but not shown: no room is left for it");
                continue;
            }
            const Rect given = geometryOf(child);
            const int wanted = std::stoi(w.call({"winfo", "reqwidth", child}));
            const int wantedHeight = std::stoi(w.call({"winfo", "reqheight", child}));
            // Positions are on the screen, so the window's own offset is part of the limit. Only
            // the right and bottom edges are compared.
            const bool outside = given.x + given.width > window.x + window.width ||
                                 given.y + given.height > window.y + window.height;
            // Tk names the topmost widget at this screen point; another name than the child's
            // means that something covers its centre.
            const std::string atCentre = w.call({"winfo", "containing", std::to_string(given.x + given.width / 2),
                                                 std::to_string(given.y + given.height / 2)});
            if (atCentre != child) clipped.push_back(child + " is drawn under " + atCentre);
            if (given.width < wanted || given.height < wantedHeight || outside) {
                clipped.push_back(child + " is " + std::to_string(given.width) + "x" + std::to_string(given.height) +
                                  " at +" + std::to_string(given.x - window.x) + "+" +
                                  std::to_string(given.y - window.y) + ", asks for " + std::to_string(wanted) + "x" +
                                  std::to_string(wantedHeight));
            }
        }
        return clipped;
    }
};

TEST_P(ScaledWindowTest, NothingIsClippedAndTheWindowScalesWithTk) {
    const int dpi = GetParam();
    // Tk scaling is pixels per point, with 72 points to the inch: 144 dpi gives 2.0.
    scaling = dpi / 72.0;
    std::filesystem::create_directories(base / "localFirmware");  // the source controls show too
    settings.localFolderProbe = base / "localFirmware";
    auto stages = passingStages();
    std::vector<std::string> clippedDuringRun;
    // Measured in the middle of the run, when the busy indicator takes room in the column that it
    // does not take at rest.
    stages.espFlash = [&](StageContext& stage, const std::string&) {
        stage.ui.pump();
        clippedDuringRun = clippedWidgets();
        return 0;
    };
    makeApp(std::move(stages));
    TkWindow& w = app->master();
    // Turns Tk's scaling back into a factor of the 96 dpi layout, never below 1. At 144 dpi, 2.0
    // divided by 1.333 gives 1.5, so the window must be 1200 pixels wide.
    const double scale = std::max(1.0, std::stod(w.call({"tk", "scaling"})) / (96.0 / 72.0));
    EXPECT_NEAR(scale, dpi / 96.0, 0.01);
    EXPECT_EQ(w.call({"winfo", "width", "."}), std::to_string(std::lround(800 * scale)));
    // With the source choice shown the column needs more than the standard
    // height during a run, and the window grows to it.
    EXPECT_GE(std::stoi(w.call({"winfo", "height", "."})), std::lround(450 * scale));
    EXPECT_EQ(w.call({"image", "width", "::tovik::logo"}), std::to_string(dpi == 96 ? 128 : dpi == 144 ? 192 : 256));

    w.call({widgets::fwSelectRadioRemote, "invoke"});
    app->master().call({widgets::testButton, "invoke"});
    EXPECT_EQ(statusText(), "PASS");
    // Text boxes are not among the kinds clippedWidgets checks, so the wrapping of this line shows
    // in the screenshot alone.
    app->LogOutputBox("A long line of the user log wraps at word boundaries instead of running out of the box, "
                      "so that every word of it stays in sight without scrolling sideways.");
    EXPECT_THAT(clippedDuringRun, ::testing::IsEmpty()) << "during the run at " << dpi << " dpi";
    EXPECT_THAT(clippedWidgets(), ::testing::IsEmpty()) << "with the verdict at " << dpi << " dpi";
    takeScreenshot("window-" + std::to_string(dpi) + "dpi");
}

INSTANTIATE_TEST_SUITE_P(Dpi, ScaledWindowTest, ::testing::Values(96, 144, 192),
                         [](const ::testing::TestParamInfo<int>& param) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names; the result is for example "96dpi".
                             return std::to_string(param.param) + "dpi";
                         });

TEST_F(WindowTest, TheLogsWrapAtWordsAndScrollAndTheVerdictIsLargeAndBold) {
    makeApp(passingStages());
    TkWindow& w = app->master();
    // Box and scrollbar must name each other: the box reports its view to the bar, and the bar
    // moves the box. With one link missing, either the slider stands still or dragging it does
    // nothing.
    for (const auto& [box, bar] : {std::pair{widgets::OutputBox, widgets::OutputScrollbar},
                                   std::pair{widgets::verboseOutputBox, widgets::verboseOutputScrollbar}}) {
        EXPECT_EQ(w.call({box, "cget", "-wrap"}), "word") << box;
        EXPECT_EQ(w.call({box, "cget", "-yscrollcommand"}), std::string(bar) + " set") << box;
        EXPECT_EQ(w.call({bar, "cget", "-command"}), std::string(box) + " yview") << bar;
    }
    EXPECT_TRUE(mapped(widgets::OutputScrollbar));
    EXPECT_FALSE(mapped(widgets::verboseOutputScrollbar));
    w.call({widgets::verbosityCheckbox, "invoke"});
    EXPECT_TRUE(mapped(widgets::verboseOutputScrollbar));
    EXPECT_FALSE(mapped(widgets::OutputScrollbar));

    // Written while the user log is hidden, then the log is switched back: it must have followed
    // its end without being on screen.
    for (int i = 0; i < 100; ++i) app->LogOutputBox("line " + std::to_string(i));
    w.call({widgets::verbosityCheckbox, "invoke"});
    w.eval("update");
    // The scrollbar answers with two fractions, the top and the bottom of the visible part. A view
    // such as "0.8 1.0" shows the last fifth of the text.
    const std::string view = w.call({widgets::OutputScrollbar, "get"});
    EXPECT_THAT(view, ::testing::EndsWith(" 1.0")) << "the user log shows its end";
    EXPECT_THAT(view, Not(::testing::StartsWith("0.0 "))) << "and scrolls: its start is out of sight";

    const std::string font = w.call({widgets::Status, "cget", "-font"});
    EXPECT_EQ(w.call({"font", "actual", font, "-weight"}), "bold");
    // Line heights are compared as numbers in pixels, so the check holds for whatever fonts the
    // machine provides.
    EXPECT_GT(std::stoi(w.call({"font", "metrics", font, "-linespace"})),
              std::stoi(w.call({"font", "metrics", "TkDefaultFont", "-linespace"})));
    EXPECT_EQ(w.call({"image", "width", "::tovik::logoFile"}), "256") << "the whole logo stays as the window's icon";
}

TEST_F(WindowTest, AMissingLogoMeansNoWindow) {
    // Has to happen before makeApp, which loads the logo while building the window.
    std::filesystem::remove(base / kLogoFile);
    try {
        makeApp(passingStages());
        FAIL() << "the window was built without its logo";
    } catch (const WindowError& error) {
        // The message must name the file, so that the user learns what is missing. An exception of
        // another type is not caught and fails the test.
        EXPECT_THAT(error.what(), HasSubstr("quenlo_logo_round_256.gif"));
    }
}

TEST_F(WindowTest, NoDisplayMeansNoWindow) {
    // Relies on no X server running under this high display number.
    EXPECT_THROW(TkWindow(WindowOptions{":4099"}), WindowError);
}

}  // namespace
}  // namespace app
