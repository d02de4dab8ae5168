// The shared digests and hexadecimal digits: known digests, digests made
// piece by piece, and both letter cases.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/digest.h"

namespace support {
namespace {

// Checks MD5 and SHA-256 against fixed hexadecimal strings, first from one call and then from two
// updates, and after that the hexadecimal printer alone. The digests pass through hexDigits before
// they are compared, so a fault in that helper shows in both tests.
struct DigestCase {
    std::string_view input;
    std::string_view md5;
    std::string_view sha256;
};

TEST(Digest, KnownDigestsWholeAndPieceByPiece) {
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(hexDigits(md5(c.input)), c.md5);
        const std::vector<uint8_t> bytes(c.input.begin(), c.input.end());
        EXPECT_EQ(hexDigits(sha256(bytes)), c.sha256);
        // Both ends are included: "abc" is cut at 0, 1, 2 and 3, so an empty update comes first or
        // last, and the empty input still gets one round of two empty updates.
        for (size_t split = 0; split <= c.input.size(); ++split) {
            Md5 md5Pieces;
            md5Pieces.update(c.input.substr(0, split));
            md5Pieces.update(c.input.substr(split));
            EXPECT_EQ(hexDigits(md5Pieces.finish()), c.md5) << "split at " << split;
            Sha256 shaPieces;
            shaPieces.update(c.input.substr(0, split));
            shaPieces.update(c.input.substr(split));
            EXPECT_EQ(hexDigits(shaPieces.finish()), c.sha256) << "split at " << split;
        }
    }
}

TEST(Digest, HexDigitsOfBytesAndTextInBothCases) {
    const std::vector<uint8_t> bytes = {0x00, 0xAB, 0x1F, 0xF0};
    EXPECT_EQ(hexDigits(bytes), "00ab1ff0");
    EXPECT_EQ(hexDigits(bytes, true), "00AB1FF0");
    // The explicit length keeps the leading zero byte, at which a view made from the bare literal
    // would end.
    EXPECT_EQ(hexDigits(std::string_view("\x00\xff", 2)), "00ff");
    EXPECT_EQ(hexDigits(std::vector<uint8_t>{}), "");
}

}  // namespace
}  // namespace support
