// The board revision probe against the simulated chip over rfc2217://, as
// against a robot: the revision bit set and clear, a chip without the field,
// a chip the eFuse read does not support, a chip that does not answer, the
// link speed from ROMLINK_BAUD, and the port free again on every path. Then
// the probe in a real run through the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/console_ui.h"
#include "app/failure_codes.h"
#include "app/stages/ports_file.h"
#include "app/stages/real_stages.h"
#include "app/stages/revision_probe.h"
#include "loader/errors.h"
#include "serial/port.h"
#include "sim/robot/robot_ports_file.h"
#include "tests/app/stage_fixture.h"

namespace app {
namespace {

using testing_support::SimulatedChip;
using ::testing::Contains;
using ::testing::HasSubstr;

// Real waits in the reset sequence (the chip boots in real time), shortened
// where they are long.
class ShortWaitClock final : public support::Clock {
public:
    // A steady clock does not jump when the system time is set. Its epoch is arbitrary, so only
    // differences between two readings have a meaning.
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // A wait of 0.05 s is kept and one of 2 s becomes 0.1 s. now() stays on real time, so a capped
    // sleep moves the clock only by the time really slept, and a loop with a deadline polls more
    // often instead of ending early.
    void sleep(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.1)));
    }
};

class RevisionProbe : public ::testing::Test {
protected:
    std::optional<int> probe(const SimulatedChip& chip, support::Environment env = {}) {
        ProbeOptions options;
        options.async.env = std::move(env);
        options.async.clock = std::make_shared<ShortWaitClock>();
        int waits = 0;
        auto revision = findZemHardwareRevision(log, chip.url(), ui.verboseWriter(), [&] { ++waits; }, options);
        // The probe must call the wait callback at least once while it works. A probe that throws
        // leaves before this check, so the failure tests do not cover it.
        EXPECT_GT(waits, 0);
        return revision;
    }

    // The port can be opened again at once.
    // The simulated line notices a client's close on its own thread a moment
    // later: it is given that moment (a port the probe kept open never frees).
    static void expectPortFree(const SimulatedChip& chip) {
        chip.awaitClientGone();
        EXPECT_NO_THROW(serial::openPort(chip.url())->close());
    }

    support::CapturingSink terminal;
    Logger log;
    // Built from terminal and log, so it must stay declared after them.
    ConsoleUi ui{terminal, log, ConsoleChoices{"local", false, true}};
};

TEST_F(RevisionProbe, TheRevisionBitTellsTheBoardsApart) {
    for (const bool rev2 : {true, false}) {
        SCOPED_TRACE(rev2);
        // The sink gathers text over both passes; without this, "Connecting..." from the first
        // board would satisfy the check for the second.
        terminal.clear();
        sim::Scenario scenario;
        scenario.efuse.chipVerRev2 = rev2;
        SimulatedChip chip(scenario);
        EXPECT_EQ(probe(chip), rev2 ? 2 : 1);
        expectPortFree(chip);
        EXPECT_THAT(terminal.err(),
                    HasSubstr("INFO:TovikV2OTC: Reading EFUSES from port " + chip.url() + " (baudrate=115200)\n"));
        // What the read printed reaches the verbose log.
        EXPECT_THAT(terminal.err(), HasSubstr("Connecting..."));
        EXPECT_THAT(terminal.err(), HasSubstr("Detecting chip type... ESP32"));
    }
}

TEST_F(RevisionProbe, AChipWithoutTheFieldGivesNoRevision) {
    sim::Scenario scenario;
    // The eFuse read works on this chip but finds no such field, so the result is an empty
    // optional and an error record, not an exception.
    scenario.chip = sim::ChipKind::Esp32C3;
    SimulatedChip chip(scenario);
    EXPECT_EQ(probe(chip), std::nullopt);
    EXPECT_THAT(terminal.err(), HasSubstr("ERROR:TovikV2OTC: Could not find CHIP_VER_REV2 efuse\nLookup error: "));
    expectPortFree(chip);
}

TEST_F(RevisionProbe, FailuresOfTheReadAreRaisedUnchangedAndThePortIsFree) {
    struct Case {
        const char* name;
        sim::Scenario scenario;
        std::string message;
    };
    sim::Scenario esp8266;
    esp8266.chip = sim::ChipKind::Esp8266;
    sim::Scenario silent;
    silent.faults.silent = true;
    const Case cases[] = {
        {"a chip without eFuse support", esp8266, "get_efuses: Unsupported chip (ESP8266)"},
        {"a chip that does not answer", silent, "Failed to connect to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedChip chip(c.scenario);
        // A try block is used instead of EXPECT_THROW because the message is checked too. An
        // exception of another type is not caught here and fails the test.
        try {
            probe(chip);
            ADD_FAILURE() << "no error";
        } catch (const loader::FatalError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
        // Checked after the exception has left the probe, so it shows that unwinding released the
        // port.
        expectPortFree(chip);
    }
}

TEST_F(RevisionProbe, RomlinkBaudSetsTheLinkSpeed) {
    sim::Scenario scenario;
    scenario.efuse.chipVerRev2 = true;
    SimulatedChip chip(scenario);
    support::Environment env;
    env.set("ROMLINK_BAUD", "230400");
    EXPECT_EQ(probe(chip, env), 2);
    EXPECT_THAT(terminal.err(), HasSubstr("Reading EFUSES from port " + chip.url() + " (baudrate=230400)\n"));

    // A word, an empty value, zero, a negative number, a trailing space, hexadecimal and a number
    // too large for 64 bits. 0x1C200 equals 115200 and is still refused, so the value has to be
    // plain decimal digits.
    for (const char* unusable : {"fast", "", "0", "-9600", "115200 ", "0x1C200", "99999999999999999999"}) {
        SCOPED_TRACE(unusable);
        env.set("ROMLINK_BAUD", unusable);
        terminal.clear();
        EXPECT_THROW(probe(chip, env), LinkSpeedError);
        // The record quotes the value as it was given, before it is refused; for the empty one it
        // reads "(baudrate=)".
        EXPECT_THAT(terminal.err(), HasSubstr(std::string("(baudrate=") + unusable + ")\n"));
    }
    // The one connection is the probe at 230400; the seven refused values threw before the port
    // was opened.
    EXPECT_EQ(chip.server->connectionsAccepted(), 1u);
}

class ProbeInARun : public testing_support::StageTest {};

TEST_F(ProbeInARun, TheRunShowsTheRevisionOrFail10) {
    struct Case {
        sim::ChipKind chip;
        int code;
        const char* record;
    };
    for (const Case& c : {Case{sim::ChipKind::Esp32, 0, "Detected ZEM revision: 2"},
                          Case{sim::ChipKind::Esp8266, 10, "Detected ZEM revision: unknown"}}) {
        SCOPED_TRACE(c.record);
        sim::Scenario scenario;
        scenario.chip = c.chip;
        scenario.efuse.chipVerRev2 = true;
        SimulatedChip chip(scenario);
        const auto portsFile = base / "ports.json";
        // Each pass has a new chip with its own URL; starting without a file leaves that chip as
        // the one robot listed.
        std::filesystem::remove(portsFile);
        sim::publishPort(portsFile.string(), {chip.url(), std::string(sim::kRobotPortDescription),
                                              sim::kRobotPortProductId, sim::kRobotPortVendorId});
        auto stages = passingStages();
        // The probe alone is taken from the real stages, so a code other than 0 comes from it and
        // not from a later stage.
        stages.findZemHardwareRevision = realStages().findZemHardwareRevision;
        app.reset();
        makeAppWith(std::move(stages), portsFileLister(portsFile));
        EXPECT_EQ(app->tovikUpdate(), c.code);
        EXPECT_THAT(records("INFO"), Contains(c.record));
        EXPECT_THAT(records("INFO"), Contains("Reading EFUSES from port " + chip.url() + " (baudrate=115200)"));
        EXPECT_THAT(verboseLog(), HasSubstr("Detecting chip type..."));
        // The error that the probe raises for an unsupported chip does not leave the run: it
        // becomes code 10, with the revision logged as unknown.
        if (c.code == 10) {
            EXPECT_THAT(userLog(), HasSubstr("ERROR: Could not talk to Tovik. Try re-connecting the USB cable."));
        } else {
            EXPECT_TRUE(calls.called("espFlash"));
        }
    }
}

}  // namespace
}  // namespace app
