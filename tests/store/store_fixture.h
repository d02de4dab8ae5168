// A local release server with a fresh CA, a firmware folder beside it, and
// the store run through the real libcurl client: the parts a user's update
// run meets, on loopback.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/store/curl_http_client.h"
#include "app/store/firmware_set.h"
#include "app/store/release_store.h"
#include "app/store/settings.h"
#include "sim/release_server/certificate_authority.h"
#include "sim/release_server/release_server.h"
#include "support/arg_parser.h"
#include "support/environment.h"
#include "support/output_sink.h"
#include "tests/common/temp_folder.h"

namespace store_test {

namespace fs = std::filesystem;


// Collects what the store reports: user-log lines, and records as
// "INFO: message" or "ERROR: message".
class RecordingReporter final : public app::store::StoreReporter {
public:
    void userLog(const std::string& line) override { userLines.push_back(line); }
    void logInfo(const std::string& message) override { records.push_back("INFO: " + message); }
    void logWarning(const std::string& message) override { records.push_back("WARNING: " + message); }
    void logError(const std::string& message, const std::optional<std::string>& description) override {
        records.push_back("ERROR: " + message + (description ? "\n" + *description : ""));
    }
    std::vector<std::string> errors() const;

    std::vector<std::string> userLines;
    std::vector<std::string> records;
};

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);

// A settings file beside the program in a temporary folder, read with the
// environment and the command line of the test's choosing.
class SettingsTest : public ::testing::Test {
protected:
    app::store::Settings load(const support::Environment& env = {}) {
        return app::store::loadSettings({temp_.path() / "tovik-updater.json"}, env);
    }
    void writeSettings(const std::string& text) { writeFile(temp_.path() / "tovik-updater.json", text); }

    // The settings after the command line, with parse errors as text.
    app::store::Settings withOptions(app::store::Settings settings, const std::vector<std::string>& argv) {
        support::cli::ArgumentParser parser("tovik-updater", sink_);
        app::store::addSettingsOptions(parser);
        app::store::applySettingsOptions(parser.parse(argv), settings);
        return settings;
    }

    tests::TempFolder temp_{"tovik-store-test"};
    support::CapturingSink sink_;
};

class StoreFixture : public ::testing::Test {
public:
    static constexpr const char* kOwnVersion = "1.1.7";
    // A read time-out for tests whose server stalls (for 30 s), so that they
    // fail in seconds; every other test keeps the real one.
    static constexpr double kShortReadTimeout = 2.0;

    void SetUp() override;
    void TearDown() override;

    // (Re)starts the server with a certificate of the given CA.
    void startServer(const sim::CertificateAuthority& issuer);

    // The firmware folder of revision 1 and a file in it.
    fs::path folder() const { return temp_.path() / "downloadedFirmware" / "rev1"; }
    fs::path firmwareFile(const std::string& name) const { return folder() / name; }
    fs::path copyPath() const { return folder() / "current_version.json"; }

    // What the server holds for a file of a release ("spiffs.bin of release A").
    static std::string content(const std::string& fileName, const std::string& release) {
        return fileName + " of release " + release;
    }
    // The address at which the server holds a release's file.
    std::string fileAddress(const std::string& fileName, const std::string& release) const;

    // A manifest of release `release` listing the five files for "otc", with
    // the release as every file's version; the files are put on the server.
    nlohmann::json releaseManifest(const std::string& release, const std::string& minimum = kOwnVersion);
    // Puts the manifest text for revision 1 on the server.
    void publishText(const std::string& text);
    void publish(const nlohmann::json& manifest) { publishText(manifest.dump(2)); }
    std::string manifestPath() const { return "/live/tovikv2/rev1/current_version.json"; }
    fs::path servedManifest() const { return root_ / manifestPath().substr(1); }

    // One store run with a fresh firmware set, through the real client.
    int runStore(const support::CancelToken& cancel = {});
    // The update server address runStore uses instead of the local server's.
    std::optional<std::string> updateServer_;

    // The five files as they are in the folder, or "<missing>".
    std::array<std::string, 5> folderContents() const;
    std::array<std::string, 5> releaseContents(const std::string& release) const;
    // Names in the folder that are neither firmware files nor the manifest copy.
    std::vector<std::string> strayFiles() const;

    tests::TempFolder temp_{"tovik-store-test"};
    sim::CertificateAuthority ca_{"Tovik store test CA"};
    fs::path caFile_;
    fs::path root_;
    std::unique_ptr<sim::ReleaseServer> server_;
    app::store::CurlHttpClientOptions clientOptions_;
    std::unique_ptr<app::store::CurlHttpClient> http_;  // made by the first runStore
    RecordingReporter reporter_;
    std::array<app::FirmwareFile, 5> set_;
    // What runStore hands the store as its release key and rollback choice.
    const app::store::ReleaseKey* releaseKey_ = nullptr;
    bool allowOlderRelease_ = false;
};

}  // namespace store_test
