// The release store as the update run meets it: the real window, the real
// libcurl client and a local HTTPS release server whose CA the settings
// name as the extra bundle. The store's own cases (faults, mixed releases,
// unusable manifests) are tested below the run; these show that the run
// hands the store its settings, folder and revision, shows what the store
// reports in order, and ends with the store's verdict.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/failure_codes.h"
#include "app/stages/firmware_check.h"
#include "app/stages/release_stage.h"
#include "sim/release_server/certificate_authority.h"
#include "sim/release_server/release_server.h"
#include "tests/app/app_fixture.h"
#include "tests/app/release_files.h"
#include "tests/app/stage_fixture.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Holds the server and the release it serves. Tests change the settings before their first run(),
// because the app is made there and kept for later runs.
class ReleaseStage : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        root = base / "server";
        server = testing_support::serveReleases(ca, root, base / "ca.pem", settings);
        settings.store.userGuideSite = "https://guide.example.org";
        ports = {testing_support::robotPort("/dev/ttyUSB0")};
        publish("2.4.0", "1.1.0");
    }

    void TearDown() override {
        // Stops the server while the base fixture is still up, in the reverse order of SetUp.
        server->stop();
        AppTest::TearDown();
    }

    // Puts a release of revision 1 on the server: its five files (images that
    // pass the firmware checks, and a SPIFFS image that names its release)
    // and its manifest.
    void publish(const std::string& release, const std::string& minimum) {
        std::string files;
        const std::map<std::string, std::string> valid = testing_support::validRelease();
        for (const auto& entry : kFirmwareSet) {
            const std::string name(entry.fileName);
            // The SPIFFS text names its release, as in "spiffs.bin of 2.4.0", so a test can tell
            // which release was stored. at() throws if the firmware set names a file that
            // validRelease does not build.
            writeText(root / "files" / release / name, entry.elementType == "spiffs" ? name + " of " + release
                                                                                   : valid.at(name));
            if (!files.empty()) files += ",";
            // The address is written as {{server}}. The requests checked in the tests show that it
            // has become the server's own address by the time the client follows it.
            files += R"({"elemType": ")" + std::string(entry.elementType) + R"(", "updaters": ["otc"], "version": ")" +
                     release + R"(", "downloadUrl": "{{server}}/files/)" + release + "/" + name + R"("})";
        }
        // Publishing again overwrites the manifest and the five files, which tests use to change
        // the minimum version or to repair a spoiled release.
        writeText(root / "live/tovikv2/rev1/current_version.json",
                  R"({"minimumUpdaterVersion": {"otc": ")" + minimum + R"("}, "files": [)" + files + "]}");
    }

    int run() {
        // A second run() reuses the app and its stages, as when the user starts another update in
        // the same window.
        if (!app) {
            UpdateStages stages = passingStages();
            stages.fetchRelease = [](StageContext& stage) { return fetchRelease(stage); };
            // Checks the set the run has settled on, so it covers a local folder as well as a
            // download.
            stages.checkFirmware = [](StageContext& stage) { return firmwareSetProblem(stage.run.firmwareSet); };
            makeApp(std::move(stages));
        }
        // Forgets earlier requests, so that requests() lists those of this run alone.
        server->clearRequests();
        return app->tovikUpdate();
    }

    std::filesystem::path folder() const { return base / "downloadedFirmware" / "rev1"; }

    // Declared before the server, so it is destroyed after it.
    sim::CertificateAuthority ca{"Tovik release stage test CA"};
    std::filesystem::path root;
    std::unique_ptr<sim::ReleaseServer> server;
};

TEST_F(ReleaseStage, FirstRunFetchesTheReleaseAndTheSecondOnlyItsManifest) {
    EXPECT_EQ(run(), failure::kPass);
    // ElementsAre also fixes the order: the manifest comes first, then the five files.
    EXPECT_THAT(server->requests(),
                ElementsAre("/live/tovikv2/rev1/current_version.json", "/files/2.4.0/ZEM2FirmwareIDF.bin",
                            "/files/2.4.0/bootloader.bin", "/files/2.4.0/ota_data_initial.bin",
                            "/files/2.4.0/partition-table.bin", "/files/2.4.0/spiffs.bin"));
    EXPECT_THAT(userLog(), HasSubstr("Downloading Version Data\n  Updating downloaded version file\n"
                                     "  Downloading ZEM2FirmwareIDF.bin\n  Downloading bootloader.bin\n"
                                     "  Downloading ota_data_initial.bin\n  Downloading partition-table.bin\n"
                                     "  Downloading spiffs.bin\n"));
    std::ifstream spiffs(folder() / "spiffs.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(spiffs), {}), "spiffs.bin of 2.4.0");
    EXPECT_EQ(statusText(), "PASS");

    // Nothing changed on the server, so the manifest is enough to find the stored files up to
    // date.
    EXPECT_EQ(run(), failure::kPass);
    EXPECT_THAT(server->requests(), ElementsAre("/live/tovikv2/rev1/current_version.json"));
    EXPECT_THAT(userLog(), HasSubstr("  Existing version appears up to date"));
}

TEST_F(ReleaseStage, TooOldUpdaterEndsWithFailOneNamingTheConfiguredGuide) {
    // The release number stays the same, so the raised minimum is the one thing that can stop this
    // run.
    publish("2.4.0", "99.0.0");
    EXPECT_EQ(run(), failure::kAppOutOfDate);
    EXPECT_THAT(userLog(), HasSubstr("ERROR: Application Not Up to Date, Please Look for Update on "
                                     "https://guide.example.org/tovikv2/userguides/updating#updating_over_usb"));
    EXPECT_FALSE(calls.called("espFlash"));
}

TEST_F(ReleaseStage, ErrorStatusEndsWithFailFourAndItsRecord) {
    server->addFault({.path = "/live/tovikv2/rev1/current_version.json", .kind = sim::FaultKind::Status, .status = 404});
    EXPECT_EQ(run(), failure::kDownloadFailed);
    EXPECT_EQ(statusText(), "FAIL");
    EXPECT_THAT(verboseLog(), HasSubstr("404"));
    EXPECT_FALSE(calls.called("espFlash"));
    // The button is usable again after a failure, so the user can retry.
    EXPECT_EQ(buttonState(), "normal");
}

TEST_F(ReleaseStage, UntrustedServerIsAFailedDownload) {
    // Without the test CA in the settings, the server's certificate has no trusted issuer and the
    // TLS connection fails.
    settings.store.caBundle.clear();
    EXPECT_EQ(run(), failure::kDownloadFailed);
    EXPECT_THAT(verboseLog(), HasSubstr("Download failed with error"));
}

TEST_F(ReleaseStage, LocalSourceMakesNoRequest) {
    std::filesystem::create_directories(base / "localFirmware");
    settings.localFolderProbe = base / "localFirmware";
    testing_support::writeReleaseFiles(base / "localFirmware" / "rev1", testing_support::validRelease());
    EXPECT_EQ(run(), failure::kPass);
    // Makes sure the run really took the local folder; otherwise the empty request list would
    // prove little.
    ASSERT_EQ(app->fwLocation(), "local");
    EXPECT_THAT(server->requests(), IsEmpty());
}

// One bad answer of the server for one file, which the run must refuse
// before anything of it is stored or flashed.
struct BadAnswer {
    std::string name;
    std::string file;
    sim::FaultKind kind;
    std::string problem;  // part of the ERROR record
};

// WithParamInterface adds the parameter alone, because ReleaseStage already brings the test base
// class.
class BadAnswerFromTheServer : public ReleaseStage, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(BadAnswerFromTheServer, EndsWithFailFourStoresNothingAndASecondRunAfterTheFixPasses) {
    const BadAnswer& bad = GetParam();
    server->addFault({.path = "/files/2.4.0/" + bad.file, .kind = bad.kind, .randomBytes = 4096});
    EXPECT_EQ(run(), failure::kDownloadFailed);
    EXPECT_EQ(statusText(), "FAIL");
    // For EmptyOtaData the record reads "The file ota_data_initial.bin from", the full URL, then
    // "cannot be used: it is empty".
    EXPECT_THAT(verboseLog(), HasSubstr("Download failed with error 'The file " + bad.file + " from " +
                                        server->baseAddress() + "/files/2.4.0/" + bad.file + " cannot be used: " +
                                        bad.problem));
    EXPECT_FALSE(calls.called("espFlash"));
    EXPECT_FALSE(std::filesystem::exists(folder() / bad.file));
    // The manifest itself arrived intact but must not stay either: with it on disk, the next run
    // could take the release as already fetched.
    EXPECT_FALSE(std::filesystem::exists(folder() / "current_version.json"));

    server->clearFaults();
    EXPECT_EQ(run(), failure::kPass);
    // One manifest and five files make six. Files that arrived well before the bad one are fetched
    // again too: with a bad bootloader, that includes the application.
    EXPECT_EQ(server->requests().size(), 6u) << "the manifest and all five files again";
    EXPECT_TRUE(calls.called("espFlash"));
    EXPECT_EQ(statusText(), "PASS");
}

// The last argument names each case after its first field, so those names must be unique and made
// of letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadAnswerFromTheServer,
    ::testing::Values(
        BadAnswer{"HtmlPageAsApplication", "ZEM2FirmwareIDF.bin", sim::FaultKind::HtmlPage,
                  "it is not an ESP32 firmware image"},
        BadAnswer{"EmptyApplication", "ZEM2FirmwareIDF.bin", sim::FaultKind::EmptyBody, "it is empty"},
        BadAnswer{"RandomBytesAsBootloader", "bootloader.bin", sim::FaultKind::RandomBytes,
                  "it is not an ESP32 firmware image"},
        BadAnswer{"HtmlPageAsPartitionTable", "partition-table.bin", sim::FaultKind::HtmlPage,
                  "it is not a usable partition table"},
        BadAnswer{"EmptyOtaData", "ota_data_initial.bin", sim::FaultKind::EmptyBody, "it is empty"}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(ReleaseStage, AStoredFileThatFailsTheCheckIsFetchedAgain) {
    // The rest needs a stored release to spoil, so a failure here ends the test.
    ASSERT_EQ(run(), failure::kPass);
    // What an earlier updater may have kept: an error page as the application.
    writeText(folder() / "ZEM2FirmwareIDF.bin", "<html><body>Bad Gateway</body></html>");
    EXPECT_EQ(run(), failure::kPass);
    // The version still matches, so the stored files are checked one by one and the bad one alone
    // is replaced.
    EXPECT_THAT(server->requests(),
                ElementsAre("/live/tovikv2/rev1/current_version.json", "/files/2.4.0/ZEM2FirmwareIDF.bin"));
    EXPECT_THAT(verboseLog(), HasSubstr("ZEM2FirmwareIDF.bin cannot be used (it is not an ESP32 firmware image"));
}

TEST_F(ReleaseStage, FilesThatDoNotFitTogetherEndWithFailFourAndTheNextRunFetchesAgain) {
    // An OTA data file of the wrong size for the table's partition.
    writeText(root / "files" / "2.4.0" / "ota_data_initial.bin", std::string(0x1000, '\xFF'));
    // The file is 0x1000 = 4096 bytes and its partition 0x2000 = 8192. No single file shows the
    // fault; it appears when the set is compared with its table.
    EXPECT_EQ(run(), failure::kDownloadFailed);
    EXPECT_THAT(verboseLog(), HasSubstr("The files of the release cannot be used together: ota_data_initial.bin: it "
                                        "is 4096 bytes, but its partition \"otadata\" is 8192 bytes"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "current_version.json"));
    EXPECT_FALSE(calls.called("espFlash"));

    // The release number is the same as before, so the second run must fetch all files because the
    // failed set was not kept as current, not because of a newer version.
    publish("2.4.0", "1.1.0");
    EXPECT_EQ(run(), failure::kPass);
    EXPECT_EQ(server->requests().size(), 6u);
}

TEST_F(ReleaseStage, AServerThatDripsItsAnswerEndsWithFailFourAndTheReason) {
    // Shortened before the app is made, so that the rate limit strikes soon and the test stays
    // brief.
    settings.store.downloadRateGrace = 1.0;
    server->addFault({.path = "/live/tovikv2/rev1/current_version.json", .kind = sim::FaultKind::Drip,
                      .stallSeconds = 0.05});
    EXPECT_EQ(run(), failure::kDownloadFailed);
    EXPECT_THAT(verboseLog(), HasSubstr("Download failed with error 'Download too slow: the data came at"));
    EXPECT_THAT(verboseLog(), HasSubstr("below the minimum of 16384 bytes/s"));
    EXPECT_FALSE(calls.called("espFlash"));
}

TEST_F(ReleaseStage, ALocalFileThatFailsTheCheckEndsWithFailNineAndIsNeverFlashed) {
    std::filesystem::create_directories(base / "localFirmware");
    settings.localFolderProbe = base / "localFirmware";
    testing_support::writeReleaseFiles(base / "localFirmware" / "rev1", testing_support::validRelease());
    // Replaces the good application written just before, leaving the other four files valid.
    writeText(base / "localFirmware" / "rev1" / "ZEM2FirmwareIDF.bin", "");
    // The code depends on the source: an empty application from the server ends as
    // kDownloadFailed, while the same fault in the local folder ends as kFilesMissing.
    EXPECT_EQ(run(), failure::kFilesMissing);
    EXPECT_THAT(verboseLog(), HasSubstr("cannot be flashed:\nZEM2FirmwareIDF.bin: it is empty"));
    EXPECT_FALSE(calls.called("espFlash"));
    EXPECT_THAT(server->requests(), IsEmpty());
}

}  // namespace
}  // namespace app
