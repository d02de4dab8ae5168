// The release store's steps: manifest, version check, comparison with the
// stored copy, file downloads.
#include "app/store/release_store.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "app/store/file_digest.h"
#include "app/store/manifest.h"
#include "app/store/release_trust.h"
#include "app/store/semver.h"
#include "app/store/settings.h"
#include "support/atomic_file.h"
#include "support/regular_file.h"

namespace app::store {

namespace {

namespace fs = std::filesystem;

// A run that cannot go on; the record has been written already.
struct StoreFailure {
    // Thrown by downloadFailed and checkUpdaterVersion once they have logged the reason, and
    // caught in fetchRelease, which only has to hand back the code.
    int code;
};

class StoreRun {
public:
    StoreRun(const StoreRequest& request, std::span<FirmwareEntry> firmwareSet, HttpClient& http,
             StoreReporter& reporter)
        : request_(request), set_(firmwareSet), http_(http), reporter_(reporter) {}

    int run();

private:
    // Logs before it throws, so the code given back is never without a record. Because it does not
    // return, callers can use it in a catch block and go on afterwards as if the try had
    // succeeded.
    [[noreturn]] void downloadFailed(const std::string& description) {
        reporter_.logError("Download failed with error '" + description + "'", std::nullopt);
        throw StoreFailure{kStoreDownloadFailed};
    }
    [[noreturn]] void unusable(const std::string& address, const std::string& cause) {
        downloadFailed(fmt::format("The version data from {} cannot be used: {}", address, cause));
    }

    HttpResponse fetch(const std::string& url, std::size_t maxBytes);
    bool storedFileUsable(const FirmwareEntry& file, const ManifestEntry& entry);
    std::optional<std::string> verifySignature(const std::string& address, const std::string& body);
    void checkNotBefore(const Manifest& manifest, const std::string& address);
    void store(const fs::path& path, std::string_view bytes);
    void checkUpdaterVersion(const Manifest& manifest, const std::string& address);
    UsableEntries readUsableEntries(const Manifest& manifest, const std::string& address);
    bool compareWithStoredCopy(const std::string& body, const UsableEntries& downloaded);

    const StoreRequest& request_;
    std::span<FirmwareEntry> set_;
    HttpClient& http_;
    StoreReporter& reporter_;
    std::optional<std::string> notBefore_;  // the accepted signed release's "notBefore"
};

// The user-log line that names a download failure's cause and what to do.
std::optional<std::string_view> causeLine(HttpCause cause) {
    switch (cause) {
    case HttpCause::NameNotResolved:
        return "  The update server's name could not be found: check that this computer is online and that the "
               "update server address is right.";
    case HttpCause::ProxyNotResolved:
        return "  The proxy's name could not be found: check the proxy setting (https_proxy).";
    case HttpCause::Refused:
        return "  The update server could not be reached (the connection was refused): check the Internet "
               "connection, and any firewall or proxy on the way.";
    case HttpCause::TimedOut:
        return "  The update server did not answer in time: check the Internet connection and try again.";
    case HttpCause::CertificateUntrusted:
        return "  The update server's certificate could not be verified: check this computer's date and time; on a "
               "network that inspects secure connections, ask for its certificate to be installed or use another "
               "network.";
    case HttpCause::Other: break;
    }
    return std::nullopt;
}

// The error_code overload keeps a failed lookup from throwing: a path that is absent, cannot be
// examined or is a directory gives false, which the callers treat as a file still to be fetched.
bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The stored copy's bytes, or nothing when it cannot be read or is larger
// than any manifest the store accepts.
std::optional<std::string> readStoredCopy(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is requested, so an oversized file shows itself without being
    // read whole: 1048576 bytes are accepted, while a larger file fills all 1048577 and is
    // refused.
    std::string bytes(kMaxManifestBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so
    // only badbit counts as a read error.
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxManifestBytes) return std::nullopt;
    return bytes;
}

HttpResponse StoreRun::fetch(const std::string& url, std::size_t maxBytes) {
    request_.cancel.check();
    HttpResult result = http_.get(url, maxBytes);
    if (!result.ok()) {
        request_.cancel.check();
        if (const std::optional<std::string_view> cause = causeLine(result.error().cause)) reporter_.userLog(std::string(*cause));
        downloadFailed(result.error().description);
    }
    return std::move(result.response());
}

// With a release key: the signature's text once it verifies the manifest's
// bytes; a missing, malformed or wrong one ends the run before anything is
// changed. Without a key: nothing, and a WARNING.
std::optional<std::string> StoreRun::verifySignature(const std::string& address, const std::string& body) {
    if (request_.releaseKey == nullptr) {
        reporter_.logWarning(fmt::format("The release from {} is not verified: no release key is set (--release-key, "
                                         "TOVIK_RELEASE_KEY or \"releaseKey\" in {})",
                                         address, kSettingsFileName));
        return std::nullopt;
    }
    const ReleaseKey& key = *request_.releaseKey;
    const std::string sigAddress = signatureAddress(address);
    request_.cancel.check();
    HttpResult result = http_.get(sigAddress, kMaxSignatureFileBytes);
    if (!result.ok()) {
        request_.cancel.check();
        const HttpError& error = result.error();
        if (error.kind == HttpErrorKind::Status && (error.status == 404 || error.status == 410))
            downloadFailed(fmt::format("The release from {} is not verified: its signature is missing ({}). A "
                                       "release key is set, so only releases signed by it are installed",
                                       address, error.description));
        if (error.kind == HttpErrorKind::Status)
            downloadFailed(fmt::format("The release from {} is not verified: its signature cannot be fetched ({})",
                                       address, error.description));
        if (error.kind == HttpErrorKind::TooLarge)
            downloadFailed(fmt::format("The release from {} is not verified: its signature {} is malformed: it is "
                                       "larger than {} bytes",
                                       address, sigAddress, kMaxSignatureFileBytes));
        if (const std::optional<std::string_view> cause = causeLine(error.cause))
            reporter_.userLog(std::string(*cause));
        downloadFailed(error.description);
    }
    const std::string& text = result.response().body;
    const SignatureCheck check = verifyManifestSignature(key, body, text);
    if (check.verdict == SignatureVerdict::Malformed)
        downloadFailed(fmt::format("The release from {} is not verified: its signature {} is malformed: {}", address,
                                   sigAddress, check.reason));
    if (check.verdict == SignatureVerdict::Wrong)
        downloadFailed(fmt::format("The release from {} is not verified: its signature {} is wrong: it is not a "
                                   "signature of the version data by the release key {}. The release may have been "
                                   "changed after it was signed, or signed by another key",
                                   address, sigAddress, key.name()));
    reporter_.logInfo(fmt::format("The release from {} is signed by the release key {}", address, key.name()));
    return text;
}

// With a release key: a signed release older than the stored one is
// refused unless older releases are allowed.
void StoreRun::checkNotBefore(const Manifest& manifest, const std::string& address) {
    std::optional<ReleaseTime> time;
    try {
        notBefore_ = manifest.notBefore();
    } catch (const ManifestError& e) {
        unusable(address, e.what());
    }
    if (notBefore_) {
        time = parseReleaseTime(*notBefore_);
        if (!time) unusable(address, fmt::format("its \"notBefore\" '{}' is not an RFC 3339 time", *notBefore_));
    }
    const std::optional<StoredFloor> floor = storedFloor(request_.firmwareFolder, *request_.releaseKey);
    if (!floor || (time && *time >= floor->time)) return;
    const std::string what = time ? fmt::format("its \"notBefore\" {} is earlier than", *notBefore_)
                                  : std::string("it has no \"notBefore\", and that is earlier than");
    if (request_.allowOlderRelease) {
        reporter_.logWarning(fmt::format("The release from {} is older than the stored release ({} the stored "
                                         "release's {}); it is installed because older releases are allowed",
                                         address, what, floor->text));
        return;
    }
    downloadFailed(fmt::format("The release from {} is older than the stored release: {} the stored release's {}. "
                               "An older release is installed only with --allow-older-release",
                               address, what, floor->text));
}

// Turns a failed write into the same failure as a failed request, so a full disk and a lost
// connection both end the run with code 4.
void StoreRun::store(const fs::path& path, std::string_view bytes) {
    try {
        support::writeFileAtomically(path.string(), bytes);
    } catch (const support::FileWriteError& e) {
        downloadFailed(e.what());
    }
}

void StoreRun::checkUpdaterVersion(const Manifest& manifest, const std::string& address) {
    std::string minimumText;
    try {
        minimumText = manifest.minimumUpdaterVersion();
    } catch (const ManifestError& e) {
        unusable(address, e.what());
    }
    const auto minimum = parseSemanticVersion(minimumText);
    if (!minimum) unusable(address, fmt::format("its minimum updater version '{}' is not a valid version", minimumText));
    const auto own = parseSemanticVersion(request_.updaterVersion);
    // This is a mistake in the calling program and not in the release, so it is no StoreFailure:
    // fetchRelease lets it through to its caller.
    if (!own) throw std::logic_error("the updater's own version '" + request_.updaterVersion + "' is not valid");

    // Equal versions pass. For example, 1.1.7 against a minimum of 1.2.0 is refused because minor
    // 1 is below 2, while 1.1.7 against 1.1.7-rc.1 passes because a release ranks above its
    // pre-releases.
    if (comparePrecedence(*own, *minimum) < 0) {
        reporter_.logError("Updater out of date ('" + request_.updaterVersion + "'<'" + minimumText + "')",
                           std::nullopt);
        throw StoreFailure{kStoreUpdaterOutOfDate};
    }
}

// The usable entries, which must name every file of the set with its
// version and address; checked before anything is removed or fetched, so a
// release that cannot be installed leaves the stored one untouched.
UsableEntries StoreRun::readUsableEntries(const Manifest& manifest, const std::string& address) {
    UsableEntries usable;
    try {
        usable = manifest.usableEntries();
    } catch (const ManifestError& e) {
        unusable(address, e.what());
    }
    // run() later calls usable.at() and dereferences downloadUrl without testing either; this loop
    // is what makes that valid for each file of the set.
    for (const FirmwareEntry& file : set_) {
        const auto entry = usable.find(file.elementType);
        if (entry == usable.end())
            unusable(address, fmt::format("it has no entry for element type \"{}\" usable by \"{}\"", file.elementType,
                                          kUpdaterName));
        if (!entry->second.version)
            unusable(address, fmt::format("its entry for element type \"{}\" has no \"version\"", file.elementType));
        if (!entry->second.downloadUrl)
            unusable(address, fmt::format("its entry for element type \"{}\" has no \"downloadUrl\"", file.elementType));
    }
    return usable;
}

// Gives whether the release has changed since the stored copy was written,
// and clears the needs-download flag of the files whose version both
// manifests agree on.
bool StoreRun::compareWithStoredCopy(const std::string& body, const UsableEntries& downloaded) {
    const fs::path copyPath = request_.firmwareFolder / kManifestFileName;
    // Without a copy nothing is known about the files in the folder, so the release counts as
    // changed and the flags stay as the caller set them.
    if (!isRegularFile(copyPath)) return true;

    const std::optional<std::string> stored = readStoredCopy(copyPath);
    bool changed = false;
    // The comparison is byte for byte, so a manifest that differs only in white space also counts
    // as a changed release.
    if (!stored || *stored != body) {
        reporter_.userLog("Local version file differs");
        changed = true;
    }
    if (!stored) {
        reporter_.logInfo("The stored version file " + copyPath.string() + " cannot be read");
        return changed;
    }

    UsableEntries previous;
    try {
        previous = Manifest::parse(*stored).usableEntries();
    } catch (const ManifestError& e) {
        // A damaged copy only means that nothing is known to be current.
        reporter_.logInfo(fmt::format("The stored version file {} cannot be used: {}", copyPath.string(), e.what()));
        return changed;
    }
    for (FirmwareEntry& file : set_) {
        const auto before = previous.find(file.elementType);
        const auto now = downloaded.find(file.elementType);
        // A stored entry without a version proves nothing and leaves the flag alone. The flag
        // cleared here matters only for an unchanged release, because run() fetches the whole set
        // when the manifest has changed.
        if (before != previous.end() && now != downloaded.end() && before->second.version &&
            before->second.version == now->second.version) {
            file.needsDownload = false;
        }
    }
    return changed;
}

// Whether a stored file that the run would keep passes the check; one that
// cannot be read or fails it is fetched again.
bool StoreRun::storedFileUsable(const FirmwareEntry& file, const ManifestEntry& entry) {
    if (request_.check == nullptr && !entry.sha256) return true;
    const fs::path path = request_.firmwareFolder / file.fileName;
    std::optional<std::string> problem;
    try {
        const std::string bytes = support::readRegularFile(path, kMaxFirmwareBytes);
        if (entry.sha256) {
            if (const std::string actual = sha256Hex(bytes); actual != *entry.sha256)
                problem = fmt::format("it does not match its \"sha256\" {}: it has {}", *entry.sha256, actual);
        }
        if (!problem && request_.check != nullptr) problem = request_.check->checkFile(file, bytes);
    } catch (const support::FileReadError& e) {
        problem = e.what();
    }
    if (!problem) return true;
    reporter_.logInfo(
        fmt::format("The stored file {} cannot be used ({}); it is fetched again", path.string(), *problem));
    return false;
}

int StoreRun::run() {
    const fs::path copyPath = request_.firmwareFolder / kManifestFileName;

    reporter_.userLog("Downloading Version Data");
    const std::string address = manifestAddress(request_.updateServer, request_.revision);
    const HttpResponse response = fetch(address, kMaxManifestBytes);
    const std::optional<std::string> signature = verifySignature(address, response.body);

    std::optional<Manifest> manifest;
    try {
        manifest = Manifest::parse(response.body);
    } catch (const ManifestError& e) {
        unusable(address, e.what());
    }
    checkUpdaterVersion(*manifest, address);
    const UsableEntries usable = readUsableEntries(*manifest, address);
    for (FirmwareEntry& file : set_) file.version = *usable.at(file.elementType).version;
    if (signature) {
        // A signature vouches for the files only through their digests.
        for (const FirmwareEntry& file : set_) {
            if (!usable.at(file.elementType).sha256)
                unusable(address, fmt::format("it is signed, but its entry for element type \"{}\" has no "
                                              "\"sha256\"; a signed release must give the digest of every file",
                                              file.elementType));
        }
        checkNotBefore(*manifest, address);
    }

    const bool changed = compareWithStoredCopy(response.body, usable);
    if (changed) {
        reporter_.userLog("  Updating downloaded version file");
        // The old copy no longer describes the files once the first of them
        // is replaced.
        std::error_code error;
        fs::remove(copyPath, error);
        if (error) downloadFailed(fmt::format("Cannot remove '{}': {}", copyPath.string(), error.message()));
        fs::remove(request_.firmwareFolder / kSignatureFileName, error);
    } else {
        reporter_.userLog("  Existing version appears up to date");
    }

    for (FirmwareEntry& file : set_) {
        if (!isRegularFile(request_.firmwareFolder / file.fileName)) {
            file.needsDownload = true;
        } else if (!changed && !file.needsDownload && !storedFileUsable(file, usable.at(file.elementType))) {
            file.needsDownload = true;
        }
    }
    // The floor outlives a fetch cut short, which removes the copy.
    const fs::path floorPath = request_.firmwareFolder / kNotBeforeFileName;
    if (signature && notBefore_ && readSmallFile(floorPath, kMaxNotBeforeFileBytes) != *notBefore_ + "\n") {
        store(floorPath, *notBefore_ + "\n");
    } else if (signature && request_.allowOlderRelease) {
        std::error_code ignored;
        fs::remove(floorPath, ignored);
    }

    for (FirmwareEntry& file : set_) {
        if (!file.needsDownload && !changed) continue;
        const fs::path path = request_.firmwareFolder / file.fileName;
        reporter_.userLog("  Downloading " + file.fileName);
        std::error_code ignored;
        fs::remove(path, ignored);
        const std::string& url = *usable.at(file.elementType).downloadUrl;
        reporter_.logInfo("Downloading " + url);
        const HttpResponse download = fetch(url, kMaxFirmwareBytes);
        if (const auto& expected = usable.at(file.elementType).sha256) {
            const std::string actual = sha256Hex(download.body);
            if (actual != *expected)
                downloadFailed(fmt::format("The file {} from {} does not match its \"sha256\": the version data "
                                           "gives {}, the file has {}; it was not kept",
                                           file.fileName, url, *expected, actual));
        }
        if (request_.check != nullptr) {
            if (const auto problem = request_.check->checkFile(file, download.body))
                downloadFailed(fmt::format("The file {} from {} cannot be used: {}", file.fileName, url, *problem));
        }
        store(path, download.body);
    }

    if (request_.check != nullptr) {
        if (const auto problem = request_.check->checkSet(set_)) {
            // The copy would vouch for files that cannot be flashed.
            std::error_code ignored;
            fs::remove(copyPath, ignored);
            downloadFailed(fmt::format("The files of the release cannot be used together: {}", *problem));
        }
    }
    // The signature goes first: a copy is never left without its signature.
    const fs::path signaturePath = request_.firmwareFolder / kSignatureFileName;
    if (signature && (changed || readSmallFile(signaturePath, kMaxSignatureFileBytes) != signature)) {
        if (!changed) reporter_.logInfo("The stored signature " + signaturePath.string() + " is written anew");
        store(signaturePath, *signature);
    }
    if (changed) store(copyPath, response.body);
    return kStoreGoOn;
}

}  // namespace

std::string manifestAddress(std::string_view updateServer, int revision) {
    while (updateServer.ends_with('/')) updateServer.remove_suffix(1);
    return fmt::format("{}/live/tovikv2/rev{}/{}", updateServer, revision, kManifestFileName);
}

// Only StoreFailure becomes a return code; cancellation, an invalid updater version and other
// exceptions pass through to the caller.
int fetchRelease(const StoreRequest& request, std::span<FirmwareEntry> firmwareSet, HttpClient& http,
                 StoreReporter& reporter) {
    try {
        return StoreRun(request, firmwareSet, http, reporter).run();
    } catch (const StoreFailure& failure) {
        return failure.code;
    }
}

}  // namespace app::store
