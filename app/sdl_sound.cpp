// Sound playback through SDL2_mixer: opens the default audio device for the
// one sound and closes it again, so nothing stays open between runs.
#include <SDL.h>
#include <SDL_mixer.h>
#include <alsa/error.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "app/sound.h"

namespace app {

namespace {

// A sound that claims to play for longer than this is cut off: the run must end.
constexpr auto kLongestSound = std::chrono::seconds(10);
constexpr Uint32 kPollMilliseconds = 5;

std::string sdlReason() {
    const char* reason = SDL_GetError();
    return reason && *reason ? reason : "unknown reason";
}

// The ALSA library prints its own complaints ("ALSA lib pcm.c:...") on
// standard error when there is no sound card; the failure reaches the
// updater's log through SDL's error text, so the library's are dropped.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

class AudioSession {
public:
    AudioSession() {
        snd_lib_error_set_handler(ignoreAlsaMessage);
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw SoundError("no audio output: " + sdlReason());
        if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 2048) != 0) {
            const std::string reason = sdlReason();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            throw SoundError("cannot open the audio device: " + reason);
        }
    }
    ~AudioSession() {
        Mix_CloseAudio();
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;
};

}  // namespace

void SdlSoundPlayer::play(const std::filesystem::path& file, const WaitTask& waitTask) {
    // A missing or unreadable file is told as such, before any audio device is touched.
    if (!std::ifstream(file, std::ios::binary)) {
        throw SoundError(fmt::format("cannot open {}: {}", file.string(), std::strerror(errno ? errno : ENOENT)));
    }
    AudioSession session;
    std::unique_ptr<Mix_Music, void (*)(Mix_Music*)> music(Mix_LoadMUS(file.string().c_str()), Mix_FreeMusic);
    if (!music) throw SoundError(fmt::format("cannot play {}: {}", file.string(), sdlReason()));
    if (Mix_PlayMusic(music.get(), 1) != 0) throw SoundError(fmt::format("cannot play {}: {}", file.string(), sdlReason()));
    const auto start = std::chrono::steady_clock::now();
    while (Mix_PlayingMusic() != 0) {
        if (std::chrono::steady_clock::now() - start > kLongestSound) {
            Mix_HaltMusic();
            break;
        }
        if (waitTask) waitTask();
        SDL_Delay(kPollMilliseconds);
    }
}

}  // namespace app
