// The flasher stub core run on the host, for tests: RAM-backed NOR flash
// (erase sets 0xFF, programming can only clear bits), registers and RAM in
// maps, the serial line as byte buffers, and a log of every call the core
// makes into its hardware interface. Tests push request frames in, pump the
// core until it has caught up, and read the answer frames out.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "stub_core.h"

namespace stubtest {

using Bytes = std::vector<uint8_t>;

Bytes words(std::initializer_list<uint32_t> values);
uint32_t wordAt(std::span<const uint8_t> bytes, size_t offset);
Bytes slipEncode(std::span<const uint8_t> payload);
// The request packet before framing; `checksum` goes into the header as is.
Bytes requestPacket(uint8_t op, std::span<const uint8_t> data, uint32_t checksum = 0);
uint8_t dataChecksum(std::span<const uint8_t> data);
// The data of a block command: length, sequence number, 0, 0, the block.
Bytes blockData(std::span<const uint8_t> block, uint32_t seq);

struct Response {
    uint8_t op = 0;
    uint32_t value = 0;
    Bytes data;  // without the status bytes
    uint8_t status = 0xFF;
    uint8_t error = 0xFF;
};
// Parses an answer frame; nullopt when it is not one.
std::optional<Response> parseResponse(std::span<const uint8_t> frame);

struct HwEvent {
    enum Kind { Send, Erase, Write, SetBaud, Attach, SetParams, WriteReg, MemWrite, Delay, RunUserCode, Reboot, Jump };
    Kind kind;
    uint32_t a = 0;
    uint32_t b = 0;
};

struct HostStubOptions {
    uint32_t flashSize = 1u << 20;
    bool overlap = true;
    uint32_t recvChunk = 4096;  // most bytes one recv call hands over
    // The flash driver drains the line while "programming", as a chip driver
    // does during its busy waits.
    bool serviceWhileProgramming = true;
};

class HostStub {
public:
    explicit HostStub(HostStubOptions options = {});
    HostStub(const HostStub&) = delete;
    HostStub& operator=(const HostStub&) = delete;

    void start() { stub_core_start(core_.get()); }
    void pushRaw(std::span<const uint8_t> bytes);
    void pushFrame(std::span<const uint8_t> payload);
    void pushRequest(uint8_t op, std::span<const uint8_t> data, uint32_t checksum = 0);
    void pushBlock(uint8_t op, std::span<const uint8_t> block, uint32_t seq);
    // Polls until neither the line nor the core moves any more.
    void pump();
    // The frames sent since the last call, decoded.
    std::vector<Bytes> takeFrames();
    // Sends one request, pumps, and returns the single answer it expects.
    Response request(uint8_t op, std::span<const uint8_t> data = {}, uint32_t checksum = 0);
    Response request(uint8_t op, std::initializer_list<uint32_t> data) { return request(op, words(data)); }
    Response block(uint8_t op, std::span<const uint8_t> block, uint32_t seq);

    Bytes& flash() { return flash_; }
    std::map<uint32_t, uint32_t>& registers() { return registers_; }
    std::map<uint32_t, uint8_t>& ram() { return ram_; }
    std::vector<HwEvent>& events() { return events_; }
    size_t pendingInput() const { return input_.size() - inputPos_; }
    stub_core* core() { return core_.get(); }

    // Fault injection: the flash driver fails at these addresses.
    std::optional<uint32_t> failWriteAt;
    std::optional<uint32_t> failReadAt;
    std::optional<uint32_t> failEraseAt;
    // Called as each program step starts, with its address.
    std::function<void(uint32_t)> onWrite;
    // RAM the chip refuses to download into (where the stub lives).
    uint32_t ramRefusedFrom = 0x400BE000;
    uint32_t ramRefusedTo = 0x400C0000;

private:
    static uint32_t recv(void* ctx, uint8_t* buf, uint32_t max);
    static void send(void* ctx, const uint8_t* data, uint32_t len);
    static void setBaud(void* ctx, uint32_t newBaud, uint32_t oldBaud);
    static int flashRead(void* ctx, uint32_t addr, uint8_t* buf, uint32_t len);
    static int flashErase(void* ctx, uint32_t addr, uint32_t len);
    static int flashWrite(void* ctx, uint32_t addr, const uint8_t* data, uint32_t len, int encrypted);
    static int flashAttach(void* ctx, uint32_t pins);
    static int flashSetParams(void* ctx, const stub_flash_params* params);
    static int readReg(void* ctx, uint32_t addr, uint32_t* value);
    static int writeReg(void* ctx, uint32_t addr, uint32_t value);
    static int memWrite(void* ctx, uint32_t addr, const uint8_t* data, uint32_t len);
    static void delayUs(void* ctx, uint32_t us);
    static void runUserCode(void* ctx);
    static void reboot(void* ctx);
    static void jump(void* ctx, uint32_t entry);

    void checkInside(uint32_t addr, uint32_t len) const;
    bool inFlash(uint32_t addr, uint32_t len) const { return len <= flash_.size() && addr <= flash_.size() - len; }

    HostStubOptions options_;
    stub_hw hw_{};
    std::unique_ptr<stub_core> core_;
    Bytes input_;
    size_t inputPos_ = 0;
    Bytes output_;
    Bytes flash_;
    std::map<uint32_t, uint32_t> registers_;
    std::map<uint32_t, uint8_t> ram_;
    std::vector<HwEvent> events_;
};

}  // namespace stubtest
