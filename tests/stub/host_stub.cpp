// The host driver of the flasher stub core used by the stub tests.
#include "host_stub.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tests/common/slip_oracle.h"

namespace stubtest {

// Splits each value into four bytes, lowest first, whatever the host's byte order: 0x01020304
// becomes 04 03 02 01.
Bytes words(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// Inverse of words() for one value. The caller must ensure that offset + 3 lies inside the span,
// as nothing here checks it; parseResponse tests the frame size first.
uint32_t wordAt(std::span<const uint8_t> bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

Bytes slipEncode(std::span<const uint8_t> payload) { return tests::slip::encode(payload); }

Bytes requestPacket(uint8_t op, std::span<const uint8_t> data, uint32_t checksum) {
    // The length field holds the low 16 bits of the data size, low byte first: a 0x4000-byte block
    // with its 16 bytes of block header gives 0x4010, sent as 10 40.
    Bytes out{0x00, op, uint8_t(data.size()), uint8_t(data.size() >> 8)};
    Bytes chk = words({checksum});
    out.insert(out.end(), chk.begin(), chk.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

uint8_t dataChecksum(std::span<const uint8_t> data) {
    // The XOR starts from 0xEF, so empty data yields 0xEF, and the bytes 01 02 yield 0xEF ^ 0x01 ^
    // 0x02 = 0xEC.
    uint8_t sum = 0xEF;
    for (uint8_t b : data)
        sum ^= b;
    return sum;
}

Bytes blockData(std::span<const uint8_t> block, uint32_t seq) {
    Bytes out = words({uint32_t(block.size()), seq, 0, 0});
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::optional<Response> parseResponse(std::span<const uint8_t> frame) {
    // Ten bytes are the 8-byte header plus the two status bytes. Without this minimum, the data
    // range below could end before it starts.
    if (frame.size() < 10 || frame[0] != 0x01)
        return std::nullopt;
    Response r;
    r.op = frame[1];
    r.value = wordAt(frame, 4);
    r.data.assign(frame.begin() + 8, frame.end() - 2);
    r.status = frame[frame.size() - 2];
    r.error = frame[frame.size() - 1];
    // The length field counts the status bytes too, so a frame of exactly 10 bytes must carry a
    // length of 2.
    if (size_t(frame[2] | frame[3] << 8) != frame.size() - 8)
        return std::nullopt;
    return r;
}

HostStub::HostStub(HostStubOptions options) : options_(options), core_(std::make_unique<stub_core>()) {
    flash_.assign(options.flashSize, 0xFF);
    // The callbacks are static, so each one gets its object back through this pointer. It ties the
    // hardware table to this object's address, which a copy would not share.
    hw_.ctx = this;
    hw_.recv = recv;
    hw_.send = send;
    hw_.set_baud = setBaud;
    hw_.flash_read = flashRead;
    hw_.flash_erase = flashErase;
    hw_.flash_write = flashWrite;
    hw_.flash_attach = flashAttach;
    hw_.flash_set_params = flashSetParams;
    hw_.read_reg = readReg;
    hw_.write_reg = writeReg;
    hw_.mem_write = memWrite;
    hw_.delay_us = delayUs;
    hw_.run_user_code = runUserCode;
    hw_.reboot = reboot;
    hw_.jump = jump;
    stub_config config{options.flashSize, uint8_t(options.overlap)};
    stub_core_init(core_.get(), &hw_, &config);
}

void HostStub::pushRaw(std::span<const uint8_t> bytes) {
    // Drops what recv has already handed over before the position goes back to zero, so unread
    // bytes keep their order ahead of the new ones. With 10 bytes held and 6 read, the last 4 move
    // to the front.
    input_.erase(input_.begin(), input_.begin() + ptrdiff_t(inputPos_));
    inputPos_ = 0;
    input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void HostStub::pushFrame(std::span<const uint8_t> payload) {
    pushRaw(slipEncode(payload));
}

void HostStub::pushRequest(uint8_t op, std::span<const uint8_t> data, uint32_t checksum) {
    pushFrame(requestPacket(op, data, checksum));
}

void HostStub::pushBlock(uint8_t op, std::span<const uint8_t> block, uint32_t seq) {
    // The checksum covers the block alone, not the four words blockData puts before it.
    pushRequest(op, blockData(block, seq), dataChecksum(block));
}

void HostStub::pump() {
    // Every frame can wait at once, and the core takes one per poll.
    for (int still = 0; still < STUB_FRAMES + 1;) {
        size_t before = pendingInput() + output_.size() + events_.size();
        stub_core_poll(core_.get());
        // Any change in the sum restarts the count, so the loop ends only after STUB_FRAMES + 1
        // polls in a row leave it unchanged; with four buffers that is five.
        still = (pendingInput() + output_.size() + events_.size() == before) ? still + 1 : 0;
    }
}

std::vector<Bytes> HostStub::takeFrames() {
    tests::slip::Decoded decoded = tests::slip::decode(output_);
    if (decoded.brokenEscape)
        throw std::runtime_error("stub sent a bad SLIP escape");
    if (decoded.openFrame)
        throw std::runtime_error("stub left a frame open");
    // Cleared only once both checks have passed, so after a throw the raw bytes are still there.
    output_.clear();
    return std::move(decoded.frames);
}

Response HostStub::request(uint8_t op, std::span<const uint8_t> data, uint32_t checksum) {
    pushRequest(op, data, checksum);
    pump();
    auto frames = takeFrames();
    // Answers left unread from earlier pushes count here as well, so collect them with takeFrames
    // before calling this.
    if (frames.size() != 1)
        throw std::runtime_error("expected one answer, got " + std::to_string(frames.size()) + " frames");
    auto r = parseResponse(frames[0]);
    if (!r)
        throw std::runtime_error("the answer is not a response packet");
    return *r;
}

Response HostStub::block(uint8_t op, std::span<const uint8_t> data, uint32_t seq) {
    return request(op, blockData(data, seq), dataChecksum(data));
}

uint32_t HostStub::recv(void* ctx, uint8_t* buf, uint32_t max) {
    auto* self = static_cast<HostStub*>(ctx);
    // The smallest limit wins, and 0 means nothing is waiting. With 5000 bytes pending, a max of
    // 8192 and the default chunk of 4096, the first call gives 4096 and the next 904.
    uint32_t n = std::min<uint32_t>({max, self->options_.recvChunk, uint32_t(self->pendingInput())});
    std::copy_n(self->input_.begin() + ptrdiff_t(self->inputPos_), n, buf);
    self->inputPos_ += n;
    return n;
}

void HostStub::send(void* ctx, const uint8_t* data, uint32_t len) {
    auto* self = static_cast<HostStub*>(ctx);
    self->output_.insert(self->output_.end(), data, data + len);
    // Logs the total output waiting since the last takeFrames, not the length of this call.
    self->events_.push_back({HwEvent::Send, uint32_t(self->output_.size())});
}

void HostStub::setBaud(void* ctx, uint32_t newBaud, uint32_t oldBaud) {
    static_cast<HostStub*>(ctx)->events_.push_back({HwEvent::SetBaud, newBaud, oldBaud});
}

// The core must never reach past the flash size it knows (the host may claim
// more flash than this board has, which the driver then refuses).
void HostStub::checkInside(uint32_t addr, uint32_t len) const {
    // Comparing len first keeps the subtraction from wrapping, and addr + len is never formed. For
    // a flash of 0x100000, addr 0xFFFFF000 with len 0x2000 would wrap to 0x1000 as a sum, but is
    // caught here.
    if (len > core_->flash_size || addr > core_->flash_size - len) {
        std::fprintf(stderr, "stub core reached outside its flash: 0x%x + 0x%x\n", addr, len);
        std::abort();
    }
}

int HostStub::flashRead(void* ctx, uint32_t addr, uint8_t* buf, uint32_t len) {
    auto* self = static_cast<HostStub*>(ctx);
    self->checkInside(addr, len);
    // The core's flash size can exceed the backing buffer, so passing checkInside does not make
    // the access valid for flash_.
    if (!self->inFlash(addr, len))
        return -1;
    // Fails when the chosen address falls in [addr, addr + len). For a read of 0x1000 bytes at
    // 0x1000, 0x1800 fails it and 0x2000 does not.
    if (self->failReadAt && *self->failReadAt >= addr && *self->failReadAt - addr < len)
        return -1;
    std::copy_n(self->flash_.begin() + addr, len, buf);
    return 0;
}

int HostStub::flashErase(void* ctx, uint32_t addr, uint32_t len) {
    auto* self = static_cast<HostStub*>(ctx);
    // Logged before the checks, so refused erases appear in the events too.
    self->events_.push_back({HwEvent::Erase, addr, len});
    self->checkInside(addr, len);
    // Accepts an aligned 4 KB sector, an aligned 64 KB block or the whole flash as the core knows
    // it; 0x10000 bytes at 0x8000 are refused.
    bool unit = (len == 0x1000 && addr % 0x1000 == 0) || (len == 0x10000 && addr % 0x10000 == 0) ||
                (addr == 0 && len == self->core_->flash_size);
    if (!unit || !self->inFlash(addr, len))
        return -1;
    if (self->failEraseAt && *self->failEraseAt >= addr && *self->failEraseAt - addr < len)
        return -1;
    std::fill_n(self->flash_.begin() + addr, len, 0xFF);
    return 0;
}

int HostStub::flashWrite(void* ctx, uint32_t addr, const uint8_t* data, uint32_t len, int encrypted) {
    auto* self = static_cast<HostStub*>(ctx);
    // The top bit of the logged length marks an encrypted write: 0x400 bytes appear as 0x80000400.
    self->events_.push_back({HwEvent::Write, addr, len | (encrypted ? 0x80000000u : 0)});
    self->checkInside(addr, len);
    if (self->onWrite)
        self->onWrite(addr);
    if (!self->inFlash(addr, len))
        return -1;
    if (self->failWriteAt && *self->failWriteAt >= addr && *self->failWriteAt - addr < len)
        return -1;
    // AND lets programming clear bits but not set them: writing 0x3C over 0xF0 leaves 0x30.
    for (uint32_t i = 0; i < len; i++)
        self->flash_[addr + i] &= data[i];
    // Runs after onWrite, so input pushed by that callback can reach the core before this write
    // returns.
    if (self->options_.serviceWhileProgramming)
        stub_core_rx_service(self->core_.get());
    return 0;
}

int HostStub::flashAttach(void* ctx, uint32_t pins) {
    static_cast<HostStub*>(ctx)->events_.push_back({HwEvent::Attach, pins});
    return 0;
}

int HostStub::flashSetParams(void* ctx, const stub_flash_params* params) {
    auto* self = static_cast<HostStub*>(ctx);
    self->events_.push_back({HwEvent::SetParams, params->total_size, params->sector_size});
    return 0;
}

int HostStub::readReg(void* ctx, uint32_t addr, uint32_t* value) {
    auto* self = static_cast<HostStub*>(ctx);
    // Uses find rather than operator[], so reading an unknown address fails without creating a
    // register.
    auto it = self->registers_.find(addr);
    if (it == self->registers_.end())
        return -1;
    *value = it->second;
    return 0;
}

int HostStub::writeReg(void* ctx, uint32_t addr, uint32_t value) {
    auto* self = static_cast<HostStub*>(ctx);
    self->events_.push_back({HwEvent::WriteReg, addr, value});
    auto it = self->registers_.find(addr);
    // Only registers already in the map accept a write, so a test must add them first; a refused
    // write is still logged.
    if (it == self->registers_.end())
        return -1;
    it->second = value;
    return 0;
}

int HostStub::memWrite(void* ctx, uint32_t addr, const uint8_t* data, uint32_t len) {
    auto* self = static_cast<HostStub*>(ctx);
    self->events_.push_back({HwEvent::MemWrite, addr, len});
    // Refuses any download that overlaps the half-open window, summing in 64 bits so the end
    // cannot wrap. With the defaults, 0x1000 bytes at 0x400BD000 end exactly at the window and
    // pass; one more byte is refused.
    if (addr < self->ramRefusedTo && addr + uint64_t(len) > self->ramRefusedFrom)
        return -1;
    for (uint32_t i = 0; i < len; i++)
        self->ram_[addr + i] = data[i];
    return 0;
}

void HostStub::delayUs(void* ctx, uint32_t us) {
    // No time passes; the requested delay is only recorded.
    static_cast<HostStub*>(ctx)->events_.push_back({HwEvent::Delay, us});
}

void HostStub::runUserCode(void* ctx) {
    static_cast<HostStub*>(ctx)->events_.push_back({HwEvent::RunUserCode});
}

void HostStub::reboot(void* ctx) {
    // Control returns to the core here, as it does after runUserCode and jump, so a test sees
    // these exits only as events.
    static_cast<HostStub*>(ctx)->events_.push_back({HwEvent::Reboot});
}

void HostStub::jump(void* ctx, uint32_t entry) {
    static_cast<HostStub*>(ctx)->events_.push_back({HwEvent::Jump, entry});
}

}  // namespace stubtest
