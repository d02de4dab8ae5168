// The simulated chip: reset, boot, ROM loader and line behaviour (see chip.h).
#include "sim/chip/chip.h"

#include <algorithm>

#include "sim/chip/chip_registers.h"
#include "sim/chip/rom_protocol.h"
#include "sim/chip/uart_clock.h"

namespace sim {

namespace {

// The ROM's receive buffer: the largest frame it takes (a RAM block of
// 0x1800 or a flash block, with headers and room to spare).
constexpr size_t kRomMaxFrame = 0x5000;

// Bytes sent at one rate and sampled at another come out as noise. The
// model keeps it simple and deterministic: every byte lands in 0xF0-0xFF,
// which is never a SLIP delimiter or escape, so a receiver sees garbage but
// never a frame.
std::vector<uint8_t> garble(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    for (auto& b : out) b = uint8_t(0xF0 | ((b * 7 + 3) & 0x0F));
    return out;
}

std::vector<uint8_t> textBytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

Chip::Chip(Scenario scenario)
    : facts_(chipFacts(scenario.chip)),
      scenario_(std::move(scenario)),
      xtalMHz_(scenario_.xtalMHz != 0 ? scenario_.xtalMHz : facts_.defaultXtalMHz),
      efuse_(facts_.efuse),
      flash_(scenario_.flash),
      loader_(facts_, scenario_, memory_, flash_),
      decoder_(kRomMaxFrame),
      circuit_(scenario_.resetCircuit),
      downloadResetsToIgnore_(scenario_.faults.ignoredDownloadResets),
      faultMatches_(scenario_.faults.answers.size(), 0) {
    loadChipRegisters(memory_, efuse_, facts_, scenario_);
    if (scenario_.startInDownloadMode) {
        mode_ = ChipMode::Download;
        setRomBaud(RateSource::Waiting);
    } else {
        memory_.preset(facts_.uartClkdivReg, programmedClockDivider(facts_, xtalMHz_, scenario_.firmwareBaud));
    }
    if (scenario_.robot) {
        if (scenario_.chip != ChipKind::Esp32)
            throw ScenarioError("the robot's board carries an ESP32, not an " + std::string(facts_.name));
        robot_ = std::make_unique<RobotFirmware>(*scenario_.robot, robotBoard());
        // Power on: the robot boots its firmware as it is switched on.
        if (mode_ == ChipMode::Firmware) {
            std::lock_guard lock(mutex_);
            bootFirmware();
        }
    }
}

Chip::~Chip() { output_.stop(); }

void Chip::attach(Sender send) { output_.setSender(std::move(send)); }

void Chip::setVanishHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    vanishHook_ = std::move(hook);
}

void Chip::setCableHook(std::function<void(bool plugged)> hook) {
    std::lock_guard lock(mutex_);
    cableHook_ = std::move(hook);
}

// ---- line events -----------------------------------------------------------

void Chip::modemLines(bool dtr, bool rts) {
    std::lock_guard lock(mutex_);
    switch (circuit_.apply(dtr, rts)) {
    case ResetCircuitModel::Edge::EnFell: enterReset(); break;
    case ResetCircuitModel::Edge::EnRose: startBoot(); break;
    case ResetCircuitModel::Edge::None:
        // On the auto-reset circuit the chip latches GPIO0 a little after EN
        // rises (the EN line's RC delay); a low GPIO0 at any time in that
        // window counts. This is what lets the classic sequence work although
        // its DTR and RTS changes reach the chip one at a time.
        if (mode_ == ChipMode::Booting && circuit_.kind() == ResetCircuit::AutoReset)
            strapSeen_ = strapSeen_ || circuit_.downloadStrap();
        break;
    }
}

void Chip::baudChanged(uint32_t baud) {
    std::lock_guard lock(mutex_);
    hostBaud_ = baud;
}

void Chip::disconnected() {
    std::lock_guard lock(mutex_);
    lineDown_ = false;
    // Closing the port releases both lines, as a serial driver does on hang-up.
    if (circuit_.apply(false, false) == ResetCircuitModel::Edge::EnRose) startBoot();
}

void Chip::receive(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (mode_ == ChipMode::Booting) finishBoot(bootGeneration_);
    if (mode_ == ChipMode::RamCode && stub_) return feedStub(bytes);
    if (mode_ == ChipMode::Firmware && robot_) return robot_->receive(bytes);
    if (mode_ != ChipMode::Download) return;  // in reset, in its application, or in RAM code
    if (scenario_.pacing.link) linkFreeAt_ = linkTime(bytes.size(), hostBaud_);
    // The ROM measures the host's rate from its first bytes.
    if (!romBaud_) setRomBaud(RateSource::Measured, hostBaud_);
    if (*romBaud_ != hostBaud_) {
        const auto noise = garble(bytes);
        decoder_.feed(noise, [this](std::vector<uint8_t>&& frame) { processFrame(std::move(frame)); });
    } else {
        decoder_.feed(bytes, [this](std::vector<uint8_t>&& frame) { processFrame(std::move(frame)); });
    }
}

// ---- reset and boot --------------------------------------------------------

void Chip::enterReset() {
    mode_ = ChipMode::Reset;
    if (robot_) robot_->halt();
    stub_.reset();
    ++bootGeneration_;
    efuse_.reset();  // the eFuse controller reloads its read registers
    output_.dropPendingOutput();  // a chip in reset stops transmitting
}

void Chip::startBoot() {
    mode_ = ChipMode::Booting;
    strapSeen_ = circuit_.downloadStrap();
    circuit_.consumeDownloadRequest();
    const uint64_t generation = ++bootGeneration_;
    output_.schedule(Clock::now() + std::chrono::milliseconds(scenario_.bootWindowMs), [this, generation] {
        std::lock_guard lock(mutex_);
        finishBoot(generation);
    });
}

void Chip::finishBoot(uint64_t generation) {
    if (mode_ != ChipMode::Booting || generation != bootGeneration_) return;
    bool download = strapSeen_;
    if (download && downloadResetsToIgnore_ > 0) {
        --downloadResetsToIgnore_;
        download = false;
    }
    bootInto(download);
}

uint32_t Chip::bootTextBaud() const {
    if (facts_.uartClockPerXtal == 0) return kBootTextBaudAt40MHz;
    return uint32_t(uint64_t(kBootTextBaudAt40MHz) * xtalMHz_ / 40);
}

void Chip::bootInto(bool download) {
    // The ROM starts first, whatever it then boots, and leaves its registers set.
    for (const RegisterValue& reg : facts_.romStartValues) memory_.preset(reg.address, reg.value);
    stub_.reset();
    decoder_.reset();
    loader_.restart();
    linkFreeAt_ = {};
    if (!download) return bootFirmware();
    mode_ = ChipMode::Download;
    setRomBaud(RateSource::Waiting);
    emit(textBytes(scenario_.downloadBootText.value_or(std::string(facts_.downloadBootText))), bootTextBaud());
}

void Chip::bootFirmware() {
    mode_ = ChipMode::Firmware;
    romBaud_.reset();
    memory_.preset(facts_.uartClkdivReg, programmedClockDivider(facts_, xtalMHz_, scenario_.firmwareBaud));
    emit(textBytes(scenario_.firmwareBootText.value_or(std::string(facts_.firmwareBootText))), bootTextBaud());
    if (robot_) return robot_->boot(Clock::now());
    emit(textBytes(scenario_.firmwareBanner), scenario_.firmwareBaud);
}

// ---- the robot ---------------------------------------------------------------

// What the robot's firmware reaches; it calls in with mutex_ held.
RobotBoard Chip::robotBoard() {
    RobotBoard board;
    board.readFlash = [this](uint32_t offset, uint32_t length) { return flash_.read(offset, length); };
    board.flashSize = flash_.size();
    board.chipRevision = scenario_.efuse.chipRevision;
    board.transmit = [this](std::string_view bytes) { emit(textBytes(bytes), scenario_.firmwareBaud); };
    board.schedule = [this](Clock::time_point due, std::function<void()> task) {
        output_.schedule(due, [this, task = std::move(task)] {
            std::lock_guard lock(mutex_);
            task();
        });
    };
    board.cable = [this](bool plugged) {
        if (!plugged) output_.dropPendingOutput();  // what had not left yet is lost with the cable
        output_.schedule(Clock::now(), [this, plugged] {
            std::function<void(bool)> hook;
            {
                std::lock_guard lock(mutex_);
                hook = cableHook_;
            }
            if (hook) hook(plugged);
        });
    };
    return board;
}

void Chip::setRomBaud(RateSource source, uint32_t baud) {
    switch (source) {
    case RateSource::Waiting:
        // Still set as it was for the boot text.
        romBaud_.reset();
        memory_.preset(facts_.uartClkdivReg, programmedClockDivider(facts_, xtalMHz_, bootTextBaud()));
        break;
    case RateSource::Measured:
        romBaud_ = baud;
        memory_.preset(facts_.uartClkdivReg, measuredClockDivider(facts_, xtalMHz_, baud));
        break;
    case RateSource::Changed:
        romBaud_ = baud;
        memory_.preset(facts_.uartClkdivReg, programmedClockDivider(facts_, xtalMHz_, baud));
        break;
    }
}

// ---- the loader ------------------------------------------------------------

void Chip::processFrame(std::vector<uint8_t>&& frame) {
    if (mode_ != ChipMode::Download) return;  // a frame after the loader has left
    LoaderOutcome outcome = loader_.handle(frame);
    if (scenario_.pacing.flash || scenario_.pacing.link)
        linkFreeAt_ = std::max(linkFreeAt_, Clock::now()) + outcome.busy;
    // A ROM that takes its time before it jumps answers late, or not at all.
    Clock::duration jumpDelay{};
    if (outcome.exit == LoaderExit::JumpToRam && scenario_.memEndAnswer != MemEndAnswer::Normal) {
        jumpDelay = std::chrono::milliseconds(scenario_.memEndDelayMs);
        if (scenario_.memEndAnswer == MemEndAnswer::Missing) outcome.answers.clear();
    }
    for (auto& packet : outcome.answers) {
        emitAnswer(outcome.command, std::move(packet), jumpDelay);
        if (lineDown_) break;
    }
    if (outcome.switchBaud) setRomBaud(RateSource::Changed, *outcome.switchBaud);
    switch (outcome.exit) {
    case LoaderExit::None: break;
    case LoaderExit::RunUserCode:
        decoder_.reset();
        bootFirmware();
        break;
    case LoaderExit::Reboot:
        // A software reset keeps the strapping latched at the last chip
        // reset, so the chip comes back into its ROM loader.
        bootInto(true);
        break;
    case LoaderExit::JumpToRam: runRamCode(outcome.entry, jumpDelay); break;
    }
}

// ---- code in RAM -------------------------------------------------------------

void Chip::runRamCode(uint32_t entry, Clock::duration startDelay) {
    mode_ = ChipMode::RamCode;
    ramEntry_ = entry;
    decoder_.reset();
    const StubImage* image = findStubImage(scenario_, memory_, entry);
    if (image == nullptr) return;  // code the simulator cannot run: the chip stays silent
    StubRunner::Hooks hooks{
        [this](std::vector<uint8_t> frame, bool answer, Clock::time_point readyAt, Clock::duration delay) {
            emitFromStub(std::move(frame), answer, readyAt, delay);
        },
        [this](uint32_t baud) { setRomBaud(RateSource::Changed, baud); },
    };
    stub_ = std::make_unique<StubRunner>(*image, facts_, scenario_, memory_, flash_, std::move(hooks));
    stub_->start(startDelay);
}

void Chip::feedStub(std::span<const uint8_t> bytes) {
    // The stub's UART keeps the rate the ROM loader left it at until the stub changes it.
    const uint32_t uartBaud = romBaud_.value_or(kRomDefaultBaud);
    const StubExit exit = uartBaud == hostBaud_ ? stub_->receive(bytes, hostBaud_)
                                                : stub_->receive(garble(bytes), hostBaud_);
    if (exit.kind == StubExitKind::None) return;
    stub_.reset();
    switch (exit.kind) {
    case StubExitKind::None: break;
    case StubExitKind::RunUserCode: bootFirmware(); break;
    case StubExitKind::Reboot: bootInto(true); break;  // the strap stays latched, as for the ROM's reboot
    case StubExitKind::JumpToRam: runRamCode(exit.entry, {}); break;
    }
}

void Chip::emitFromStub(std::vector<uint8_t> frame, bool answer, Clock::time_point readyAt, Clock::duration delay) {
    if (scenario_.pacing.flash || scenario_.pacing.link) linkFreeAt_ = std::max(linkFreeAt_, readyAt);
    if (answer) {
        const uint8_t command = frame[1];
        return emitAnswer(command, std::move(frame), delay);
    }
    // The greeting and a streamed read's data and digest: frames, not answers.
    emit(slipEncode(frame), romBaud_.value_or(kRomDefaultBaud), delay);
}

void Chip::emitAnswer(uint8_t requestCommand, std::vector<uint8_t> packet, Clock::duration delay) {
    const AnswerFault* fault = nullptr;
    for (size_t i = 0; i < scenario_.faults.answers.size(); ++i) {
        const auto& candidate = scenario_.faults.answers[i];
        if (candidate.command && *candidate.command != requestCommand) continue;
        const unsigned seen = ++faultMatches_[i];
        if (fault == nullptr && (candidate.occurrence == 0 || candidate.occurrence == seen)) fault = &candidate;
    }
    const uint32_t baud = romBaud_.value_or(kRomDefaultBaud);
    if (fault == nullptr) return emit(slipEncode(packet), baud, delay);

    switch (fault->kind) {
    case AnswerFaultKind::Drop: return;
    case AnswerFaultKind::CorruptFraming: {
        auto frame = slipEncode(packet);
        const uint8_t brokenEscape[] = {0xDB, 0x00};
        frame.insert(frame.begin() + 1, std::begin(brokenEscape), std::end(brokenEscape));
        return emit(std::move(frame), baud);
    }
    case AnswerFaultKind::CorruptPayload:
        if (packet.size() > 4) packet[4] ^= 0xFF;
        return emit(slipEncode(packet), baud);
    case AnswerFaultKind::Late:
        return emit(slipEncode(packet), baud, std::chrono::milliseconds(fault->delayMs));
    case AnswerFaultKind::GarbageBefore: {
        auto bytes = fault->garbage;
        auto frame = slipEncode(packet);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        return emit(std::move(bytes), baud);
    }
    case AnswerFaultKind::Vanish:
        lineDown_ = true;
        output_.dropPendingOutput();
        output_.schedule(Clock::now(), [this] {
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex_);
                hook = vanishHook_;
            }
            if (hook) hook();
        });
        return;
    }
}

Chip::Clock::time_point Chip::linkTime(size_t bytes, uint32_t baud) {
    // Ten bit times per byte: start bit, eight data bits, stop bit.
    const auto duration = std::chrono::nanoseconds(int64_t(bytes) * 10 * 1'000'000'000LL / std::max<uint32_t>(baud, 1));
    return std::max(linkFreeAt_, Clock::now()) + duration;
}

void Chip::emit(std::vector<uint8_t> bytes, uint32_t atBaud, Clock::duration extraDelay) {
    if (scenario_.faults.silent || lineDown_ || bytes.empty()) return;
    if (atBaud != hostBaud_) bytes = garble(bytes);
    Clock::time_point due{};
    if (scenario_.pacing.link) {
        linkFreeAt_ = linkTime(bytes.size(), atBaud);
        due = linkFreeAt_;
    } else if (scenario_.pacing.flash) {
        due = linkFreeAt_;
    }
    if (extraDelay.count() > 0) due = std::max(due, Clock::now()) + extraDelay;
    output_.send(std::move(bytes), due);
}

// ---- observation -----------------------------------------------------------

ChipMode Chip::mode() {
    std::lock_guard lock(mutex_);
    return mode_;
}

std::optional<uint32_t> Chip::romBaud() {
    std::lock_guard lock(mutex_);
    return romBaud_;
}

uint32_t Chip::readWord(uint32_t address) {
    std::lock_guard lock(mutex_);
    return memory_.read(address);
}

uint32_t Chip::efuseWord(size_t block, size_t index) {
    std::lock_guard lock(mutex_);
    return efuse_.word(block, index);
}

std::vector<uint8_t> Chip::readFlash(uint32_t offset, uint32_t length) {
    std::lock_guard lock(mutex_);
    return flash_.read(offset, length);
}

std::vector<RamSegment> Chip::ramSegments() {
    std::lock_guard lock(mutex_);
    return loader_.ramSegments();
}

std::optional<uint32_t> Chip::ramEntry() {
    std::lock_guard lock(mutex_);
    return ramEntry_;
}

bool Chip::stubRunning() {
    std::lock_guard lock(mutex_);
    return stub_ != nullptr;
}

}  // namespace sim
