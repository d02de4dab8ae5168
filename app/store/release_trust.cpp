// The stored signature, the "notBefore" floor and the check before flashing.
#include "app/store/release_trust.h"

#include <system_error>

#include <fmt/format.h>

#include "app/store/file_digest.h"
#include "app/store/manifest.h"
#include "app/store/release_store.h"
#include "support/regular_file.h"

namespace app::store {

namespace fs = std::filesystem;

std::string signatureAddress(std::string_view manifestAddress) {
    return std::string(manifestAddress) + std::string(kSignatureSuffix);
}

// Only FileReadError is turned into nothing; any other exception reaches the caller. Callers can't
// tell why a file gave nothing, so their messages have to cover every cause.
std::optional<std::string> readSmallFile(const fs::path& path, std::size_t maxBytes) {
    try {
        return support::readRegularFile(path, maxBytes);
    } catch (const support::FileReadError&) {
        return std::nullopt;
    }
}

// The texts start with "its signature" because checkFolderRelease puts them after "The version
// file ... is not verified: ". storedFloor looks only at whether there is a problem.
std::optional<std::string> storedSignatureProblem(const ReleaseKey& key, std::string_view manifestBytes,
                                                  const fs::path& signaturePath) {
    const std::optional<std::string> text = readSmallFile(signaturePath, kMaxSignatureFileBytes);
    if (!text) return fmt::format("its signature {} is missing or cannot be read", signaturePath.string());
    const SignatureCheck check = verifyManifestSignature(key, manifestBytes, *text);
    switch (check.verdict) {
    case SignatureVerdict::Good: return std::nullopt;
    case SignatureVerdict::Malformed:
        return fmt::format("its signature {} is malformed: {}", signaturePath.string(), check.reason);
    // Leaving the switch leads to the final message, so a verdict that matches no case is also
    // reported as a problem and doesn't pass as good.
    case SignatureVerdict::Wrong: break;
    }
    return fmt::format("its signature {} is not a signature of it by the release key {}", signaturePath.string(),
                       key.name());
}

std::optional<StoredFloor> storedFloor(const fs::path& folder, const ReleaseKey& key) {
    std::optional<StoredFloor> floor;
    const auto consider = [&](const std::string& text) {
        // Text that isn't a valid time is ignored. The comparison is strict, so when both sources
        // give the same instant the floor file's spelling stays, being considered first.
        const auto time = parseReleaseTime(text);
        if (time && (!floor || *time > floor->time)) floor = StoredFloor{*time, text};
    };
    // Line ends are trimmed before the time is read because parseReleaseTime refuses anything
    // after the zone.
    if (auto text = readSmallFile(folder / kNotBeforeFileName, kMaxNotBeforeFileBytes)) {
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
        consider(*text);
    }
    const auto copy = readSmallFile(folder / kManifestFileName, kMaxManifestBytes);
    // An empty result means the signature verified. Without that, the copy's time is never
    // considered, so an unsigned copy can't raise the floor.
    if (copy && !storedSignatureProblem(key, *copy, folder / kSignatureFileName)) {
        try {
            if (const auto text = Manifest::parse(*copy).notBefore()) consider(*text);
        } catch (const ManifestError&) {
            // A copy that cannot be read vouches for nothing.
        }
    }
    return floor;
}

std::optional<std::string> checkFolderRelease(const fs::path& folder, std::span<const FirmwareFile> firmwareSet,
                                              const ReleaseKey* key) {
    const fs::path copyPath = folder / kManifestFileName;
    std::error_code error;
    if (!fs::exists(copyPath, error)) return std::nullopt;
    const std::optional<std::string> copy = readSmallFile(copyPath, kMaxManifestBytes);
    if (!copy) return fmt::format("The version file {} cannot be read", copyPath.string());
    if (key != nullptr) {
        // The signature is checked before the manifest is parsed, and both steps use the bytes
        // already in memory, so what was verified is what gets parsed.
        if (const auto problem = storedSignatureProblem(*key, *copy, folder / kSignatureFileName))
            return fmt::format("The version file {} is not verified: {}", copyPath.string(), *problem);
    }
    UsableEntries usable;
    try {
        usable = Manifest::parse(*copy).usableEntries();
    } catch (const ManifestError& e) {
        return fmt::format("The version file {} cannot be used: {}", copyPath.string(), e.what());
    }
    for (const FirmwareFile& file : firmwareSet) {
        const auto entry = usable.find(file.elementType);
        // A file with no usable entry, or with an entry that has no digest, is passed over without
        // being opened.
        if (entry == usable.end() || !entry->second.sha256) continue;
        // The path is built from the folder argument; the path member of FirmwareFile is not used
        // here.
        const fs::path path = folder / file.fileName;
        std::string actual;
        try {
            actual = sha256HexOfFile(path, kMaxFirmwareBytes);
        } catch (const DigestError& e) {
            return fmt::format("The file {} cannot be checked: {}", path.string(), e.what());
        }
        // The digests are compared as text, so both must use the same letter case. The first file
        // that differs ends the check, and later files are not read.
        if (actual != *entry->second.sha256) {
            return fmt::format("The file {} does not match its \"sha256\" in {}: the version file gives {}, the file "
                               "has {}",
                               path.string(), copyPath.string(), *entry->second.sha256, actual);
        }
    }
    return std::nullopt;
}

}  // namespace app::store
