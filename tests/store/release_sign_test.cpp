// The signing tool on a server's root folder: what it writes, that the
// updater's own readers accept it, and what it refuses without writing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/release_sign/release_sign.h"
#include "app/store/file_digest.h"
#include "app/store/manifest.h"
#include "app/store/release_signature.h"
#include "store_fixture.h"
#include "support/output_sink.h"
#include "support/tool.h"
#include "tests/common/release_keys.h"

namespace store_test {
namespace {

using ::testing::HasSubstr;

// Runs the signing tool inside the test process on a root folder with two manifests, and judges it
// by exit status, output and the files it leaves. SetUp makes the keys, the two manifests and the
// file each one names; a test then changes one thing and calls sign(), or expectRefused(), which
// wraps sign() in a comparison of the files before and after. Signed manifests are read back
// through Manifest, ReleaseKey and verifyManifestSignature, so tool and updater must agree on the
// digests and on the signed bytes.
class ReleaseSign : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys lie beside the root, not below it, so they are no part of the tree that the
        // tool is given.
        keys_ = testing_support::makeReleaseKeys(temp_.path() / "keys", "maker");
        root_ = temp_.path() / "root";
        for (const char* rev : {"rev1", "rev2"}) {
            // Each revision's file has its own content, so a digest taken from the wrong
            // revision's file would show.
            writeFile(root_ / "live/tovikv2" / rev / "1.0/app.bin", std::string("app of ") + rev);
            writeFile(manifest(rev), manifestText(std::string("{{server}}/live/tovikv2/") + rev + "/1.0/app.bin"));
        }
    }

    fs::path manifest(const std::string& rev) const { return root_ / "live/tovikv2" / rev / "current_version.json"; }
    // The extra text goes between two members, so it must bring its own trailing comma; left
    // empty, the JSON is still valid. The second entry has no "downloadUrl" on purpose, to show
    // that such an entry gets no digest.
    static std::string manifestText(const std::string& address, const std::string& extra = "") {
        return R"({"minimumUpdaterVersion": {"otc": "1.0.0"},)" + extra +
               R"( "files": [{"elemType": "main", "updaters": ["otc"], "version": "1.0", "downloadUrl": ")" +
               address + R"("}, {"elemType": "notes", "updaters": ["web"]}]})";
    }

    // The tool's exit status; its output in out_.
    int sign(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"--key", keys_.privateKey.string()};
        // Extra arguments follow the default "--key", so a test can pass a second "--key" and have
        // that one take effect.
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(root_.string());
        // Clears the output of an earlier run, so that out_ describes this run alone.
        out_.clear();
        support::ToolContext context(out_);
        return support::runTool({app::release_sign::kProgramName, support::FatalStyle::BareOnStderr, false},
                                app::release_sign::main, argv, context);
    }

    // Signing is refused with the message, and nothing below the root changes.
    void expectRefused(const std::string& message) {
        // Both manifests are kept because usually just one is bad: the good one must stay
        // untouched too, which means that the tool checks everything before it writes anything.
        const std::string before1 = readFile(manifest("rev1"));
        const std::string before2 = readFile(manifest("rev2"));
        EXPECT_EQ(sign(), 2);
        EXPECT_THAT(out_.err(), HasSubstr(message));
        EXPECT_EQ(readFile(manifest("rev1")), before1);
        EXPECT_EQ(readFile(manifest("rev2")), before2);
        // This holds only if no signature existed beforehand, so call expectRefused() before any
        // successful sign() in the same test.
        EXPECT_FALSE(fs::exists(manifest("rev1").string() + ".sig"));
        EXPECT_FALSE(fs::exists(manifest("rev2").string() + ".sig"));
    }

    tests::TempFolder temp_{"tovik-store-test"};
    testing_support::ReleaseKeyFiles keys_;
    fs::path root_;
    support::CapturingSink out_;
};

TEST_F(ReleaseSign, SignsEveryManifestBelowTheRootWithTheDigestsOfItsFiles) {
    ASSERT_EQ(sign(), 0) << out_.all();

    const auto key = app::store::ReleaseKey::load(keys_.publicKey);
    for (const char* rev : {"rev1", "rev2"}) {
        SCOPED_TRACE(rev);
        const std::string bytes = readFile(manifest(rev));
        // The manifest has two entries but the count is 1, because the "notes" entry names no
        // file.
        EXPECT_THAT(out_.out(), HasSubstr("Signed " + manifest(rev).string() + " (1 file given a digest)"));
        const auto usable = app::store::Manifest::parse(bytes).usableEntries();
        EXPECT_EQ(usable.at("main").sha256, app::store::sha256Hex(std::string("app of ") + rev));
        EXPECT_EQ(nlohmann::json::parse(bytes)["files"][1].count("sha256"), 0u);  // it names no file
        // The signature is checked against the bytes now on disk, so it must have been made after
        // the digests were put in.
        EXPECT_EQ(app::store::verifyManifestSignature(key, bytes, readFile(manifest(rev).string() + ".sig")).verdict,
                  app::store::SignatureVerdict::Good);
        EXPECT_TRUE(bytes.starts_with("{\n  \"minimumUpdaterVersion\": {"));  // members keep their order
    }

    // Signing again gives the same bytes: the digests are replaced, not added.
    const std::string first = readFile(manifest("rev1"));
    ASSERT_EQ(sign(), 0);
    EXPECT_EQ(readFile(manifest("rev1")), first);

    // A changed file gets its new digest.
    writeFile(root_ / "live/tovikv2/rev1/1.0/app.bin", "new app");
    // The address and version in the manifest are unchanged, so the new digest can only come from
    // reading the file again.
    ASSERT_EQ(sign(), 0);
    EXPECT_EQ(app::store::Manifest::parse(readFile(manifest("rev1"))).usableEntries().at("main").sha256,
              app::store::sha256Hex("new app"));
}

TEST_F(ReleaseSign, AbsoluteAddressesNameTheirPathBelowTheRoot) {
    // The file's name has a real space while the address has "%20", so the path must be decoded.
    // The scheme, host, port and "?x=1" take no part in finding the file.
    writeFile(root_ / "live/tovikv2/rev1/1.0/two words.bin", "x");
    writeFile(manifest("rev1"),
              manifestText("https://updates.example.com:8443/live/tovikv2/rev1/1.0/two%20words.bin?x=1"));
    ASSERT_EQ(sign(), 0) << out_.all();
    EXPECT_EQ(app::store::Manifest::parse(readFile(manifest("rev1"))).usableEntries().at("main").sha256,
              app::store::sha256Hex("x"));
}

TEST_F(ReleaseSign, RefusesAnEntryWhoseFileIsMissingAndWritesNothing) {
    // The second revision is the damaged one. A tool that signed each manifest as it came to it
    // could already have rewritten rev1 by the time it found the gap.
    fs::remove(root_ / "live/tovikv2/rev2/1.0/app.bin");
    expectRefused(manifest("rev2").string() + ": \"files\"[0] names " +
                  (root_ / "live/tovikv2/rev2/1.0/app.bin").string() + " ('{{server}}/live/tovikv2/rev2/1.0/app.bin'), "
                  "which is not a file below the root folder");
}

TEST_F(ReleaseSign, RefusesWhatItCannotSign) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The file exists, so the refusal has to come from the path leaving the root and not from a
    // missing file.
    writeFile(temp_.path() / "outside.bin", "outside");
    // In the second row "live" goes one level down, the decoded "%2e%2e" comes back to the root
    // and the next ".." leaves it. An escaped slash, as in "app%2fbin", is refused rather than
    // decoded into a separator.
    const Case cases[] = {
        {manifestText("{{server}}/../outside.bin"), "whose path leaves the root folder"},
        {manifestText("{{server}}/live/%2e%2e/../../outside.bin"), "whose path leaves the root folder"},
        {manifestText("/live/tovikv2/rev1/1.0/app.bin"), "which is neither an absolute address nor \"{{server}}\""},
        {manifestText("{{server}}/live/tovikv2/rev1/1.0/app%2fbin"), "which is neither an absolute address"},
        {manifestText("{{server}}/live/tovikv2/rev1/1.0/app.bin", R"( "notBefore": "tomorrow",)"),
         "has a \"notBefore\" that is not an RFC 3339 time"},
        {"{\"files\": 3}", "has no \"files\" array"},
        {"[1, 2", "is not JSON"},
        {R"({"files": [{"elemType": "main", "downloadUrl": "{{server}}/live/tovikv2/rev1/1.0/app.bin"}]})",
         "cannot be read by the updater: \"files\"[0] has no \"updaters\" array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Just rev1 is overwritten in each round. rev2 stays fit for signing, so expectRefused()
        // also shows that one bad manifest stops the other.
        writeFile(manifest("rev1"), c.text);
        expectRefused(c.message);
    }
}

TEST_F(ReleaseSign, RefusesAPublicKeyAMissingKeyAndARootWithoutManifests) {
    EXPECT_EQ(support::runTool({app::release_sign::kProgramName, support::FatalStyle::BareOnStderr, false},
                               app::release_sign::main, {"--key", keys_.publicKey.string(), root_.string()},
                               support::ToolContext(out_)),
              2);
    EXPECT_THAT(out_.err(), HasSubstr("is not a PEM private key"));
    // sign() puts the good key first and this one after it; the message naming none.pem shows that
    // the later "--key" counts.
    EXPECT_EQ(sign({"--key", (temp_.path() / "none.pem").string()}), 2);
    EXPECT_THAT(out_.err(), HasSubstr("none.pem' cannot be read: No such file or directory"));
    // The root itself remains, but empty, so the refusal is about finding no manifest and not
    // about a missing folder.
    fs::remove_all(root_ / "live");
    fs::create_directories(root_);
    EXPECT_EQ(sign(), 2);
    EXPECT_THAT(out_.err(), HasSubstr("There is no current_version.json below"));
}

}  // namespace
}  // namespace store_test
