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
#include "app/stages/release_stage.h"
#include "sim/release_server/certificate_authority.h"
#include "sim/release_server/release_server.h"
#include "tests/app/app_fixture.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class ReleaseStage : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        root = base / "server";
        writeText(base / "ca.pem", ca.certificatePem());
        server = std::make_unique<sim::ReleaseServer>(
            sim::ReleaseServerOptions{.root = root, .identity = ca.issueLoopbackServer()});
        settings.store.updateServer = server->baseAddress();
        settings.store.caBundle = (base / "ca.pem").string();
        settings.store.userGuideSite = "https://guide.example.org";
        ports = {testing_support::robotPort("/dev/ttyUSB0")};
        publish("2.4.0", "1.1.0");
    }

    void TearDown() override {
        server->stop();
        AppTest::TearDown();
    }

    // Puts a release of revision 1 on the server: its five files and its manifest.
    void publish(const std::string& release, const std::string& minimum) {
        std::string files;
        for (const auto& entry : kFirmwareSet) {
            const std::string name(entry.fileName);
            writeText(root / "files" / release / name, name + " of " + release);
            if (!files.empty()) files += ",";
            files += R"({"elemType": ")" + std::string(entry.elementType) + R"(", "updaters": ["otc"], "version": ")" +
                     release + R"(", "downloadUrl": "{{server}}/files/)" + release + "/" + name + R"("})";
        }
        writeText(root / "live/tovikv2/rev1/current_version.json",
                  R"({"minimumUpdaterVersion": {"otc": ")" + minimum + R"("}, "files": [)" + files + "]}");
    }

    int run() {
        if (!app) {
            UpdateStages stages = passingStages();
            stages.fetchRelease = [](StageContext& stage) { return fetchRelease(stage); };
            makeApp(std::move(stages));
        }
        server->clearRequests();
        return app->tovikUpdate();
    }

    std::filesystem::path folder() const { return base / "downloadedFirmware" / "rev1"; }

    sim::CertificateAuthority ca{"Tovik release stage test CA"};
    std::filesystem::path root;
    std::unique_ptr<sim::ReleaseServer> server;
};

TEST_F(ReleaseStage, FirstRunFetchesTheReleaseAndTheSecondOnlyItsManifest) {
    EXPECT_EQ(run(), failure::kPass);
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

    EXPECT_EQ(run(), failure::kPass);
    EXPECT_THAT(server->requests(), ElementsAre("/live/tovikv2/rev1/current_version.json"));
    EXPECT_THAT(userLog(), HasSubstr("  Existing version appears up to date"));
}

TEST_F(ReleaseStage, TooOldUpdaterEndsWithFailOneNamingTheConfiguredGuide) {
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
    EXPECT_EQ(buttonState(), "normal");
}

TEST_F(ReleaseStage, UntrustedServerIsAFailedDownload) {
    settings.store.caBundle.clear();
    EXPECT_EQ(run(), failure::kDownloadFailed);
    EXPECT_THAT(verboseLog(), HasSubstr("Download failed with error"));
}

TEST_F(ReleaseStage, LocalSourceMakesNoRequest) {
    std::filesystem::create_directories(base / "localFirmware");
    settings.localFolderProbe = base / "localFirmware";
    testing_support::writeFirmware(base / "localFirmware" / "rev1");
    EXPECT_EQ(run(), failure::kPass);
    ASSERT_EQ(app->fwLocation(), "local");
    EXPECT_THAT(server->requests(), IsEmpty());
}

}  // namespace
}  // namespace app
