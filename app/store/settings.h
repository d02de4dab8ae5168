// The release store's settings: where the update server is, which extra CA
// certificates to trust, and where the user guide lives.
//
// Each setting comes, from weakest to strongest, from its built-in default,
// the settings files (in the order the caller lists them, later files
// winning; see app/storage.h for which files the updater reads), an
// environment variable, and a command-line option:
//
//     setting         file member       environment variable    option
//     update server   "updateServer"    TOVIK_UPDATE_SERVER     --update-server URL
//     CA bundle       "caBundle"        TOVIK_CA_BUNDLE         --ca-bundle FILE
//     user guide      "userGuideSite"   TOVIK_USER_GUIDE_SITE   --user-guide-site URL
//     release key     "releaseKey"      TOVIK_RELEASE_KEY       --release-key FILE
//     minimum rate    "minimumDownloadRate"  TOVIK_MINIMUM_DOWNLOAD_RATE  --minimum-download-rate BYTES
//     rate grace      "downloadRateGrace"    TOVIK_DOWNLOAD_RATE_GRACE    --download-rate-grace SECONDS
//
// The last two bound every download as a whole (http_client.h): numbers in
// the file, from 1 to 1e9 bytes per second and from 1 to 3600 seconds.
//
// The release key is the PEM file of the Ed25519 public key that signs the
// releases (release_signature.h); with one, every release must be signed by
// it, without one releases are not verified. On the command line only:
// --allow-older-release lets a signed release older than the stored one in
// (release_store.h).
//
// The program's main reads them in that order:
//
//     app::store::Settings settings = app::store::loadSettings(files, env);  // files, then environment
//     app::store::addSettingsOptions(parser);
//     const auto args = parser.parse(argv);
//     app::store::applySettingsOptions(args, settings);                     // command line
//
// Addresses are checked where they are read: the update server must be an
// https address of a host (a path below it is allowed), the user guide site
// an http or https address; trailing slashes are dropped. An empty
// environment variable counts as unset.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/http_client.h"
#include "support/arg_parser.h"
#include "support/environment.h"
#include "support/errors.h"

namespace app::store {

inline constexpr std::string_view kSettingsFileName = "tovik-updater.json";
// Placeholders under reserved example domains: a real installation names
// its own server in the settings file or the environment.
inline constexpr std::string_view kDefaultUpdateServer = "https://updates.example.com";
inline constexpr std::string_view kDefaultUserGuideSite = "https://docs.example.com";
// The user guide's page on updating over USB, below the site's address.
inline constexpr std::string_view kUserGuidePath = "/tovikv2/userguides/updating#updating_over_usb";

struct Settings {
    std::string updateServer{kDefaultUpdateServer};
    std::string caBundle;  // PEM file of extra trusted CA certificates; empty: none
    std::string userGuideSite{kDefaultUserGuideSite};
    double minimumDownloadRate = MINIMUM_AVERAGE_RATE;  // bytes per second
    double downloadRateGrace = RATE_GRACE;              // seconds
    std::string releaseKey;          // PEM file of the release public key; empty: releases are not verified
    bool allowOlderRelease = false;  // a signed release older than the stored one may replace it
};

// The settings' bounds for a download request.
DownloadTimeout downloadTimeout(const Settings& settings);

// A settings file or variable that cannot be used; the message names it.
class SettingsError : public support::ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Settings error"; }
    support::Severity severity() const override { return support::Severity::Fatal; }
};

// The defaults, replaced by each of the settings files that exists, in
// order, and then by the environment. A relative "caBundle" in a file is
// taken relative to that file's folder. Throws SettingsError for a file that
// is not a JSON object of known text members, or for an invalid address.
Settings loadSettings(const std::vector<std::filesystem::path>& files, const support::Environment& env);

// Adds --update-server, --ca-bundle, --user-guide-site, --release-key and
// --allow-older-release to parser; invalid
// addresses are usage errors there.
void addSettingsOptions(support::cli::ArgumentParser& parser);

// Replaces the settings given on the command line.
void applySettingsOptions(const support::cli::Args& args, Settings& settings);

// The checked, normalised forms of the two addresses; throw SettingsError
// with a message that starts with `source` (such as "TOVIK_UPDATE_SERVER").
std::string checkUpdateServer(std::string_view address, std::string_view source);
std::string checkUserGuideSite(std::string_view address, std::string_view source);

// Throws SettingsError naming the setting's file when the release key is set
// but is no usable Ed25519 public key.
void checkReleaseKeySetting(const Settings& settings);

// The address of the user guide's page on updating over USB.
std::string userGuideAddress(const Settings& settings);

}  // namespace app::store
