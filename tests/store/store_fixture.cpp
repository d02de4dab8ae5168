// The release store's test fixture (see store_fixture.h).
#include "store_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

namespace store_test {

std::vector<std::string> RecordingReporter::errors() const {
    std::vector<std::string> found;
    for (const std::string& record : records) {
        if (record.starts_with("ERROR: ")) found.push_back(record.substr(7));
    }
    return found;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void StoreFixture::SetUp() {
    caFile_ = temp_.path() / "ca.pem";
    writeFile(caFile_, ca_.certificatePem());
    root_ = temp_.path() / "server";
    fs::create_directories(root_);
    startServer(ca_);
    clientOptions_.caBundle = caFile_.string();
}

void StoreFixture::TearDown() {
    http_.reset();  // closes its connection, which the server would otherwise wait for
    if (server_) server_->stop();
}

void StoreFixture::startServer(const sim::CertificateAuthority& issuer) {
    server_.reset();
    server_ = std::make_unique<sim::ReleaseServer>(
        sim::ReleaseServerOptions{.root = root_, .identity = issuer.issueLoopbackServer()});
}

std::string StoreFixture::fileAddress(const std::string& fileName, const std::string& release) const {
    return server_->baseAddress() + "/files/" + release + "/" + fileName;
}

nlohmann::json StoreFixture::releaseManifest(const std::string& release, const std::string& minimum) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& entry : app::kFirmwareSet) {
        const std::string name(entry.fileName);
        writeFile(root_ / "files" / release / name, content(name, release));
        files.push_back({{"elemType", entry.elementType},
                         {"updaters", {"otc", "web"}},
                         {"version", release},
                         {"downloadUrl", fileAddress(name, release)}});
    }
    return {{"minimumUpdaterVersion", {{"otc", minimum}, {"web", "3.0.0"}}}, {"files", files}};
}

void StoreFixture::publishText(const std::string& text) { writeFile(root_ / manifestPath().substr(1), text); }

int StoreFixture::runStore(const support::CancelToken& cancel) {
    for (std::size_t i = 0; i < set_.size(); ++i) {
        set_[i] = {.fileName = std::string(app::kFirmwareSet[i].fileName),
                   .elementType = std::string(app::kFirmwareSet[i].elementType),
                   .needsDownload = true,
                   .path = firmwareFile(std::string(app::kFirmwareSet[i].fileName))};
    }
    fs::create_directories(folder());
    reporter_ = RecordingReporter();
    // One client for all runs of a test, as one updater process has.
    if (!http_) http_ = std::make_unique<app::store::CurlHttpClient>(clientOptions_);
    return app::store::fetchRelease({.updateServer = updateServer_.value_or(server_->baseAddress()),
                                     .revision = 1,
                                     .firmwareFolder = folder(),
                                     .updaterVersion = kOwnVersion,
                                     .cancel = cancel,
                                     .releaseKey = releaseKey_,
                                     .allowOlderRelease = allowOlderRelease_},
                                    set_, *http_, reporter_);
}

std::array<std::string, 5> StoreFixture::folderContents() const {
    std::array<std::string, 5> contents;
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = readFile(firmwareFile(std::string(app::kFirmwareSet[i].fileName)));
    return contents;
}

std::array<std::string, 5> StoreFixture::releaseContents(const std::string& release) const {
    std::array<std::string, 5> contents;
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = content(std::string(app::kFirmwareSet[i].fileName), release);
    return contents;
}

std::vector<std::string> StoreFixture::strayFiles() const {
    std::vector<std::string> stray;
    for (const auto& item : fs::directory_iterator(folder())) {
        const std::string name = item.path().filename().string();
        // The manifest copy and what vouches for it.
        bool known = name == "current_version.json" || name == "current_version.json.sig" ||
                     name == "current_version.json.notBefore";
        for (const auto& entry : app::kFirmwareSet) known = known || name == entry.fileName;
        if (!known) stray.push_back(name);
    }
    return stray;
}

}  // namespace store_test
