// Playing the short sound that marks a passed update.
#pragma once

#include <filesystem>

#include "app/updater_ui.h"
#include "support/errors.h"

namespace app {

class SoundError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Sound error"; }
};

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Plays the file to its end, calling waitTask while it plays; throws
    // SoundError (with the reason) when it cannot.
    virtual void play(const std::filesystem::path& file, const WaitTask& waitTask) = 0;
};

// Plays through SDL2_mixer on the default audio device.
class SdlSoundPlayer final : public SoundPlayer {
public:
    void play(const std::filesystem::path& file, const WaitTask& waitTask) override;
};

}  // namespace app
