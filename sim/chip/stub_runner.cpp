// The flasher stub in a simulated chip's RAM (see stub_runner.h).
#include "sim/chip/stub_runner.h"

#include <algorithm>
#include <array>
#include <deque>

#include "sim/chip/slip_peer.h"
#include "sim/chip/spi_controller.h"
#include "stub_core.h"

namespace sim {

namespace {

// The largest frame the stub sends: a streamed-read packet, escaped bytes
// decoded, with room to spare.
constexpr size_t kStubMaxFrame = STUB_READ_PACKET_MAX + 64;

// Polls of the core that move nothing: after this many in a row it has
// caught up (it takes one waiting frame per poll, and all its frames can wait).
constexpr int kIdlePolls = STUB_FRAMES + 1;

uint8_t memoryByte(const AddressSpace& memory, uint32_t address) {
    return uint8_t(memory.read(address & ~3u) >> ((address & 3u) * 8));
}

bool holds(const AddressSpace& memory, uint32_t start, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (memoryByte(memory, start + uint32_t(i)) != bytes[i]) return false;
    return true;
}

// Half-open ranges [aStart, aStart + aSize) and [bStart, bStart + bSize), in 64 bits.
bool overlaps(uint32_t aStart, uint64_t aSize, uint32_t bStart, uint64_t bSize) {
    return aSize != 0 && bSize != 0 && aStart < bStart + bSize && bStart < aStart + aSize;
}

}  // namespace

const StubImage* findStubImage(const Scenario& scenario, const AddressSpace& memory, uint32_t entry) {
    for (const StubImage& image : scenario.stubImages) {
        if (image.chip == scenario.chip && image.entry == entry && holds(memory, image.text_start, image.text) &&
            holds(memory, image.data_start, image.data))
            return &image;
    }
    return nullptr;
}

// The stub core and the board it runs on: the callbacks of struct stub_hw,
// each one the chip's own model of that piece of hardware.
struct StubRunner::Board {
    Board(const StubImage& image, const ChipFacts& chipFacts, const Scenario& chipScenario, AddressSpace& chipMemory,
         SpiFlash& chipFlash, Hooks chipHooks)
        : facts(chipFacts),
          scenario(chipScenario),
          memory(chipMemory),
          flash(chipFlash),
          hooks(std::move(chipHooks)),
          textStart(image.text_start),
          textSize(image.text.size()),
          dataStart(image.data_start),
          dataSize(image.data.size()),
          core(std::make_unique<stub_core>()),
          output(kStubMaxFrame) {
        hw.ctx = this;
        hw.recv = recv;
        hw.send = send;
        hw.set_baud = setBaud;
        hw.flash_read = flashRead;
        hw.flash_erase = flashErase;
        hw.flash_write = flashWrite;
        hw.flash_attach = nullptr;
        hw.flash_set_params = nullptr;
        hw.read_reg = readReg;
        hw.write_reg = writeReg;
        hw.mem_write = memWrite;
        hw.delay_us = delayUs;
        hw.run_user_code = runUserCode;
        hw.reboot = reboot;
        hw.jump = jump;
        const stub_config config{flash.size(), uint8_t(scenario.stubOverlap ? 1 : 0)};
        stub_core_init(core.get(), &hw, &config);
    }

    static Board& self(void* ctx) { return *static_cast<Board*>(ctx); }
    bool paced() const { return scenario.pacing.flash || scenario.pacing.link; }
    void busy(Clock::duration duration) {
        if (scenario.pacing.flash) readyAt += duration;
    }
    // Erasing and programming: the handler waits for the flash while the
    // line side goes on taking bytes (the chip's driver drains the line in
    // its busy wait), so bytes taken from now on do not hold the handler up.
    void flashWork(Clock::duration duration) {
        busy(duration);
        handlerInFlashWork = true;
    }

    // Follows the frame buffers' states: when each one was given back (on
    // the handler's timeline) and when the frame in it was complete (on the
    // line's).
    void noteFrames() {
        for (size_t f = 0; f < STUB_FRAMES; ++f) {
            const uint8_t state = core->frame[f].state;
            if (state == FRAME_FREE && seen[f] != FRAME_FREE) {
                freeAt[f] = readyAt;
                answeredAhead[f] = false;
            }
            if (state >= FRAME_READY && seen[f] < FRAME_READY) doneAt[f] = lineAt;
            seen[f] = state;
        }
    }

    // When the frame the stub sends now leaves. An answer to a block taken
    // ahead (answered while the handler is still busy with earlier ones)
    // leaves once the block had arrived and a buffer was spare for the next
    // one (the core's rule); everything else when the handler sends it.
    Clock::time_point sendMoment() {
        noteFrames();
        for (size_t f = 0; f < STUB_FRAMES; ++f) {
            if (core->frame[f].state != FRAME_ACCEPTED || answeredAhead[f]) continue;
            answeredAhead[f] = true;
            size_t spare = core->rx_fill;
            if (core->frame[spare].state == FRAME_FILLING) spare = (spare + 1) % STUB_FRAMES;
            return std::max(doneAt[f], freeAt[spare]);
        }
        return readyAt;
    }
    bool inFlash(uint32_t addr, uint32_t len) const { return len <= flash.size() && addr <= flash.size() - len; }

    // The core has an erase step to run ahead of its flash write's data
    // whenever it finds nothing to handle (the core's own condition).
    bool erasesAhead() const {
        const stub_write& w = core->write;
        return core->read.active == 0 && w.kind != 0 && w.kind != ESP_MEM_BEGIN && w.error == STUB_OK &&
               w.erase_next < w.erase_end;
    }
    bool frameWaiting() const {
        const uint8_t state = core->frame[core->rx_handle].state;
        return state == FRAME_READY || state == FRAME_ACCEPTED;
    }

    // Polls the core until it has caught up with the line or has left. A
    // poll moved something when it called into the hardware or took bytes
    // the core had already fetched from the line (a streamed read takes
    // acknowledgements without calling out).
    //
    // A handler with nothing to handle runs an erase step ahead of the data
    // at its own moment; the runner knows the line only up to the last byte
    // the host has sent (none sent later arrives earlier than that, nor
    // earlier than now), so it leaves such a step for the next bytes when the
    // handler's moment lies beyond.
    void run() {
        for (int still = 0; still < kIdlePolls && exit.kind == StubExitKind::None;) {
            if (input.empty() && !frameWaiting() && erasesAhead() && readyAt >= std::max(rxFreeAt, Clock::now()))
                break;
            const uint64_t before = activity;
            const uint32_t linePosition = core->in_pos;
            // A frame is complete only once its bytes had arrived by the
            // handler's moment (recv), so the handler takes it no earlier.
            handlerInFlashWork = false;
            noteFrames();
            stub_core_poll(core.get());
            if (activity != before || core->in_pos != linePosition) {
                still = 0;
            } else if (input.empty() && stub_core_idle(core.get()) != 0) {
                break;
            } else {
                ++still;
            }
        }
    }

    static uint32_t recv(void* ctx, uint8_t* buf, uint32_t max) {
        Board& c = self(ctx);
        c.noteFrames();
        uint32_t taken = 0;
        while (taken < max && !c.input.empty()) {
            Arrival& front = c.input.front();
            // Bytes arrive on the handler's timeline: those that came after
            // its moment wait, and the handler waits for them only when it
            // has nothing else to do (no frame waiting, no erase step to run
            // ahead, not inside a step of flash work).
            if (front.at > c.readyAt) {
                if (c.handlerInFlashWork || c.frameWaiting() || c.erasesAhead()) break;
                c.readyAt = front.at;
            }
            const size_t n = std::min<size_t>(max - taken, front.bytes.size() - front.used);
            std::copy_n(front.bytes.begin() + ptrdiff_t(front.used), n, buf + taken);
            front.used += n;
            taken += uint32_t(n);
            c.lineAt = std::max(c.lineAt, front.at);
            if (front.used == front.bytes.size()) c.input.pop_front();
        }
        if (taken != 0) ++c.activity;
        return taken;
    }

    static void send(void* ctx, const uint8_t* data, uint32_t len) {
        Board& c = self(ctx);
        ++c.activity;
        // While a streamed read runs, everything the stub sends is its data
        // and, last, its digest; otherwise answers, and the greeting.
        const bool reading = c.core->read.active != 0;
        const Clock::time_point at = c.sendMoment();
        c.output.feed({data, len}, [&c, reading, at](std::vector<uint8_t>&& frame) {
            const bool answer = !reading && frame.size() >= PACKET_HEADER_LENGTH && frame[0] == DIRECTION_RESPONSE;
            c.hooks.send(std::move(frame), answer, at, c.sendDelay);
        });
    }

    static void setBaud(void* ctx, uint32_t newBaud, uint32_t) {
        Board& c = self(ctx);
        ++c.activity;
        c.hooks.setBaud(newBaud);
    }

    // Addresses past the flash chip are refused: the stub then answers with
    // its flash error instead of wrapping around, as the address lines of a
    // real chip would.
    static int flashRead(void* ctx, uint32_t addr, uint8_t* buf, uint32_t len) {
        Board& c = self(ctx);
        ++c.activity;
        if (!c.inFlash(addr, len)) return -1;
        const auto bytes = c.flash.read(addr, len);
        std::copy(bytes.begin(), bytes.end(), buf);
        c.busy(SpiFlash::readTime(len));
        return 0;
    }

    static int flashErase(void* ctx, uint32_t addr, uint32_t len) {
        Board& c = self(ctx);
        ++c.activity;
        if (!c.inFlash(addr, len)) return -1;
        c.flash.erase(addr, len);
        c.flashWork(SpiFlash::eraseTime(addr, len));
        return 0;
    }

    // Flash contents are not encrypted, whatever the flag (as on the ROM path).
    static int flashWrite(void* ctx, uint32_t addr, const uint8_t* data, uint32_t len, int) {
        Board& c = self(ctx);
        ++c.activity;
        if (!c.inFlash(addr, len)) return -1;
        c.flash.program(addr, {data, len});
        // The page program time, pro rata: the stub programs a stream in
        // pieces that need not end on page boundaries.
        const auto perPage = std::chrono::duration_cast<std::chrono::nanoseconds>(
            SpiFlash::programTime(SpiFlash::kPageSize));
        c.flashWork(perPage * int64_t(len) / int64_t(SpiFlash::kPageSize));
        return 0;
    }

    static int readReg(void* ctx, uint32_t addr, uint32_t* value) {
        Board& c = self(ctx);
        ++c.activity;
        *value = c.memory.read(addr);
        return 0;
    }

    // A register write as the chip's bus takes it: setting the SPI
    // controller's start bit runs the user command the registers describe
    // (the host's raw flash commands go this way with the stub too), and the
    // bit reads back as 0 once done. Read-only words keep their value.
    static int writeReg(void* ctx, uint32_t addr, uint32_t value) {
        Board& c = self(ctx);
        ++c.activity;
        if (addr == c.facts.spi.base && (value & kSpiCmdUsr) != 0) {
            runSpiUserCommand(c.facts.spi, c.memory, c.flash);
            value &= ~kSpiCmdUsr;
        }
        c.memory.write(addr, value);
        return 0;
    }

    // RAM downloads through the stub; the stub's own text and data are refused.
    static int memWrite(void* ctx, uint32_t addr, const uint8_t* data, uint32_t len) {
        Board& c = self(ctx);
        ++c.activity;
        if (overlaps(addr, len, c.textStart, c.textSize) || overlaps(addr, len, c.dataStart, c.dataSize)) return -1;
        c.memory.writeBytes(addr, {data, len});
        return 0;
    }

    static void delayUs(void* ctx, uint32_t us) {
        Board& c = self(ctx);
        ++c.activity;
        if (c.paced()) c.readyAt += std::chrono::microseconds(us);
    }

    static void runUserCode(void* ctx) { self(ctx).leave({StubExitKind::RunUserCode, 0}); }
    static void reboot(void* ctx) { self(ctx).leave({StubExitKind::Reboot, 0}); }
    static void jump(void* ctx, uint32_t entry) { self(ctx).leave({StubExitKind::JumpToRam, entry}); }

    void leave(StubExit how) {
        ++activity;
        if (exit.kind == StubExitKind::None) exit = how;
    }

    // Bytes from the host and the moment their last byte has arrived.
    struct Arrival {
        std::vector<uint8_t> bytes;
        size_t used = 0;
        Clock::time_point at;
    };

    const ChipFacts& facts;
    const Scenario& scenario;
    AddressSpace& memory;
    SpiFlash& flash;
    Hooks hooks;
    const uint32_t textStart;
    const uint64_t textSize;
    const uint32_t dataStart;
    const uint64_t dataSize;

    stub_hw hw{};
    std::unique_ptr<stub_core> core;  // about 100 KB: four frame buffers and the inflater's window
    std::deque<Arrival> input;
    SlipDecoder output;
    Clock::time_point readyAt{};    // the handler's timeline: when it is done with what it has taken
    Clock::time_point lineAt{};     // the line side's: when the bytes it has taken had arrived
    bool handlerInFlashWork = false;  // the handler has erased or programmed since it took its frame
    std::array<uint8_t, STUB_FRAMES> seen{};              // each frame buffer's state when last looked at
    std::array<Clock::time_point, STUB_FRAMES> freeAt{};  // when the handler gave it back
    std::array<Clock::time_point, STUB_FRAMES> doneAt{};  // when its frame had arrived
    std::array<bool, STUB_FRAMES> answeredAhead{};        // its block has been answered ahead
    Clock::time_point rxFreeAt{};   // when the host's bytes so far have all arrived
    Clock::duration sendDelay{};    // held back on top (the greeting after a slow jump)
    uint64_t activity = 0;          // calls into the hardware, to see whether a poll moved anything
    StubExit exit;
};

StubRunner::StubRunner(const StubImage& image, const ChipFacts& facts, const Scenario& scenario,
                       AddressSpace& memory, SpiFlash& flash, Hooks hooks)
    : board_(std::make_unique<Board>(image, facts, scenario, memory, flash, std::move(hooks))) {}

StubRunner::~StubRunner() = default;

void StubRunner::start(Clock::duration delay) {
    Board& c = *board_;
    c.readyAt = std::max(c.readyAt, Clock::now());
    c.sendDelay = delay;
    stub_core_start(c.core.get());
    c.sendDelay = {};
}

StubExit StubRunner::receive(std::span<const uint8_t> bytes, uint32_t hostBaud) {
    Board& c = *board_;
    if (c.exit.kind != StubExitKind::None || bytes.empty()) return c.exit;
    Clock::time_point arrived = Clock::now();
    if (c.scenario.pacing.link) {
        // Ten bit times per byte at the host's rate.
        const auto transfer =
            std::chrono::nanoseconds(int64_t(bytes.size()) * 10 * 1'000'000'000LL / std::max<uint32_t>(hostBaud, 1));
        c.rxFreeAt = std::max(c.rxFreeAt, arrived) + transfer;
        arrived = c.rxFreeAt;
    }
    c.input.push_back({{bytes.begin(), bytes.end()}, 0, arrived});
    c.run();
    return c.exit;
}

}  // namespace sim
