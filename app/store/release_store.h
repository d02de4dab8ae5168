// The firmware release store: brings the five firmware files of a board
// revision up to date from the update server before flashing.
//
// One call fetches the revision's manifest, refuses a release that needs a
// newer updater, and downloads the files that are missing or that belong to
// a changed release into the revision's folder, each written atomically.
// It reports through a StoreReporter (user-log lines, INFO and ERROR records)
// and gives back the run's failure code: 0 to go on, 1 when the updater is
// too old, 4 when the manifest or a file cannot be fetched, stored or used.
//
// With a firmware check (firmware_check.h) no file that fails it is ever
// stored: a downloaded file that fails ends the run with 4 before it is
// written, a stored file that fails is fetched again, and a set that fails
// as a whole ends the run with 4 and removes the manifest copy, so that the
// next run fetches the release again.
//
// A manifest's file entry may carry a "sha256": a downloaded file that does
// not match it ends the run with 4 before it is stored (and before the
// firmware check), and a stored file the run would keep that does not match
// it is fetched again.
//
// With a release key (release_signature.h, release_trust.h) the manifest's
// signature "current_version.json.sig" is fetched and checked before
// anything else happens: missing, malformed or not the key's, the run ends
// with 4 and the stored copy and files stay as they were. A signed manifest
// whose file entries lack a "sha256" is refused (the signature vouches for
// the files only through their digests), and so is one
// whose "notBefore" is earlier than the stored release's (or that has none
// when the stored one has) is refused the same way unless the request allows
// older releases. The signature is stored beside the copy. Without a key
// the release is not verified, and a WARNING record says so.
//
// The manifest copy "current_version.json" in the folder is the record that
// the five files beside it are that release's files. A changed release
// removes the old copy before its first file request and writes the new copy
// only once all five files are stored; a fetch cut short therefore leaves no
// copy, and the next run fetches the whole release again instead of mixing
// files of two releases.
//
//     app::store::CurlHttpClient http({.caBundle = settings.caBundle});
//     int code = app::store::fetchRelease({.updateServer = settings.updateServer, .revision = 2,
//                                          .firmwareFolder = run.firmwareFolder, .updaterVersion = "1.1.7"},
//                                         run.firmwareSet, http, reporter);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/store/firmware_check.h"
#include "app/store/http_client.h"
#include "app/store/release_signature.h"
#include "app/store/run_state.h"
#include "support/cancel.h"

namespace app::store {

// One file of the firmware set: its file name in the revision folder, the
// element type under which the manifest lists it, and whether this run must
// fetch it (the run's own firmware set entries).
using FirmwareEntry = app::FirmwareFile;

// Where the store's user-visible lines and log records go.
class StoreReporter {
public:
    virtual ~StoreReporter() = default;
    // A line of the plain-language user log.
    virtual void userLog(const std::string& line) = 0;
    // A record of the verbose log at INFO.
    virtual void logInfo(const std::string& message) = 0;
    // A record of the verbose log at WARNING.
    virtual void logWarning(const std::string& message) = 0;
    // A record of the verbose log at ERROR, with an error's description on
    // the lines after the message when there is one.
    virtual void logError(const std::string& message, const std::optional<std::string>& description) = 0;
};

// The run's failure codes the store gives back.
inline constexpr int kStoreGoOn = 0;
inline constexpr int kStoreUpdaterOutOfDate = 1;
inline constexpr int kStoreDownloadFailed = 4;

inline constexpr std::string_view kManifestFileName = "current_version.json";

// Bodies larger than these are refused rather than held in memory.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::size_t kMaxFirmwareBytes = 64 * 1024 * 1024;

struct StoreRequest {
    std::string updateServer{};             // base address, such as "https://updates.example.com"
    int revision = 0;                       // the board revision, 1 or 2
    std::filesystem::path firmwareFolder{}; // the revision's folder below "downloadedFirmware"
    std::string updaterVersion{};           // this updater's own version
    // Checked before every request and after a failed one: once cancelled,
    // fetchRelease throws support::Cancelled (hand the same token to the
    // HTTP client, so that a request in progress stops too).
    support::CancelToken cancel{};
    // Run on every file before it is stored or kept; none: any bytes are kept.
    const FirmwareCheck* check = nullptr;
    // The key the releases must be signed by; none: releases are not verified.
    const ReleaseKey* releaseKey = nullptr;
    // With a key: a signed release older than the stored one may replace it.
    bool allowOlderRelease = false;
};

// The manifest address of a revision below the update server's base address.
std::string manifestAddress(std::string_view updateServer, int revision);

// Runs the store's steps for one update run. Sets needsDownload of the
// entries it decides to fetch. Throws support::Cancelled when the run is
// cancelled, and std::logic_error for an updater version that is not valid.
int fetchRelease(const StoreRequest& request, std::span<FirmwareEntry> firmwareSet, HttpClient& http,
                 StoreReporter& reporter);

}  // namespace app::store
