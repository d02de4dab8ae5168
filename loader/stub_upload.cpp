// RAM downloads (begin, blocks, end) and the upload and start of the
// flasher stub, which turns a ROM loader object into a stub loader object.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "loader/esp_loader.h"
#include "support/bytes_repr.h"

namespace loader {

namespace {

// What the stub sends, as a bare frame, once it runs.
constexpr uint8_t kStubGreeting[] = {'O', 'H', 'A', 'I'};
// How long the stub may take to greet after the start.
constexpr double STUB_GREETING_TIMEOUT = DEFAULT_TIMEOUT;

struct Range {
    uint64_t start;
    uint64_t end;  // exclusive
};

}  // namespace

const StubImage* ESPLoader::STUB_CODE() const {
    const auto& table = *link_.stubImages;
    auto found = table.find(family());
    return found == table.end() ? nullptr : &found->second;
}

void ESPLoader::mem_begin(uint32_t size, uint32_t blocks, uint32_t blocksize, uint32_t offset) {
    if (IS_STUB()) {
        if (const StubImage* stub = STUB_CODE()) {
            const Range load{offset, uint64_t{offset} + size};
            const Range resident[] = {
                {stub->data_start, uint64_t{stub->data_start} + stub->data.size()},
                {stub->text_start, uint64_t{stub->text_start} + stub->text.size()},
            };
            for (const Range& range : resident) {
                if (load.start < range.end && load.end > range.start) {
                    throw FatalError(fmt::format(
                        "Software loader is resident at 0x{:08x}-0x{:08x}. Can't load binary at overlapping address "
                        "range 0x{:08x}-0x{:08x}. Either change binary loading address, or use the --no-stub option "
                        "to disable the software loader.",
                        range.start, range.end, load.start, load.end));
                }
            }
        }
    }
    check_command("enter RAM download mode", ESP_MEM_BEGIN, packWords({size, blocks, blocksize, offset}));
}

void ESPLoader::mem_block(std::span<const uint8_t> data, uint32_t seq) {
    Bytes request = packWords({static_cast<uint32_t>(data.size()), seq, 0, 0});
    request.insert(request.end(), data.begin(), data.end());
    check_command("write to target RAM", ESP_MEM_DATA, request, checksum(data));
}

void ESPLoader::mem_finish(uint32_t entrypoint) {
    const Bytes request = packWords({entrypoint == 0 ? 1u : 0u, entrypoint});
    if (IS_STUB()) {
        check_command("leave RAM download mode", ESP_MEM_END, request, 0, DEFAULT_TIMEOUT);
        return;
    }
    // The ROM may jump before it answers, or answer after the code has
    // started: its answer is awaited only briefly, and any failure ignored.
    // A frame other than the answer is the started code speaking; it is
    // kept for the next read instead of being dropped.
    command(ESP_MEM_END, request, 0, false);
    Bytes frame;
    try {
        frame = readFrame(MEM_END_ROM_TIMEOUT);
    } catch (const FatalError&) {
        return;
    }
    const bool isAnswer = frame.size() >= PACKET_HEADER_LENGTH && frame[0] == DIRECTION_RESPONSE && frame[1] == ESP_MEM_END;
    if (!isAnswer) pendingFrame_ = std::move(frame);
}

std::unique_ptr<ESPLoader> ESPLoader::run_stub(const StubImage* stub) {
    if (sync_stub_detected) {
        print("Stub is already running. No upload is necessary.");
        return make_stub_loader();
    }
    if (stub == nullptr) stub = STUB_CODE();
    if (stub == nullptr) {
        throw FatalError(fmt::format(
            "This build of romlink holds no flasher stub for {}; run with --no-stub to use the ROM loader.",
            CHIP_NAME()));
    }
    print("Uploading stub...");
    const std::pair<const Bytes*, uint32_t> fields[] = {{&stub->text, stub->text_start},
                                                         {&stub->data, stub->data_start}};
    for (const auto& [field, start] : fields) {
        if (field->empty()) continue;
        const auto length = static_cast<uint32_t>(field->size());
        const uint32_t blocks = (length + ESP_RAM_BLOCK - 1) / ESP_RAM_BLOCK;
        mem_begin(length, blocks, ESP_RAM_BLOCK, start);
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            const size_t from = size_t{seq} * ESP_RAM_BLOCK;
            const size_t count = std::min<size_t>(ESP_RAM_BLOCK, field->size() - from);
            mem_block(std::span<const uint8_t>(field->data() + from, count), seq);
        }
    }
    print("Running stub...");
    mem_finish(stub->entry);

    Bytes greeting;
    try {
        greeting = readFrame(STUB_GREETING_TIMEOUT);
    } catch (const FatalError&) {
        // Nothing (or no complete frame) came: the stub did not start.
        greeting.clear();
    }
    if (greeting != Bytes(std::begin(kStubGreeting), std::end(kStubGreeting))) {
        throw StubStartError(support::bytesRepr(greeting));
    }
    print("Stub running...");
    return make_stub_loader();
}

}  // namespace loader
