// Signed releases as the update run meets them: the real window, the real
// libcurl client, a local HTTPS release server holding a release signed by
// the signing tool, and the check of the files just before the flash stage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/failure_codes.h"
#include "app/release_sign/release_sign.h"
#include "app/stages/release_stage.h"
#include "app/store/file_digest.h"
#include "sim/release_server/certificate_authority.h"
#include "sim/release_server/release_server.h"
#include "support/output_sink.h"
#include "tests/app/app_fixture.h"
#include "tests/app/release_files.h"
#include "tests/app/stage_fixture.h"
#include "tests/common/child_process.h"
#include "tests/common/release_keys.h"

namespace app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Runs the update against a local HTTPS server whose manifest is signed with a generated key, and
// checks which runs reach the flash stage. SetUp() builds the server's tree in order: the release
// files, the manifest that names them, then the signature made from what is on disk. A test then
// changes a key, a signature or a file and calls run(), and compares the exit code, the logs and
// the server's requests. The app is made once per test, so a second run() meets the files the
// first one left. The last test starts the updater program itself instead.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A manifest of revision 1 naming the five files at `base`/files/`release`/.
std::string manifestText(const std::string& base, const std::string& release, const std::string& digestsOf = "") {
    std::string files;
    for (const auto& entry : kFirmwareSet) {
        const std::string name(entry.fileName);
        if (!files.empty()) files += ",";
        files += R"({"elemType": ")" + std::string(entry.elementType) + R"(", "updaters": ["otc"], "version": ")" +
                 release + R"(", "downloadUrl": ")" + base + "/files/" + release + "/" + name + "\"";
        // With digestsOf empty the entries carry no "sha256". Otherwise it names a folder, and
        // each file there is hashed as it is at this moment, so a file changed later no longer
        // matches the manifest.
        if (!digestsOf.empty()) {
            std::ifstream in(std::filesystem::path(digestsOf) / name, std::ios::binary);
            files += R"(, "sha256": ")" + store::sha256Hex(std::string(std::istreambuf_iterator<char>(in), {})) + "\"";
        }
        files += "}";
    }
    return R"({"minimumUpdaterVersion": {"otc": "1.0.0"}, "notBefore": "2027-01-02T10:00:00Z", "files": [)" + files +
           "]}";
}

class SignedReleaseStage : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        root = base / "server";
        // Comes before the manifest is written, because the server's base address goes into every
        // downloadUrl. It also points the update server and CA bundle settings at this server.
        server = testing_support::serveReleases(ca, root, base / "ca.pem", settings);
        maker = ::testing_support::makeReleaseKeys(base / "keys", "maker");
        other = ::testing_support::makeReleaseKeys(base / "keys", "other");
        // The run checks against maker's public key unless a test changes this. Tests change
        // settings before their first run(), which is where the app is made.
        settings.store.releaseKey = maker.publicKey.string();
        ports = {testing_support::robotPort("/dev/ttyUSB0")};
        // Files that pass the firmware checks as well.
        testing_support::writeReleaseFiles(root / "files/2.4.0", testing_support::validRelease());
        writeText(root / "live/tovikv2/rev1/current_version.json", manifestText(server->baseAddress(), "2.4.0"));
        sign(maker);
    }

    void TearDown() override {
        server->stop();
        AppTest::TearDown();
    }

    // Signs whatever manifest lies under root at the time of the call. SetUp() signs with maker;
    // calling it again with other replaces that signature while the settings still name maker's
    // public key.
    void sign(const ::testing_support::ReleaseKeyFiles& keys) {
        support::CapturingSink sink;
        support::ToolContext context(sink);
        release_sign::main({"--key", keys.privateKey.string(), root.string()}, context);
    }

    // A run whose release store is the real one; afterStore runs once it has.
    int run(std::function<void()> afterStore = {}) {
        // Only the first run() of a test makes the app. The stage therefore reads afterStore_ when
        // it is called, not when it is built, so each run can bring its own hook.
        if (!app) {
            UpdateStages stages = passingStages();
            stages.fetchRelease = [this](StageContext& stage) {
                const int code = fetchRelease(stage);
                if (afterStore_) afterStore_();
                return code;
            };
            makeApp(std::move(stages));
        }
        // Set on every call, so a run() without an argument drops the hook of the run before.
        afterStore_ = std::move(afterStore);
        // Stage calls and requests are cleared so that a test's expectations on them concern the
        // latest run only.
        calls.names.clear();
        server->clearRequests();
        return app->tovikUpdate();
    }

    std::filesystem::path folder() const { return base / "downloadedFirmware" / "rev1"; }

    sim::CertificateAuthority ca{"Tovik signed release test CA"};
    std::filesystem::path root;
    std::unique_ptr<sim::ReleaseServer> server;
    ::testing_support::ReleaseKeyFiles maker;
    ::testing_support::ReleaseKeyFiles other;
    std::function<void()> afterStore_;
};

TEST_F(SignedReleaseStage, FileChangedAfterItWasStoredIsNeverFlashedAndIsFetchedAgainNextRun) {
    const auto spiffs = folder() / "spiffs.bin";
    // The hook overwrites the file after fetchRelease() has returned, so the mismatch can only be
    // found by a check that comes later, before flashing.
    EXPECT_EQ(run([&] { writeText(spiffs, "spiffs.bin changed on disk"); }), failure::kFilesMissing);
    EXPECT_FALSE(calls.called("espFlash"));
    EXPECT_THAT(records("ERROR"),
                Contains(HasSubstr("The file " + spiffs.string() + " does not match its \"sha256\"")));
    EXPECT_THAT(verboseLog(), HasSubstr("Run the update again: the files are fetched anew."));

    // No hook this time: the run has to replace the changed file by itself, and the request for
    // spiffs.bin below shows that it was downloaded again.
    EXPECT_EQ(run(), failure::kPass);
    EXPECT_TRUE(calls.called("espFlash"));
    EXPECT_THAT(server->requests(), Contains("/files/2.4.0/spiffs.bin"));
    EXPECT_EQ(statusText(), "PASS");
}

TEST_F(SignedReleaseStage, SignatureByAnotherKeyEndsWithFailFourAndNothingIsFetched) {
    sign(other);
    EXPECT_EQ(run(), failure::kDownloadFailed);
    EXPECT_EQ(statusText(), "FAIL");
    EXPECT_FALSE(calls.called("espFlash"));
    EXPECT_THAT(records("ERROR"), Contains(HasSubstr("current_version.json.sig is wrong")));
    EXPECT_EQ(server->requests().size(), 2u);  // the manifest and its signature
    EXPECT_FALSE(std::filesystem::exists(folder() / "ZEM2FirmwareIDF.bin"));
}

TEST_F(SignedReleaseStage, WithoutKeyTheReleaseIsInstalledAndTheVerboseLogWarnsItIsNotVerified) {
    settings.store.releaseKey.clear();
    // The signature goes as well as the key, so the pass cannot come from a signature that happens
    // to be there.
    std::filesystem::remove(root / "live/tovikv2/rev1/current_version.json.sig");
    EXPECT_EQ(run(), failure::kPass);
    EXPECT_THAT(records("WARNING"), Contains(HasSubstr("is not verified: no release key is set")));
}

TEST_F(SignedReleaseStage, UnusableKeyFileEndsWithFailFourNamingIt) {
    writeText(base / "keys/broken.pem", "not a key");
    settings.store.releaseKey = (base / "keys/broken.pem").string();
    EXPECT_EQ(run(), failure::kDownloadFailed);
    EXPECT_THAT(records("ERROR"), Contains(HasSubstr("The release key file '" + (base / "keys/broken.pem").string() +
                                                     "' is not a PEM public key")));
    // The key file is refused before the first request, so not even the manifest is asked for.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SignedReleaseStage, LocalFileThatDoesNotMatchItsDigestEndsWithFailNineNamingIt) {
    const auto local = base / "localFirmware" / "rev1";
    settings.localFolderProbe = base / "localFirmware";
    testing_support::writeFirmware(local);
    // The order matters: the digests are taken from the files just written, and only then is
    // bootloader.bin overwritten, which leaves one file that does not match.
    writeText(local / "current_version.json", manifestText("https://updates.example.com", "2.4.0", local.string()));
    writeText(local / "bootloader.bin", "another bootloader");

    EXPECT_EQ(run(), failure::kFilesMissing);
    // Stops here if the run took the remote release, since the checks below would then say nothing
    // about local files.
    ASSERT_EQ(app->fwLocation(), "local");
    EXPECT_FALSE(calls.called("espFlash"));
    EXPECT_THAT(records("ERROR"), Contains(HasSubstr("The file " + (local / "bootloader.bin").string() +
                                                     " does not match its \"sha256\"")));
    EXPECT_THAT(verboseLog(), HasSubstr("Put the release's own files in the local folder"));

    // Writing the same firmware again brings back the bytes the digests were taken from, so the
    // manifest can stay as it is.
    testing_support::writeFirmware(local);
    EXPECT_EQ(run(), failure::kPass);
    EXPECT_TRUE(server->requests().empty());
}

TEST(UpdaterProgramReleaseKey, KeyThatIsNoPublicKeyIsRefusedAtStartNamingTheSetting) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tovik-release-key-" + std::to_string(::getpid()));
    const auto keys = ::testing_support::makeReleaseKeys(folder, "maker");
    // Two ways to be wrong: a file that exists but holds the private key, and a path where no file
    // exists.
    for (const auto& key : {keys.privateKey, folder / "missing.pem"}) {
        tests::ChildProcess updater(TOVIK_UPDATER_PROGRAM, {"--console", "--release-key", key.string()});
        const std::string err = updater.allErr();
        EXPECT_EQ(updater.wait(), 2) << err;
        EXPECT_THAT(err, HasSubstr("tovik-updater: The release key file '" + key.string() + "'"));
        EXPECT_THAT(err, HasSubstr("(the release key setting: --release-key, TOVIK_RELEASE_KEY"));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace app
