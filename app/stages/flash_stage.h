// The flash stage, espFlash: learns from the release's own partition table
// where the OTA data, application and SPIFFS images go (the partition tool
// writes the table's CSV form to "flashLocations.csv"), then has the flasher
// write all five images in one write_flash run on a worker thread and reset
// the chip into its new firmware. Gives 0 (written) or 2 (FAIL 2).
//
// One safety net: when the flasher fails only because its stub did not start
// on the chip, the stage warns and runs the flasher once more with
// "--no-stub", so the robot is still updated through the ROM loader.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/stages.h"
#include "support/tool.h"

namespace app {

// A tool's in-process entry point: the argument list and the run's context.
using ToolEntry = std::function<void(const std::vector<std::string>& argv, const support::ToolContext& context)>;

struct FlashStageOptions {
    // The flasher's entry point; empty: romlink's (flasher::main).
    ToolEntry flasher;
    // Talk to the ROM loader only ("--no-stub" from the first run on), for
    // chips or simulators without a working flasher stub.
    bool romLoaderOnly = false;
};

// The flasher's fixed settings.
inline constexpr std::string_view kFlashBaud = "921600";
inline constexpr std::string_view kNoStubOption = "--no-stub";

// The offsets of the three partitions the stage needs, as the CSV writes them.
struct PartitionOffsets {
    std::string otadata;
    std::string app0;
    std::string spiffs;
};

// The flasher's 27 arguments for one run.
std::vector<std::string> flasherArguments(const std::string& COMPortNumber, const RunState& run,
                                          const PartitionOffsets& offsets);

// The same list with "--no-stub" among the options before the operation.
std::vector<std::string> withoutStub(std::vector<std::string> arguments);

int espFlash(StageContext& stage, const std::string& COMPortNumber, const FlashStageOptions& options = {});

}  // namespace app
