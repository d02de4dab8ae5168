// The texts a signed release is made of: the "sha256" of a file entry, the
// signature file beside the manifest and the "notBefore" time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "app/store/file_digest.h"
#include "app/store/manifest.h"
#include "app/store/release_signature.h"
#include "app/store/release_time.h"
#include "store_fixture.h"
#include "tests/common/release_keys.h"

namespace store_test {
namespace {

using ::testing::HasSubstr;
using app::store::parseReleaseTime;
using app::store::ReleaseTime;

TEST(FileDigest, Sha256TextIsSixtyFourHexDigitsKeptInLowerCase) {
    const std::string digest = app::store::sha256Hex("abc");
    EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // FIPS 180-2 example
    // Upper-case digits are accepted but come back in lower case, so digests can be compared as
    // plain strings.
    EXPECT_EQ(app::store::parseSha256Text("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), digest);
    // Besides the empty text and lengths of 63 and 65, three of the texts are exactly 64
    // characters long with one that is not a digit: a space, a g and a line feed. A check of the
    // length alone would let those through.
    for (const std::string& bad : {std::string(), digest.substr(1), digest + "0", " " + digest.substr(1),
                                  digest.substr(0, 63) + "g", digest.substr(0, 63) + "\n"})
        EXPECT_EQ(app::store::parseSha256Text(bad), std::nullopt) << bad;
}

TEST(FileDigest, FileDigestIsBoundedAndNamesTheFile) {
    tests::TempFolder temp{"tovik-store-test"};
    writeFile(temp.path() / "f.bin", "abc");
    // The bound is inclusive: the three bytes pass a limit of 3 and fail one of 2.
    EXPECT_EQ(app::store::sha256HexOfFile(temp.path() / "f.bin", 3), app::store::sha256Hex("abc"));
    EXPECT_THROW(app::store::sha256HexOfFile(temp.path() / "f.bin", 2), app::store::DigestError);
    EXPECT_THROW(app::store::sha256HexOfFile(temp.path() / "missing.bin", 10), app::store::DigestError);
    // A folder is refused with the same exception as a missing or oversized file, so a caller has
    // one type to catch.
    EXPECT_THROW(app::store::sha256HexOfFile(temp.path(), 10), app::store::DigestError);
}

TEST(FileDigest, ManifestRefusesAnEntryWhoseDigestIsNoDigest) {
    // Parsing lets the bad digest through; it is refused when the usable entries are asked for.
    // That is why this call stands outside the try block.
    const auto manifest = app::store::Manifest::parse(
        R"({"files": [{"elemType": "main", "updaters": ["otc"], "sha256": "12ab"}]})");
    try {
        (void)manifest.usableEntries();
        FAIL() << "a short digest was read";
    } catch (const app::store::ManifestError& e) {
        // The message gives the position of the entry in the list, so the author of a manifest
        // with many files can find it.
        EXPECT_THAT(e.what(), HasSubstr("\"files\"[0] has a \"sha256\" that is not 64 hexadecimal digits"));
    }
    const std::string upper(64, 'A');
    // The raw string stops just after the quote that opens the digest, so the 64 letters can be
    // joined in before the rest of the JSON.
    const auto good = app::store::Manifest::parse(
        R"({"files": [{"elemType": "main", "updaters": ["otc"], "sha256": ")" + upper + "\"}]}");
    // Entries are looked up by their elemType, and the digest is already in lower case.
    EXPECT_EQ(good.usableEntries().at("main").sha256, std::string(64, 'a'));
}

TEST(ReleaseTimeText, ReadsRfc3339InstantsAcrossOffsets) {
    const auto utc = parseReleaseTime("2027-01-02T18:30:00Z");
    ASSERT_TRUE(utc);
    EXPECT_EQ(utc->seconds, 1798914600);
    // The offset is subtracted to reach UTC: 19:30 at +01:00 is 18:30, and in the next check 13:00
    // at -05:30 is 18:30 as well. Lower-case t and z and a space between date and time are read
    // too.
    EXPECT_EQ(parseReleaseTime("2027-01-02T19:30:00+01:00"), utc);
    EXPECT_EQ(parseReleaseTime("2027-01-02t13:00:00-05:30")->seconds, utc->seconds);
    EXPECT_EQ(parseReleaseTime("2027-01-02 18:30:00z"), utc);
    EXPECT_EQ(parseReleaseTime("1970-01-01T00:00:00Z"), (ReleaseTime{0, 0}));
    // The fraction is kept in nanoseconds whatever its number of digits, so .5 becomes 500000000
    // and .000000001 becomes 1.
    EXPECT_EQ(parseReleaseTime("2027-01-02T18:30:00.5Z"), (ReleaseTime{utc->seconds, 500000000}));
    EXPECT_EQ(parseReleaseTime("2027-01-02T18:30:00.000000001Z"), (ReleaseTime{utc->seconds, 1}));
    EXPECT_LT(*parseReleaseTime("2027-01-02T18:30:00Z"), *parseReleaseTime("2027-01-02T18:30:00.000000001Z"));
    EXPECT_EQ(parseReleaseTime("2024-02-29T00:00:00Z")->seconds, 1709164800);  // a leap day
    // Second 60 runs on into the next minute, so this is the same count as 2017-01-01T00:00:00Z.
    EXPECT_EQ(parseReleaseTime("2016-12-31T23:59:60Z")->seconds, 1483228800);  // a leap second
    // The first and last years that four digits can hold must stay in order, so the count of
    // seconds has to be signed and wider than 32 bits.
    EXPECT_LT(*parseReleaseTime("0000-01-01T00:00:00Z"), *parseReleaseTime("9999-12-31T23:59:59Z"));
}

TEST(ReleaseTimeText, RefusesWhatIsNoRfc3339Time) {
    // The calendar is checked, not only the shape: 2027 is no leap year, nor is 2100, which
    // divides by 100 but not by 400, and April has no day 31. A fraction may have nine digits but
    // not ten, and an offset needs its colon, hours below 24 and minutes below 60.
    for (const char* bad : {"", "2027-01-02", "2027-01-02T18:30Z", "2027-01-02T18:30:00", "2027-1-02T18:30:00Z",
                            "2027-13-02T18:30:00Z", "2027-00-02T18:30:00Z", "2027-02-29T00:00:00Z",
                            "2100-02-29T00:00:00Z", "2027-04-31T00:00:00Z", "2027-01-02T24:00:00Z",
                            "2027-01-02T18:60:00Z", "2027-01-02T18:30:61Z", "2027-01-02T18:30:00.Z",
                            "2027-01-02T18:30:00.1234567890Z", "2027-01-02T18:30:00+0100", "2027-01-02T18:30:00+24:00",
                            "2027-01-02T18:30:00+01:60", "2027-01-02T18:30:00Z ", "2027-01-02X18:30:00Z",
                            "+027-01-02T18:30:00Z", "2027-01-02T18:30:00+01:0"})
        EXPECT_EQ(parseReleaseTime(bad), std::nullopt) << bad;
}

TEST(SignatureText, RoundTripsAndVerifiesWithOpenSslKeys) {
    tests::TempFolder temp{"tovik-store-test"};
    const auto files = testing_support::makeReleaseKeys(temp.path(), "k");
    const auto signer = app::store::ReleaseKey::loadPrivate(files.privateKey);
    const auto key = app::store::ReleaseKey::load(files.publicKey);
    const std::string message = "{\"files\": []}\n";
    const std::string text = app::store::signatureText(signer.sign(message));
    // An Ed25519 signature has 64 bytes, which make 88 characters of base64; the line feed is the
    // 89th.
    ASSERT_EQ(text.size(), 89u);
    EXPECT_EQ(text.back(), '\n');

    EXPECT_EQ(app::store::verifyManifestSignature(key, message, text).verdict, app::store::SignatureVerdict::Good);
    EXPECT_EQ(app::store::verifyManifestSignature(key, message, text.substr(0, 88)).verdict,
              app::store::SignatureVerdict::Good);  // the line feed is optional
    // One added space changes the message while the signature text stays well formed, so the
    // verdict is Wrong rather than a format error.
    EXPECT_EQ(app::store::verifyManifestSignature(key, message + " ", text).verdict,
              app::store::SignatureVerdict::Wrong);
    // The public half derived from the private key file must be the same key as the one in the
    // public file.
    EXPECT_EQ(key.publicPem(), signer.publicPem());
}

TEST(SignatureText, RefusesAnythingButOneLineOfCanonicalBase64) {
    // 86 characters carry 516 bits for 512 bits of signature, so the last four must be zero. An A
    // there is canonical; the B tried below sets one of them and would decode to the same 64
    // bytes, yet is refused.
    const std::string good = std::string(85, 'A') + "A==";
    // The base text has to be valid first, otherwise the variants below could fail for a reason
    // other than the change made to them.
    ASSERT_TRUE(std::holds_alternative<app::store::SignatureBytes>(app::store::parseSignatureText(good)));
    for (const std::string& bad :
         {std::string(), good.substr(1), good + "\n\n", good + "\r\n", " " + good.substr(1), good.substr(0, 86) + "A=",
          good.substr(0, 86) + "==\n ", std::string(84, 'A') + "*A==", std::string(85, 'A') + "B==",
          std::string(88, 'A'), good.substr(0, 87) + "\n", std::string(4096, 'A')}) {
        // The result holds either the signature bytes or a message. Variants of the right length,
        // such as 88 letters without padding, get the same message as those that are too long or
        // too short.
        const auto parsed = app::store::parseSignatureText(bad);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << bad;
        EXPECT_THAT(std::get<std::string>(parsed),
                    HasSubstr("bytes long; a signature is 88 characters of base64 on one line"));
    }
}

}  // namespace
}  // namespace store_test
