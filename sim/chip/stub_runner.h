// The flasher stub running in a simulated chip's RAM.
//
// When the ROM loader jumps into a RAM download that is one of the scenario's
// stub images, the chip hands its line to a StubRunner: the host build of the
// portable stub core (stub/core) wired to the chip's own flash, memory and
// UART. The runner sends the greeting, answers the stub's command set with
// its 2-byte status, and reports when the stub leaves (running the
// application, rebooting, or jumping into other downloaded code).
//
// The core is built with four frame buffers, as the ESP32's image (stub/
// chips/chip_images.cmake), for every chip.
//
// Time: with pacing on the runner keeps the stub's own timeline, in two
// parts. Bytes from the host arrive at the line rate; the line side takes
// those that have arrived by the handler's moment, also between the steps of
// its flash work (the chip's flash driver drains the line in its busy wait).
// The handler takes a frame once it has arrived and its previous work is
// done; with none to take it runs the next erase step of a flash write ahead
// of the data, and with nothing at all to do it waits for the next bytes.
// Erasing, programming and reading flash take the flash model's times
// (spi_flash.h) and the delay word of a register write its microseconds. A
// write block the core answers ahead (while earlier ones wait to be
// programmed) is answered once it had arrived and a buffer was spare for the
// next one, the moment the handler gave that buffer back; every other frame
// when the handler sends it. Every frame is handed to the chip with that
// moment, so that answers given before or during the flash work leave before
// that work ends. The UART is full duplex: the host's bytes arrive while the
// stub's leave.
//
// Not thread-safe: the chip calls it under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "sim/chip/address_space.h"
#include "sim/chip/chip_facts.h"
#include "sim/line/output_queue.h"
#include "sim/chip/scenario.h"
#include "sim/chip/spi_flash.h"

namespace sim {

// How the stub left, if it did.
enum class StubExitKind {
    None,
    RunUserCode,  // RUN_USER_CODE: the application in flash runs
    Reboot,       // a flash write ended with a reboot: a software reset
    JumpToRam,    // a RAM download ended with an entry point
};

struct StubExit {
    StubExitKind kind = StubExitKind::None;
    uint32_t entry = 0;
};

// The stub image among `scenario.stubImages` that the chip's RAM holds for a
// jump to `entry` (its chip, its entry, its text and data in place), or null.
const StubImage* findStubImage(const Scenario& scenario, const AddressSpace& memory, uint32_t entry);

class StubRunner {
public:
    using Clock = OutputQueue::Clock;

    // What the runner needs from the chip around it.
    struct Hooks {
        // One frame the stub sends (its SLIP payload), ready to leave at
        // `readyAt` on the stub's timeline (meaningful with pacing on), and
        // held back `delay` more in any case. `answer`: an answer packet to
        // a request (not the greeting, a streamed read's data or its digest).
        std::function<void(std::vector<uint8_t> frame, bool answer, Clock::time_point readyAt, Clock::duration delay)>
            send;
        // The stub switched its UART to `baud` (after its answer was handed to send).
        std::function<void(uint32_t baud)> setBaud;
    };

    StubRunner(const StubImage& image, const ChipFacts& facts, const Scenario& scenario, AddressSpace& memory,
               SpiFlash& flash, Hooks hooks);
    ~StubRunner();
    StubRunner(const StubRunner&) = delete;
    StubRunner& operator=(const StubRunner&) = delete;

    // The stub starts: its greeting leaves after `delay`.
    void start(Clock::duration delay = {});
    // Bytes from the line as the chip's UART took them, sent by the host at
    // `hostBaud`. Runs the stub until it has caught up; the exit tells the
    // chip whether the stub is still there (after an exit the runner takes
    // nothing more).
    StubExit receive(std::span<const uint8_t> bytes, uint32_t hostBaud);

private:
    struct Board;  // the stub core and the hardware it drives
    std::unique_ptr<Board> board_;
};

}  // namespace sim
