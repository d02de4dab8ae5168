// The stub's MD5 against OpenSSL's, over the lengths around the 64-byte block
// and its 56-byte padding limit, fed whole and in uneven pieces.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

#include "stub_md5.h"
#include "zlib_streams.h"

namespace stubtest {
namespace {

// Hashes the same bytes with OpenSSL and with the stub's init, update and final calls, and expects
// equal digests. The test parameter is both the data's length and its random seed, so a failing
// case can be repeated. One fixed text checks the stub without relying on OpenSSL.
std::array<uint8_t, 16> opensslMd5(const Bytes& data) {
    std::array<uint8_t, 16> digest{};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr);
    return digest;
}

// `piece` must not be 0, or the loop would never advance. Empty data makes no update call at all.
std::array<uint8_t, 16> stubMd5(const Bytes& data, size_t piece) {
    stub_md5 ctx;
    stub_md5_init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece)
        stub_md5_update(&ctx, data.data() + at, uint32_t(std::min(piece, data.size() - at)));
    std::array<uint8_t, 16> digest{};
    stub_md5_final(digest.data(), &ctx);
    return digest;
}

class Md5MatchesOpenssl : public testing::TestWithParam<size_t> {};

TEST_P(Md5MatchesOpenssl, WholeAndInPieces) {
    Bytes data = randomBytes(GetParam(), uint32_t(GetParam()));
    auto expected = opensslMd5(data);
    // A piece longer than the data puts everything into one update.
    EXPECT_EQ(stubMd5(data, data.size() + 1), expected);
    for (size_t piece : {1, 7, 63, 64, 65, 4096})
        EXPECT_EQ(stubMd5(data, piece), expected) << "pieces of " << piece;
}

// Padding adds at least nine bytes: 55 + 9 = 64 fills one block, while 56 needs a second.
INSTANTIATE_TEST_SUITE_P(Lengths, Md5MatchesOpenssl,
                         testing::Values(0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 1 << 20, 4 << 20));

TEST(Md5, KnownDigestOfText) {
    // The classic check value of RFC 1321's test suite.
    const char* text = "message digest";
    stub_md5 ctx;
    stub_md5_init(&ctx);
    // 14 leaves out the terminating zero.
    stub_md5_update(&ctx, reinterpret_cast<const uint8_t*>(text), 14);
    std::array<uint8_t, 16> digest{};
    stub_md5_final(digest.data(), &ctx);
    std::array<uint8_t, 16> expected{0xf9, 0x6b, 0x69, 0x7d, 0x7c, 0xb7, 0x93, 0x8d,
                                     0x52, 0x5a, 0x2f, 0x31, 0xaa, 0xf1, 0x61, 0xd0};
    EXPECT_EQ(digest, expected);
}

}  // namespace
}  // namespace stubtest
