// Release manifest reading with nlohmann-json.
#include "app/store/manifest.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/store/file_digest.h"
#include "app/store/json_error.h"

namespace app::store {

namespace {

using nlohmann::json;

// The text of a member; a NUL or another control character in it (which
// would cut an address short or reach a log raw) is refused.
const std::string& checkedText(const json& value, std::string_view member, std::string_view where) {
    // get_ref throws a json type error for anything but a string, so callers test is_string first.
    // The reference points into the parsed document and lasts no longer than it does.
    const std::string& text = value.get_ref<const std::string&>();
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as below
        // 0x20; the cast lets them through.
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F) {
            throw ManifestError(fmt::format("{} has a \"{}\" with the control character 0x{:02x} at position {}", where,
                                            member, byte, at));
        }
    }
    return text;
}

// A member of an object as text, or nothing when it is absent. Present but
// of another type is an error.
std::optional<std::string> optionalText(const json& object, const char* member, const std::string& where) {
    const auto found = object.find(member);
    if (found == object.end()) return std::nullopt;
    if (!found->is_string()) throw ManifestError(fmt::format("{} has a \"{}\" that is not text", where, member));
    return checkedText(*found, member, where);
}

// An empty array lists nobody; elements that are not text are passed over, since the type test
// runs before get_ref.
bool listsThisUpdater(const json& updaters) {
    return std::any_of(updaters.begin(), updaters.end(),
                       [](const json& name) { return name.is_string() && name.get_ref<const std::string&>() == kUpdaterName; });
}

}  // namespace

Manifest Manifest::parse(std::string_view body) {
    // The callback sees every value as it starts; refusing deep nesting here
    // keeps hostile input from building an unbounded tree.
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t, json&) {
        // The depth counts the containers already open: the outermost value arrives at 0, and a
        // value inside 65 nested arrays stops the parse.
        if (depth > kMaxManifestDepth)
            throw ManifestError(fmt::format("the JSON nests deeper than {} levels", kMaxManifestDepth));
        return true;
    };
    auto document = std::make_shared<json>();
    try {
        *document = json::parse(body.begin(), body.end(), limitDepth);
    } catch (const json::exception& e) {
        throw ManifestError(fmt::format("it is not JSON: {}", jsonErrorText(e.what())));
    }
    // The find calls of the other methods rely on the document being an object.
    if (!document->is_object()) throw ManifestError("it is not a JSON object");
    // The tree is const from here on, so copies of a Manifest can share it.
    return Manifest(std::move(document));
}

std::string Manifest::minimumUpdaterVersion() const {
    const auto minimum = document_->find("minimumUpdaterVersion");
    if (minimum == document_->end() || !minimum->is_object())
        throw ManifestError("it has no \"minimumUpdaterVersion\" object");
    const auto own = minimum->find(kUpdaterName);
    if (own == minimum->end() || !own->is_string())
        throw ManifestError(fmt::format("it has no \"minimumUpdaterVersion\" / \"{}\" text", kUpdaterName));
    return checkedText(*own, kUpdaterName, "its \"minimumUpdaterVersion\"");
}

// Every entry must have the basic shape, even one meant for other updaters; the remaining members
// are judged only in entries that list this updater. One bad entry fails the whole call, so no
// partial set is returned.
UsableEntries Manifest::usableEntries() const {
    const auto files = document_->find("files");
    if (files == document_->end() || !files->is_array()) throw ManifestError("it has no \"files\" array");

    UsableEntries usable;
    for (std::size_t index = 0; index < files->size(); ++index) {
        const json& item = (*files)[index];
        const std::string where = fmt::format("\"files\"[{}]", index);
        if (!item.is_object()) throw ManifestError(where + " is not an object");
        const auto elemType = item.find("elemType");
        if (elemType == item.end() || !elemType->is_string())
            throw ManifestError(where + " has no \"elemType\" text");
        const auto updaters = item.find("updaters");
        if (updaters == item.end() || !updaters->is_array())
            throw ManifestError(where + " has no \"updaters\" array");
        // Skipping here, before the optional members are read, lets an entry for another updater
        // carry a version or sha256 in a form this one would refuse.
        if (!listsThisUpdater(*updaters)) continue;

        ManifestEntry entry{.elemType = checkedText(*elemType, "elemType", where),
                            .version = optionalText(item, "version", where),
                            .downloadUrl = optionalText(item, "downloadUrl", where),
                            .sha256 = std::nullopt};
        if (const auto digest = optionalText(item, "sha256", where)) {
            entry.sha256 = parseSha256Text(*digest);
            if (!entry.sha256)
                throw ManifestError(fmt::format("{} has a \"sha256\" that is not {} hexadecimal digits", where,
                                                kSha256HexDigits));
        }
        // The key needs its own copy, because the entry it is taken from is moved away in the same
        // call.
        std::string key = entry.elemType;
        // A plain insert would keep the first of two "main" entries; this replaces it whole, so a
        // missing version is not filled in from the earlier one.
        usable.insert_or_assign(std::move(key), std::move(entry));
    }
    return usable;
}

std::optional<std::string> Manifest::notBefore() const {
    return optionalText(*document_, "notBefore", "it");
}

}  // namespace app::store
