// What the release store keeps to trust a stored release again: the
// signature beside the manifest copy, the "notBefore" floor that stops a
// replayed older release, and the check of a revision folder's files
// against the digests of its manifest copy just before they are flashed.
//
// A revision folder below "downloadedFirmware" then holds, besides the five
// files and "current_version.json":
//   "current_version.json.sig"        the signature of the copy, as served
//   "current_version.json.notBefore"  the "notBefore" text of the newest
//                                      signed release accepted; it outlives a
//                                      copy that a cut-short fetch removed
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/store/release_signature.h"
#include "app/store/release_time.h"
#include "app/store/run_state.h"

namespace app::store {

inline constexpr std::string_view kSignatureFileName = "current_version.json.sig";
inline constexpr std::string_view kNotBeforeFileName = "current_version.json.notBefore";
// The floor file holds one RFC 3339 time.
inline constexpr std::size_t kMaxNotBeforeFileBytes = 256;

// The address of a manifest's signature: the manifest's address and ".sig".
std::string signatureAddress(std::string_view manifestAddress);

// The whole of a small file, or nothing when it is missing, unreadable or
// larger than maxBytes.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

// Nothing when the manifest bytes and the signature file at signaturePath
// verify with key; else why not ("it is missing", "it is malformed: ...",
// "it is not the release key's signature of ...").
std::optional<std::string> storedSignatureProblem(const ReleaseKey& key, std::string_view manifestBytes,
                                                  const std::filesystem::path& signaturePath);

// The newest "notBefore" the folder vouches for: the floor file's, and the
// manifest copy's when the copy verifies with key; nothing when neither has
// one that can be read.
struct StoredFloor {
    ReleaseTime time{};
    std::string text{};
};
std::optional<StoredFloor> storedFloor(const std::filesystem::path& folder, const ReleaseKey& key);

// Just before flashing: nothing when every file of the set whose entry in
// the folder's manifest copy has a "sha256" matches it (a folder without a
// copy has nothing to check); else what is wrong, naming the file. With a
// key, the copy must also verify with its signature beside it.
std::optional<std::string> checkFolderRelease(const std::filesystem::path& folder,
                                              std::span<const FirmwareFile> firmwareSet, const ReleaseKey* key);

}  // namespace app::store
