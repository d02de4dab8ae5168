// The release store's settings from the settings files, the environment and
// the command line.
#include "app/store/settings.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/store/json_error.h"
#include "app/store/release_signature.h"
#include "support/regular_file.h"

namespace app::store {

namespace {

// The largest settings file that readSettingsFile accepts, in bytes.
constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// These names also serve as the source in error messages and appear in the option help, so a
// renamed variable stays consistent in all three places.
constexpr const char* kUpdateServerVariable = "TOVIK_UPDATE_SERVER";
constexpr const char* kCaBundleVariable = "TOVIK_CA_BUNDLE";
constexpr const char* kUserGuideSiteVariable = "TOVIK_USER_GUIDE_SITE";
constexpr const char* kMinimumRateVariable = "TOVIK_MINIMUM_DOWNLOAD_RATE";
constexpr const char* kRateGraceVariable = "TOVIK_DOWNLOAD_RATE_GRACE";
constexpr const char* kReleaseKeyVariable = "TOVIK_RELEASE_KEY";

// The ranges of the two download bounds.
constexpr double kMinimumRateLow = 1.0;
// The bounds are whole numbers because checkRange prints them without decimals; this one shows as
// 1000000000.
constexpr double kMinimumRateHigh = 1e9;
constexpr double kRateGraceLow = 1.0;
constexpr double kRateGraceHigh = 3600.0;
constexpr std::string_view kRateUnit = "bytes per second";
constexpr std::string_view kGraceUnit = "seconds";

// Gives the value back unchanged when it lies in the range, both ends included. The test is
// written as a negated "inside" because every comparison with NaN is false, so NaN is refused too.
double checkRange(double value, double low, double high, std::string_view source, std::string_view unit) {
    if (!(value >= low && value <= high))
        throw SettingsError(fmt::format("{}: {} is not from {:.0f} to {:.0f} {}", source, value, low, high, unit));
    return value;
}

// A decimal number written out in full (such as "16384" or "7.5").
double numberText(std::string_view text, std::string_view source) {
    const std::string copy(text);
    std::size_t used = 0;
    double value = 0;
    try {
        // stod stops at the first character it can't use and reports how many it read: "7.5x"
        // gives 3 of 4 and "1.2.3" gives 3 of 5, so both fail the length test below.
        value = std::stod(copy, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The character test refuses forms that stod would read completely, such as "1e5", "-3",
    // "0x10", "inf" or a leading space. Empty text needs its own test because used and the size
    // would both be 0.
    if (copy.empty() || used != copy.size() || copy.find_first_not_of("0123456789.") != std::string::npos)
        throw SettingsError(fmt::format("{}: '{}' is not a number", source, text));
    return value;
}

// setRate and setGrace share one signature so that applySettingsFile can choose between them by
// member name. The range check throws before the assignment, so a refused value leaves the setting
// as it was.
void setRate(Settings& settings, double value, std::string_view source) {
    settings.minimumDownloadRate = checkRange(value, kMinimumRateLow, kMinimumRateHigh, source, kRateUnit);
}
void setGrace(Settings& settings, double value, std::string_view source) {
    settings.downloadRateGrace = checkRange(value, kRateGraceLow, kRateGraceHigh, source, kGraceUnit);
}

// Lets unique_ptr release the libcurl handle on every way out of checkAddress, including the
// throws.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed address, or nothing when it is absent.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    // libcurl allocates the text and the caller owns it, so it is copied and then released with
    // curl_free. Any error code counts as absent, not only the ones for a missing part.
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// Checks that address is an absolute address of a host with one of the
// given schemes and without credentials, query or fragment; gives it without
// trailing slashes.
std::string checkAddress(std::string_view address, std::string_view source, std::initializer_list<std::string_view> schemes,
                         std::string_view expected) {
    // The command line converter passes an empty source, which leaves the prefix out of the
    // message.
    const std::string prefix = source.empty() ? "" : std::string(source) + ": ";
    // Builds the exception for the caller to throw. The message shows the address as it was given,
    // before slashes were removed.
    const auto refuse = [&]() { return SettingsError(fmt::format("{}'{}' is not {}", prefix, address, expected)); };

    std::string text(address);
    while (text.ends_with('/')) text.pop_back();
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos) throw refuse();

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // A handle that could not be created is refused in the same way as an address that libcurl
    // can't parse.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) throw refuse();
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    const auto host = urlPart(url.get(), CURLUPART_HOST);
    bool schemeAllowed = false;
    for (std::string_view allowed : schemes) schemeAllowed = schemeAllowed || (scheme && *scheme == allowed);
    // The scheme must be written out (libcurl would otherwise guess one),
    // and a host must follow it (libcurl reads "https:///x" as host "x").
    const bool explicitScheme = scheme && text.size() > scheme->size() + 3 &&
                                std::string_view(text).substr(scheme->size(), 3) == "://" &&
                                text[scheme->size() + 3] != '/';
    if (!schemeAllowed || !explicitScheme || !host || host->empty() || urlPart(url.get(), CURLUPART_USER) ||
        urlPart(url.get(), CURLUPART_QUERY) || urlPart(url.get(), CURLUPART_FRAGMENT)) {
        throw refuse();
    }
    // The result is the trimmed input, not an address rebuilt from libcurl's parts, so its
    // spelling is kept.
    return text;
}

// The file's bytes, or nothing when there is no settings file. A FIFO, a
// device or a folder under the file's name is refused before it is read.
std::optional<std::string> readSettingsFile(const std::filesystem::path& path) {
    try {
        return support::readRegularFileIfPresent(path, kMaxSettingsFileBytes);
    } catch (const support::RegularFileError& e) {
        throw SettingsError(fmt::format("Cannot read settings file '{}': {}", path.string(), e.reason()));
    }
}

// Only members present in the file change settings, which lets several files be layered. An error
// part way leaves the earlier members applied; loadSettings works on a local object, so its caller
// never sees such a half-filled result.
void applySettingsFile(const std::filesystem::path& path, Settings& settings) {
    const std::optional<std::string> file = readSettingsFile(path);
    if (!file) return;
    const std::string& bytes = *file;
    nlohmann::json document;
    try {
        // The settings are one flat object; deeper nesting is refused while parsing.
        document = nlohmann::json::parse(bytes, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // The root object starts at depth 0 and its members are at depth 1. Shallow nesting
            // such as {"caBundle": {}} therefore gets past this limit and is refused by the type
            // checks below; the limit stops deep input before it is built up.
            if (depth > 2) throw SettingsError("nested values are not settings");
            return true;
        });
    } catch (const nlohmann::json::exception& e) {
        throw SettingsError(fmt::format("Settings file '{}' is not JSON: {}", path.string(), jsonErrorText(e.what())));
    } catch (const SettingsError& e) {
        // The exception thrown in the parser callback arrives here, where the file's name is added
        // to it.
        throw SettingsError(fmt::format("Settings file '{}': {}", path.string(), e.what()));
    }
    // Valid JSON such as null or an array parses without error, so it has to be refused here
    // before the members are walked.
    if (!document.is_object()) throw SettingsError(fmt::format("Settings file '{}' is not a JSON object", path.string()));

    for (const auto& [name, value] : document.items()) {
        const std::string source = fmt::format("Settings file '{}', \"{}\"", path.string(), name);
        if (name == "minimumDownloadRate" || name == "downloadRateGrace") {
            if (!value.is_number()) throw SettingsError(source + ": the value is not a number");
            (name == "minimumDownloadRate" ? setRate : setGrace)(settings, value.get<double>(), source);
            continue;
        }
        // An unknown name is an error, so a misspelled "releaseKey" stops the load and doesn't
        // silently leave the key unset.
        if (name != "updateServer" && name != "caBundle" && name != "userGuideSite" && name != "releaseKey")
            throw SettingsError(fmt::format("Settings file '{}' has an unknown member \"{}\"", path.string(), name));
        if (!value.is_string()) throw SettingsError(source + ": the value is not text");
        const std::string& text = value.get_ref<const std::string&>();
        // Empty text is refused for the two addresses by checkAddress, while for the two file
        // settings below it clears what an earlier file had set.
        if (name == "updateServer") settings.updateServer = checkUpdateServer(text, source);
        if (name == "userGuideSite") settings.userGuideSite = checkUserGuideSite(text, source);
        // A relative name is taken from the settings file's own folder: "ca.pem" in "conf/a.json"
        // gives "conf/ca.pem". An absolute path replaces the folder, since that is how operator/
        // joins paths.
        if (name == "caBundle") settings.caBundle = text.empty() ? std::string() : (path.parent_path() / text).string();
        if (name == "releaseKey")
            settings.releaseKey = text.empty() ? std::string() : (path.parent_path() / text).string();
    }
}

// A variable that is set but empty counts as unset, so the environment can replace a setting from
// a file but can't clear it.
std::optional<std::string> nonEmpty(const support::Environment& env, const char* name) {
    auto value = env.get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// The any holds a std::string, the type that applySettingsOptions asks for. SettingsError is
// turned into ArgumentError so that the parser receives a bad address as its own kind of error.
support::cli::Converter addressConverter(std::string (*check)(std::string_view, std::string_view)) {
    return {"URL", [check](const std::string& text) -> std::any {
                try {
                    return check(text, "");
                } catch (const SettingsError& e) {
                    throw support::cli::ArgumentError(e.what());
                }
            }};
}

}  // namespace

std::string checkUpdateServer(std::string_view address, std::string_view source) {
    return checkAddress(address, source, {"https"}, "an https address of a host");
}

std::string checkUserGuideSite(std::string_view address, std::string_view source) {
    return checkAddress(address, source, {"http", "https"}, "an http or https address of a host");
}

// Later sources win: the files in the order given, then the environment. Values that no source
// names keep the defaults of Settings. Options come last, through applySettingsOptions.
Settings loadSettings(const std::vector<std::filesystem::path>& files, const support::Environment& env) {
    Settings settings;
    for (const auto& file : files) applySettingsFile(file, settings);
    if (auto value = nonEmpty(env, kUpdateServerVariable))
        settings.updateServer = checkUpdateServer(*value, kUpdateServerVariable);
    // A path from the environment is kept as written; unlike one from a settings file, it is not
    // joined to any folder.
    if (auto value = nonEmpty(env, kCaBundleVariable)) settings.caBundle = *value;
    if (auto value = nonEmpty(env, kUserGuideSiteVariable))
        settings.userGuideSite = checkUserGuideSite(*value, kUserGuideSiteVariable);
    if (auto value = nonEmpty(env, kMinimumRateVariable))
        setRate(settings, numberText(*value, kMinimumRateVariable), kMinimumRateVariable);
    if (auto value = nonEmpty(env, kRateGraceVariable))
        setGrace(settings, numberText(*value, kRateGraceVariable), kRateGraceVariable);
    if (auto value = nonEmpty(env, kReleaseKeyVariable)) settings.releaseKey = *value;
    return settings;
}

// The dest names are the keys that applySettingsOptions looks up, so the two functions must change
// together. The defaults shown in the help are the built-in ones, not values loaded from files or
// the environment.
void addSettingsOptions(support::cli::ArgumentParser& parser) {
    parser.add({"--update-server"})
        .dest("update_server")
        .metavar("URL")
        .type(addressConverter(checkUpdateServer))
        .help(fmt::format("Base address of the update server (default: {}; also {} or \"updateServer\" in {})",
                          kDefaultUpdateServer, kUpdateServerVariable, kSettingsFileName));
    parser.add({"--ca-bundle"})
        .dest("ca_bundle")
        .metavar("FILE")
        .help(fmt::format("PEM file of CA certificates trusted besides the system's (also {} or \"caBundle\" in {})",
                          kCaBundleVariable, kSettingsFileName));
    parser.add({"--user-guide-site"})
        .dest("user_guide_site")
        .metavar("URL")
        .type(addressConverter(checkUserGuideSite))
        .help(fmt::format("Address of the user guide's site (default: {}; also {} or \"userGuideSite\" in {})",
                          kDefaultUserGuideSite, kUserGuideSiteVariable, kSettingsFileName));
    // A number in the setting's range; anything else is a usage error.
    const auto number = [](double low, double high, std::string_view unit) -> support::cli::Converter {
        // The bounds and unit are captured by value because the converter outlives this call. The
        // any holds a double, matching the get<double> calls in applySettingsOptions.
        return {"NUMBER", [low, high, unit](const std::string& text) -> std::any {
                    try {
                        return checkRange(numberText(text, "the value"), low, high, "the value", unit);
                    } catch (const SettingsError& e) {
                        throw support::cli::ArgumentError(e.what());
                    }
                }};
    };
    parser.add({"--minimum-download-rate"})
        .dest("minimum_download_rate")
        .metavar("BYTES")
        .type(number(kMinimumRateLow, kMinimumRateHigh, kRateUnit))
        .help(fmt::format("Lowest average download rate in bytes per second once the grace time has passed "
                          "(default: {:g}; also {} or \"minimumDownloadRate\" in {})",
                          MINIMUM_AVERAGE_RATE, kMinimumRateVariable, kSettingsFileName));
    parser.add({"--download-rate-grace"})
        .dest("download_rate_grace")
        .metavar("SECONDS")
        .type(number(kRateGraceLow, kRateGraceHigh, kGraceUnit))
        .help(fmt::format("Seconds a download may take before its average rate is judged (default: {:g}; also {} or "
                          "\"downloadRateGrace\" in {})",
                          RATE_GRACE, kRateGraceVariable, kSettingsFileName));
    parser.add({"--release-key"})
        .dest("release_key")
        .metavar("FILE")
        .help(fmt::format("PEM file of the Ed25519 public key that signs the releases; every release must then be "
                          "signed by it (also {} or \"releaseKey\" in {})",
                          kReleaseKeyVariable, kSettingsFileName));
    // No settings file member or environment variable sets this, so going back has to be asked for
    // on the command line.
    parser.add({"--allow-older-release"})
        .storeTrue()
        .dest("allow_older_release")
        .help("accept a signed release whose \"notBefore\" time is earlier than the stored release's, to go back "
              "to an older release on purpose");
}

// Starts from the shared default and replaces only the two configurable bounds; the rest of
// DOWNLOAD_TIMEOUT stays in force.
DownloadTimeout downloadTimeout(const Settings& settings) {
    DownloadTimeout timeout = DOWNLOAD_TIMEOUT;
    timeout.minimumRate = settings.minimumDownloadRate;
    timeout.rateGrace = settings.downloadRateGrace;
    return timeout;
}

// Must run after loadSettings for the options to win. Addresses and numbers are stored without
// another check, because the converters have already validated them while parsing.
void applySettingsOptions(const support::cli::Args& args, Settings& settings) {
    if (args.isSet("minimum_download_rate")) settings.minimumDownloadRate = args.get<double>("minimum_download_rate");
    if (args.isSet("download_rate_grace")) settings.downloadRateGrace = args.get<double>("download_rate_grace");
    if (args.isSet("update_server")) settings.updateServer = args.get<std::string>("update_server");
    if (args.isSet("ca_bundle")) settings.caBundle = args.get<std::string>("ca_bundle");
    if (args.isSet("user_guide_site")) settings.userGuideSite = args.get<std::string>("user_guide_site");
    if (args.isSet("release_key")) settings.releaseKey = args.get<std::string>("release_key");
    // The option can only switch this on; leaving it out keeps the current value.
    if (args.getOr<bool>("allow_older_release", false)) settings.allowOlderRelease = true;
}

void checkReleaseKeySetting(const Settings& settings) {
    // An empty setting means that no release key is configured, so there is nothing to load.
    if (settings.releaseKey.empty()) return;
    try {
        (void)ReleaseKey::load(settings.releaseKey);
    } catch (const ReleaseKeyError& e) {
        // Settings doesn't record which source supplied the key file, so the message names all
        // three places where it can be set.
        throw SettingsError(fmt::format("{} (the release key setting: --release-key, {} or \"releaseKey\" in {})",
                                        e.what(), kReleaseKeyVariable, kSettingsFileName));
    }
}

// Joins the two parts as they are, relying on checkUserGuideSite having removed trailing slashes
// from a configured site.
std::string userGuideAddress(const Settings& settings) { return settings.userGuideSite + std::string(kUserGuidePath); }

}  // namespace app::store
