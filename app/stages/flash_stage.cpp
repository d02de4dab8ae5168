// The flash stage's steps and its endings.
#include "app/stages/flash_stage.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/error_text.h"
#include "app/failure_codes.h"
#include "app/stages/firmware_check.h"
#include "app/stages/flash_locations.h"
#include "app/stages/small_file.h"
#include "flasher/cli/romlink.h"
#include "loader/errors.h"
#include "parttool/command.h"
#include "serial/port.h"
#include "support/file_lock.h"

namespace app {

namespace {

// The partition CSV of a table of at most 95 entries is a few kilobytes.
constexpr size_t kMaxFlashLocationsBytes = 256 * 1024;
// Where "--no-stub" goes: after the options, before the operation.
constexpr size_t kOperationPosition = 10;

inline constexpr std::string_view kPartitionTool = "parttable";
// Another run converts the same table in a moment: a minute is plenty.
constexpr std::chrono::seconds kFlashLocationsLockWait{60};

// Converts the binary partition table into flashLocations.csv on this
// (the window) thread. A table the tool refuses leaves no CSV behind: the
// cause goes to the verbose log and the missing file ends the stage.
void runPartitionTool(StageContext& stage, support::OutputSink& writer) {
    const RunState& run = stage.run;
    const support::ToolContext context(writer, stage.toolServices());
    try {
        parttable::main({std::string(kPartitionTool), run.ParTablePathName().string(), run.flashLocation.string()},
                        context);
    } catch (...) {
        stage.ui._log().error("The partition tool could not convert " + run.ParTablePathName().string() + ":",
                              describeError(std::current_exception()));
        DeleteFile(run.flashLocation);
    }
}

// One flasher run on a worker thread while the window is pumped; gives what it threw.
std::exception_ptr runFlasher(StageContext& stage, const ToolEntry& flasher, const std::vector<std::string>& arguments,
                              support::OutputSink& writer) {
    const auto outcome = asyncCall([&](const support::ToolContext& context) { flasher(arguments, context); }, writer,
                                   writer, [&stage] { stage.ui.pump(); }, stage.toolServices());
    return outcome.failure;
}

// Whether the flasher failed only because its stub did not start.
bool stubDidNotStart(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const loader::StubStartError&) {
        return true;
    } catch (...) {
        return false;
    }
}

int flashFailed(UpdaterUi& ui, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const serial::SerialError&) {
        ui.LogOutputBox("Error, update error");
        ui._log().error("Serial communication error", describeError(failure));
    } catch (...) {
        ui._log().error("Unexpected error during ESP flash", describeError(failure));
    }
    return failure::kFlashFailed;
}

}  // namespace

std::vector<std::string> flasherArguments(const std::string& COMPortNumber, const RunState& run,
                                          const PartitionOffsets& offsets) {
    return {"--port",
            COMPortNumber,
            "--baud",
            std::string(kFlashBaud),
            "--before",
            "default_reset",
            "--after",
            "hard_reset",
            "--chip",
            "esp32",
            "write_flash",
            "--flash_mode",
            "dio",
            "--flash_size",
            "detect",
            "--flash_freq",
            "40m",
            // A region the robot already holds is compared, not written again.
            "--skip-unchanged",
            fmt::format("0x{:x}", kBootloaderOffset),
            run.BootloaderNamePath().string(),
            fmt::format("0x{:x}", kPartitionTableOffset),
            run.ParTablePathName().string(),
            offsets.otadata,
            run.OTADataPathName().string(),
            offsets.app0,
            run.ZEM2FirmwareNamePath().string(),
            offsets.spiffs,
            run.SpiffsPathName().string()};
}

std::vector<std::string> withoutStub(std::vector<std::string> arguments) {
    const auto at = arguments.begin() + static_cast<std::ptrdiff_t>(std::min(kOperationPosition, arguments.size()));
    arguments.insert(at, std::string(kNoStubOption));
    return arguments;
}

int espFlash(StageContext& stage, const std::string& COMPortNumber, const FlashStageOptions& options) {
    UpdaterUi& ui = stage.ui;
    const RunState& run = stage.run;
    ui.LogOutputBox(std::string(kLineSeparator) + "Preparing to update Tovik's software");
    support::OutputSink& writer = ui.verboseWriter();

    // A CSV left by an earlier run must never be read. Runs that flash the
    // same release at once (a station) share the folder and its CSV: each
    // deletes, writes and reads it in turn.
    std::string csv;
    {
        std::optional<support::FileLock> csvLock;
        try {
            csvLock.emplace(run.flashLocation.string() + ".lock", support::FileLock::Mode::Exclusive, stage.cancel,
                            kFlashLocationsLockWait);
        } catch (...) {
            ui._log().error("Could not lock the flash locations:", describeError(std::current_exception()));
            return failure::kFlashFailed;
        }
        DeleteFile(run.flashLocation);
        runPartitionTool(stage, writer);
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(run.flashLocation, ignored)) {
            ui.LogOutputBox("ERROR: Cannot extract memory location information (file '" + run.flashLocation.string() +
                            "' not found)");
            return failure::kFlashFailed;
        }
        try {
            csv = readSmallFile(run.flashLocation, kMaxFlashLocationsBytes);
        } catch (...) {
            ui._log().error("Could not read the flash locations:", describeError(std::current_exception()));
            return failure::kFlashFailed;
        }
    }
    const FlashLocations locations = FlashLocations::fromCsv(csv);
    ui._log().info("Flash locations: " + locations.describe());

    const std::optional<std::string> OTADataMemoryLocation = locations.offsetOf(kOtaDataPartition);
    const std::optional<std::string> ApplicationMemoryLocation = locations.offsetOf(kApplicationPartition);
    const std::optional<std::string> SpiffsMemoryLocation = locations.offsetOf(kSpiffsPartition);
    if (!OTADataMemoryLocation || !ApplicationMemoryLocation || !SpiffsMemoryLocation) {
        ui.LogOutputBox("ERROR: Could not identify partition locations from csv");
        return failure::kFlashFailed;
    }
    std::vector<std::string> arguments = flasherArguments(
        COMPortNumber, run, {*OTADataMemoryLocation, *ApplicationMemoryLocation, *SpiffsMemoryLocation});
    if (options.romLoaderOnly) arguments = withoutStub(std::move(arguments));

    const std::string_view hint = run.zemRevision == 1 ? "about 20 seconds" : "up to 2 minutes";
    ui.LogOutputBox("About to start updating your Tovik" + std::string(kLineSeparator) + "  This will take " +
                    std::string(hint) + std::string(kLineSeparator) + "  Please wait for this to complete");

    const ToolEntry flasher =
        options.flasher ? options.flasher
                        : ToolEntry([](const std::vector<std::string>& argv, const support::ToolContext& context) {
                              flasher::main(argv, context);
                          });
    std::exception_ptr failure = runFlasher(stage, flasher, arguments, writer);
    if (failure && !options.romLoaderOnly && stubDidNotStart(failure)) {
        ui._log().warning("The flasher stub did not start (" + describeError(failure) +
                          "); writing the firmware again through the ROM loader alone (" + std::string(kNoStubOption) +
                          ")");
        failure = runFlasher(stage, flasher, withoutStub(std::move(arguments)), writer);
    }
    if (failure) return flashFailed(ui, failure);

    ui.LogOutputBox("Stage 1/2 (ZEM firmware) of the update completed successfully!");
    return failure::kPass;
}

}  // namespace app
