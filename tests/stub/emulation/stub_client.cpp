// The stub test client's operations, each a short exchange of commands.
#include "stub_client.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <stdexcept>

#include "loader/detect.h"
#include "loader/protocol.h"

namespace stubtest {

namespace {

// Drives an already running stub through the loader's command protocol, and makes the data that
// such tests write and compare. The constructor connects and insists on a stub; every operation
// then uses the same loader_, whose requests and replies must not interleave. Writes to flash and
// RAM follow one pattern of a begin command, numbered blocks and an end command, while a flash
// read is a stream acknowledged packet by packet. Failures of the client's own checks are thrown
// as std::runtime_error.
constexpr uint32_t kReadPacket = 0x1000;
constexpr uint32_t kReadWindow = 64;

}  // namespace

StubClient::StubClient(support::OutputSink& sink, const std::string& url) {
    loader_ = loader::detect_chip(loader::LinkContext(sink), url, {}, loader::ConnectMode::no_reset, 3);
    if (!loader_->IS_STUB() || !loader_->sync_stub_detected)
        throw std::runtime_error("the emulated stub did not answer as a running stub");
}

// blockSize must not be 0. The block count is rounded up over the bytes sent, so 5000 bytes in
// blocks of 4096 make 2; the begin command and the timeout use the uncompressed size even when the
// stream is compressed.
void StubClient::writeFlash(uint32_t offset, const Bytes& data, bool compress, uint32_t blockSize) {
    Bytes stream = compress ? zlibCompress(data) : data;
    uint32_t blocks = uint32_t((stream.size() + blockSize - 1) / blockSize);
    uint8_t begin = compress ? loader::ESP_FLASH_DEFL_BEGIN : loader::ESP_FLASH_BEGIN;
    uint8_t block = compress ? loader::ESP_FLASH_DEFL_DATA : loader::ESP_FLASH_DATA;
    uint8_t end = compress ? loader::ESP_FLASH_DEFL_END : loader::ESP_FLASH_END;
    double timeout = loader::timeout_per_mb(loader::ERASE_WRITE_TIMEOUT_PER_MB, double(data.size()));
    loader_->check_command("enter Flash download mode", begin,
                           loader::packWords({uint32_t(data.size()), blocks, blockSize, offset}), 0, timeout);
    for (uint32_t seq = 0; seq < blocks; seq++) {
        size_t from = size_t(seq) * blockSize;
        Bytes piece(stream.begin() + ptrdiff_t(from),
                    stream.begin() + ptrdiff_t(std::min(stream.size(), from + blockSize)));
        // A raw last block is filled up to blockSize with 0xFF, the value of erased flash. A
        // compressed one keeps its true length, which the header's first word carries.
        if (!compress)
            piece.resize(blockSize, 0xFF);
        // The checksum covers the piece alone, not these four header words.
        Bytes payload = loader::packWords({uint32_t(piece.size()), seq, 0, 0});
        payload.insert(payload.end(), piece.begin(), piece.end());
        loader_->check_command("write to target Flash after seq " + std::to_string(seq), block, payload,
                               loader::checksum(piece), std::max(loader::DEFAULT_TIMEOUT, timeout));
    }
    loader_->check_command("leave Flash mode", end, loader::packWords({1}));
}

// Each acknowledgement is the total received so far, not the packet's size: packets of 4096, 4096
// and 1808 bytes are answered with 4096, 8192 and 10000. The digest follows as a packet of its own
// after the last acknowledgement.
Bytes StubClient::readFlash(uint32_t offset, uint32_t length) {
    loader_->check_command("read flash", loader::ESP_READ_FLASH,
                           loader::packWords({offset, length, kReadPacket, kReadWindow}));
    Bytes data;
    while (data.size() < length) {
        Bytes packet = loader_->read();
        // An empty packet would never bring the loop to its end, and an overlong one would pass
        // the requested length.
        if (packet.empty() || data.size() + packet.size() > length)
            throw std::runtime_error("the streamed read sent a packet of the wrong size");
        data.insert(data.end(), packet.begin(), packet.end());
        loader_->write(loader::packWords({uint32_t(data.size())}));
    }
    Bytes digest = loader_->read();
    if (digest != md5Of(data))
        throw std::runtime_error("the streamed read's MD5 does not match its data");
    return data;
}

// The digest is calculated on the stub's side, so flash can be checked without reading it back;
// the time allowed grows with size but never falls below the default.
Bytes StubClient::md5(uint32_t offset, uint32_t size) {
    double timeout = std::max(loader::DEFAULT_TIMEOUT, loader::timeout_per_mb(loader::MD5_TIMEOUT_PER_MB, size));
    return loader_->check_command("calculate md5sum", loader::ESP_SPI_FLASH_MD5,
                                  loader::packWords({offset, size, 0, 0}), 0, timeout)
        .data;
}

void StubClient::eraseRegion(uint32_t offset, uint32_t size) {
    double timeout =
        std::max(loader::DEFAULT_TIMEOUT, loader::timeout_per_mb(loader::ERASE_REGION_TIMEOUT_PER_MB, size));
    loader_->check_command("erase region", loader::ESP_ERASE_REGION, loader::packWords({offset, size}), 0, timeout);
}

void StubClient::eraseFlash() {
    loader_->check_command("erase flash", loader::ESP_ERASE_FLASH, {}, 0, loader::CHIP_ERASE_TIMEOUT);
}

// Only the total size varies; the block, sector and page sizes stay fixed.
void StubClient::setFlashSize(uint32_t size) {
    loader_->check_command("set SPI params", loader::ESP_SPI_SET_PARAMS,
                           loader::packWords({0, size, 64 * 1024, 4 * 1024, 256, 0xFFFF}));
}

// Unlike writeFlash(), the last block is sent at its true length, without filling.
void StubClient::loadRam(uint32_t address, const Bytes& data, uint32_t entry) {
    uint32_t blockSize = loader_->ESP_RAM_BLOCK;
    uint32_t blocks = uint32_t((data.size() + blockSize - 1) / blockSize);
    loader_->check_command("enter RAM download mode", loader::ESP_MEM_BEGIN,
                           loader::packWords({uint32_t(data.size()), blocks, blockSize, address}));
    for (uint32_t seq = 0; seq < blocks; seq++) {
        size_t from = size_t(seq) * blockSize;
        Bytes piece(data.begin() + ptrdiff_t(from), data.begin() + ptrdiff_t(std::min(data.size(), from + blockSize)));
        Bytes payload = loader::packWords({uint32_t(piece.size()), seq, 0, 0});
        payload.insert(payload.end(), piece.begin(), piece.end());
        loader_->check_command("write to target RAM", loader::ESP_MEM_DATA, payload, loader::checksum(piece));
    }
    // The first word is 1 when there is no entry to run: entry 0 sends {1, 0}, entry 0x40380000
    // sends {0, 0x40380000}.
    loader_->check_command("leave RAM download mode", loader::ESP_MEM_END, loader::packWords({entry == 0, entry}));
}

Bytes md5Of(const Bytes& data) {
    Bytes digest(16);
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr) || len != 16)
        throw std::runtime_error("MD5 failed");
    return digest;
}

// size goes in as the buffer's capacity, zlib's worst case, and comes back as the length written,
// to which out is then cut.
Bytes zlibCompress(const Bytes& data, int level) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK)
        throw std::runtime_error("zlib failed");
    out.resize(size);
    return out;
}

// Mixes runs of 1 to 200 equal bytes, a 22-character text and 1 to 64 random bytes, so the result
// compresses in part. Repeated runs with one seed give the same data.
Bytes firmwareLike(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        switch (rng() % 3) {
        case 0:
            out.insert(out.end(), 1 + rng() % 200, uint8_t(rng()));
            break;
        case 1:
            for (const char* t = "firmware string table "; *t; t++)
                out.push_back(uint8_t(*t));
            break;
        default:
            for (uint32_t n = 1 + rng() % 64; n; n--)
                out.push_back(uint8_t(rng()));
        }
    }
    // The last chunk may overshoot, so the surplus is cut off.
    out.resize(size);
    return out;
}

}  // namespace stubtest
