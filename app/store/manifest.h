// Reading a firmware release manifest ("current_version.json").
//
// The update server describes each board revision's release in a JSON
// object. The updater reads two things from it, in this order: the lowest
// updater version allowed to install the release ("minimumUpdaterVersion" /
// "otc"), and the release's files ("files": entries with "elemType",
// "updaters", "version", "downloadUrl" and "sha256"), and for a signed
// release the time it counts from ("notBefore"). Members are read only when they
// are asked for, so a manifest written for newer updaters can still say
// which updater version it needs even if its "files" no longer suit this
// one. Anything that cannot be read throws ManifestError naming what is
// wrong; other members are ignored.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/errors.h"

namespace app::store {

class ManifestError : public support::ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Version data error"; }
};

// One entry of "files" that this updater may install.
struct ManifestEntry {
    std::string elemType{};
    std::optional<std::string> version{};
    std::optional<std::string> downloadUrl{};
    std::optional<std::string> sha256{};  // the file's digest in lower case (file_digest.h)
};

// The usable entries by element type; of two entries for one element type
// the later one in "files" counts.
using UsableEntries = std::map<std::string, ManifestEntry, std::less<>>;

// The name under which the manifests list this updater in "updaters" and
// "minimumUpdaterVersion".
inline constexpr std::string_view kUpdaterName = "otc";

// Deeper JSON nesting than this is refused while parsing.
inline constexpr int kMaxManifestDepth = 64;

class Manifest {
public:
    // Parses body as JSON; it must be an object. Throws ManifestError.
    static Manifest parse(std::string_view body);

    // "minimumUpdaterVersion" / "otc" as written (not yet checked as a
    // version). Throws ManifestError when the member is missing or not text.
    std::string minimumUpdaterVersion() const;

    // The entries of "files" whose "updaters" hold "otc". Throws
    // ManifestError when "files" is not an array, an entry is not an object
    // or lacks "elemType" text or an "updaters" array, or a usable entry has
    // a "version" or "downloadUrl" that is not text, or a "sha256" that is
    // not 64 hexadecimal digits.
    UsableEntries usableEntries() const;

    // "notBefore" as written (release_time.h), or nothing when absent.
    // Throws ManifestError when it is not text.
    std::optional<std::string> notBefore() const;

private:
    explicit Manifest(std::shared_ptr<const nlohmann::json> document) : document_(std::move(document)) {}
    std::shared_ptr<const nlohmann::json> document_;
};

}  // namespace app::store
