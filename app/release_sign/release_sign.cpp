// Signing an update server's releases: digests, rewritten manifests, signatures.
#include "app/release_sign/release_sign.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/store/file_digest.h"
#include "app/store/manifest.h"
#include "app/store/release_signature.h"
#include "app/store/release_store.h"
#include "app/store/release_time.h"
#include "app/store/release_trust.h"
#include "support/arg_parser.h"
#include "support/atomic_file.h"

namespace app::release_sign {

namespace {

namespace fs = std::filesystem;
namespace cli = support::cli;
using Json = nlohmann::ordered_json;

// What tovik-release-server replaces with its own address in the manifests it serves.
constexpr std::string_view kServerPlaceholder = "{{server}}";
// A server root with more entries than this is not walked further.
constexpr std::size_t kMaxRootEntries = 100000;

// One manifest, ready to be written.
struct SignedManifest {
    fs::path path;
    // The exact text the signature is computed over. It must reach the disk unchanged, since even
    // a different line ending would make the signature fail.
    std::string bytes;
    std::string signature;
    // Counts the entries given a digest, not distinct files: two entries naming the same file
    // count as two.
    std::size_t digests = 0;
};

// Returns 0 to 15, or -1 for a character that is no hex digit, which addressPath tests before it
// combines two digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The address's path, percent-decoded, or nothing when the address has none
// that can be read.
std::optional<std::string> addressPath(std::string_view address) {
    std::string_view rest;
    if (address.starts_with(kServerPlaceholder)) {
        rest = address.substr(kServerPlaceholder.size());
    } else {
        const auto scheme = address.find("://");
        if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
        const auto slash = address.find('/', scheme + 3);
        if (slash == std::string_view::npos) return std::nullopt;
        rest = address.substr(slash);
    }
    // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the file
    // name. Without either mark, find_first_of gives npos and the whole rest is kept.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must lie inside the text: in "/a%4" the sign is at 2 and the size is 4, so 2
        // + 2 reaches the end and the address is refused.
        if (i + 2 >= rest.size() || hexValue(rest[i + 1]) < 0 || hexValue(rest[i + 2]) < 0) return std::nullopt;
        // For example "%2E" gives 2 * 16 + 14 = 46, a dot. Encoded dots are therefore plain dots
        // by the time fileBelowRoot looks for "..".
        const char decoded = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
        // A decoded separator would split one name into two path parts, and a NUL would end the
        // name early in system calls.
        if (decoded == '\0' || decoded == '/' || decoded == '\\') return std::nullopt;
        path += decoded;
        // Steps over the two digits; the loop's own increment steps over the percent sign.
        i += 2;
    }
    return path;
}

// The file below root that an address's path names.
fs::path fileBelowRoot(const fs::path& root, const fs::path& manifest, std::size_t index, const std::string& address) {
    const auto where = [&] { return fmt::format("{}: \"files\"[{}]", manifest.string(), index); };
    const std::optional<std::string> path = addressPath(address);
    if (!path)
        throw SignError(fmt::format("{} has the \"downloadUrl\" '{}', which is neither an absolute address nor "
                                    "\"{}\" followed by a path",
                                    where(), address, kServerPlaceholder));
    const fs::path relative = fs::path(path->substr(1)).lexically_normal();
    for (const fs::path& part : relative) {
        if (part == "..")
            throw SignError(fmt::format("{} has the \"downloadUrl\" '{}', whose path leaves the root folder", where(),
                                        address));
    }
    const fs::path file = root / relative;
    std::error_code error;
    // With the error_code overload, a missing file or a failed query gives false instead of a
    // filesystem exception, so both end in the SignError below.
    if (!fs::is_regular_file(file, error))
        throw SignError(fmt::format("{} names {} ('{}'), which is not a file below the root folder {}. Put the "
                                    "release's file there, or correct its \"downloadUrl\"",
                                    where(), file.string(), address, root.string()));
    return file;
}

Json parseManifest(const fs::path& path, const std::string& bytes) {
    try {
        // The callback sees the depth while parsing is still under way, so an overly nested
        // document is stopped before it is built in full. Its SignError leaves the parser and is
        // caught below, where the manifest's path is put in front.
        return Json::parse(bytes, [](int depth, Json::parse_event_t, Json&) {
            if (depth > store::kMaxManifestDepth)
                throw SignError(fmt::format("the JSON nests deeper than {} levels", store::kMaxManifestDepth));
            return true;
        });
    } catch (const Json::exception& e) {
        throw SignError(fmt::format("{} is not JSON: {}", path.string(), e.what()));
    } catch (const SignError& e) {
        throw SignError(fmt::format("{}: {}", path.string(), e.what()));
    }
}

// Builds the new manifest and its signature in memory and writes nothing. The steps depend on each
// other: digests go into the document first, the document is then turned into text, the text is
// checked, and only that text is signed.
SignedManifest prepare(const fs::path& root, const fs::path& path, const store::ReleaseKey& key) {
    const std::optional<std::string> bytes = store::readSmallFile(path, store::kMaxManifestBytes);
    if (!bytes)
        throw SignError(fmt::format("{} cannot be read, or is larger than {} bytes", path.string(),
                                    store::kMaxManifestBytes));
    Json document = parseManifest(path, *bytes);
    if (!document.is_object()) throw SignError(path.string() + " is not a JSON object");
    const auto files = document.find("files");
    if (files == document.end() || !files->is_array()) throw SignError(path.string() + " has no \"files\" array");

    SignedManifest result{.path = path, .bytes = {}, .signature = {}, .digests = 0};
    for (std::size_t index = 0; index < files->size(); ++index) {
        Json& entry = (*files)[index];
        // Entries that are not objects, or have no textual "downloadUrl", are kept as they are and
        // get no digest; they are not errors at this point.
        if (!entry.is_object()) continue;
        const auto address = entry.find("downloadUrl");
        if (address == entry.end() || !address->is_string()) continue;
        const fs::path file = fileBelowRoot(root, path, index, address->get<std::string>());
        try {
            // Adds "sha256" or replaces an earlier one, so signing again after a file changed
            // refreshes it. The address iterator must not be used after this, because adding a
            // member to an ordered_json object can move the others.
            entry["sha256"] = store::sha256HexOfFile(file, store::kMaxFirmwareBytes);
        } catch (const store::DigestError& e) {
            throw SignError(fmt::format("{}: \"files\"[{}]: {}", path.string(), index, e.what()));
        }
        ++result.digests;
    }
    // The member is optional, but once present it must be a string that parses as a time; null is
    // refused too.
    if (const auto notBefore = document.find("notBefore"); notBefore != document.end()) {
        if (!notBefore->is_string() || !store::parseReleaseTime(notBefore->get<std::string>()))
            throw SignError(fmt::format("{} has a \"notBefore\" that is not an RFC 3339 time, such as "
                                        "\"2027-01-02T18:30:00Z\"",
                                        path.string()));
    }

    // Written out afresh with an indent of two, so the source's own spacing is lost while
    // ordered_json keeps the order of the members.
    result.bytes = document.dump(2) + "\n";
    // What is signed must be a manifest the updater reads.
    try {
        // Parses the final text, not the document in memory. The usable entries are asked for only
        // so that a ManifestError they raise is caught here, before signing.
        const store::Manifest manifest = store::Manifest::parse(result.bytes);
        (void)manifest.usableEntries();
    } catch (const store::ManifestError& e) {
        throw SignError(fmt::format("{} cannot be read by the updater: {}", path.string(), e.what()));
    }
    result.signature = store::signatureText(key.sign(result.bytes));
    return result;
}

std::vector<fs::path> findManifests(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code error;
    std::size_t seen = 0;
    // If the root cannot be opened, or a later step fails, error is set and the loop ends; the
    // test after the loop tells that from a normal end. A partial list is thus never returned.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // Files and folders both count: the 100000th entry is still accepted, the next one throws.
        if (++seen > kMaxRootEntries)
            throw SignError(
                fmt::format("The root folder {} holds more than {} entries", root.string(), kMaxRootEntries));
        // Kept apart from error, which the loop condition tests: a failed type query passes over
        // this entry without ending the walk.
        std::error_code typeError;
        if (it->path().filename() == store::kManifestFileName && it->is_regular_file(typeError))
            found.push_back(it->path());
    }
    if (error) throw SignError(fmt::format("The root folder {} cannot be read: {}", root.string(), error.message()));
    // Directory order is unspecified; sorting makes the order of signing and of the report
    // repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// Works in two passes: every manifest is prepared before the first is written, so a bad address,
// digest or time in any of them stops the run with all files untouched.
void main(const std::vector<std::string>& argv, const support::ToolContext& context) {
    cli::ArgumentParser parser(std::string(kProgramName), context.sink,
                               {.description = "Signs every current_version.json below an update server's root "
                                               "folder: adds the \"sha256\" of each file it names and writes its "
                                               "Ed25519 signature beside it as current_version.json.sig.",
                                .addHelp = true,
                                .environment = context.env});
    parser.add({"--key"})
        .required()
        .metavar("KEY")
        .help("Ed25519 private key in PEM (openssl genpkey -algorithm ed25519 -out KEY)");
    parser.add({"root"}).metavar("ROOT").help("the update server's root folder, laid out as it is served");
    parser.addVersion(fmt::format("{} {}", kProgramName, TOVIK_RELEASE_SIGN_VERSION));
    const cli::Args args = parser.parse(argv);

    const fs::path root = args.get<std::string>("root");
    std::error_code error;
    if (!fs::is_directory(root, error)) throw SignError(fmt::format("The root {} is not a folder", root.string()));
    // The lambda lets the key be initialised directly from the loaded one while a ReleaseKeyError
    // is still turned into a SignError.
    store::ReleaseKey key = [&] {
        try {
            return store::ReleaseKey::loadPrivate(args.get<std::string>("key"));
        } catch (const store::ReleaseKeyError& e) {
            throw SignError(e.what());
        }
    }();

    const std::vector<fs::path> manifests = findManifests(root);
    // Finding nothing to sign is an error, so a mistyped root does not look like success.
    if (manifests.empty())
        throw SignError(fmt::format("There is no {} below {}", store::kManifestFileName, root.string()));
    std::vector<SignedManifest> prepared;
    for (const fs::path& path : manifests) {
        // Cancellation is looked at between manifests in this pass only, while nothing has been
        // written yet.
        context.cancel.check();
        prepared.push_back(prepare(root, path, key));
    }
    for (const SignedManifest& manifest : prepared) {
        support::writeFileAtomically(manifest.path.string(), manifest.bytes);
        support::writeFileAtomically(manifest.path.string() + std::string(store::kSignatureSuffix), manifest.signature);
        context.sink.outLine(fmt::format("Signed {} ({} {} given a digest)", manifest.path.string(), manifest.digests,
                                         manifest.digests == 1 ? "file" : "files"));
    }
}

}  // namespace app::release_sign
