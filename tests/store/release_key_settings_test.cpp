// The release key setting and the older-release choice: file member,
// environment variable and option, and a key file that cannot be used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/store/settings.h"
#include "store_fixture.h"
#include "support/output_sink.h"
#include "tests/common/release_keys.h"

namespace store_test {
namespace {

using ::testing::HasSubstr;
using app::store::Settings;

class ReleaseKeySetting : public SettingsTest {};

TEST_F(ReleaseKeySetting, ComesFromTheFileTheEnvironmentAndTheCommandLine) {
    // With no settings file or variable in place, the key is empty and older releases are refused.
    EXPECT_EQ(load().releaseKey, "");
    EXPECT_FALSE(load().allowOlderRelease);

    writeFile(temp_.path() / "tovik-updater.json", R"({"releaseKey": "keys/release.pub.pem"})");
    EXPECT_EQ(load().releaseKey, (temp_.path() / "keys/release.pub.pem").string());  // beside the program
    // The settings file from the step before is still there, so this shows that the variable wins
    // over it.
    const Settings fromEnvironment = load(support::Environment(
        {{"TOVIK_RELEASE_KEY", "/etc/tovik/release.pub.pem"}, {"TOVIK_CA_BUNDLE", ""}}));
    EXPECT_EQ(fromEnvironment.releaseKey, "/etc/tovik/release.pub.pem");
    // The option wins over the variable. Its relative path stays as typed, unlike one from the
    // file, which is taken from the program's folder.
    const Settings fromOptions = withOptions(fromEnvironment, {"--release-key", "mine.pem", "--allow-older-release"});
    EXPECT_EQ(fromOptions.releaseKey, "mine.pem");
    EXPECT_TRUE(fromOptions.allowOlderRelease);
    // The choice defaults to false again without its option, so the call before has not changed
    // the settings it started from.
    EXPECT_FALSE(withOptions(fromEnvironment, {}).allowOlderRelease);

    // A value of the wrong type is an error, not passed over as if the member were absent.
    writeFile(temp_.path() / "tovik-updater.json", R"({"releaseKey": 7})");
    EXPECT_THROW(load(), app::store::SettingsError);
}

TEST_F(ReleaseKeySetting, HelpNamesTheOptionsWithTheirVariableAndFileMember) {
    support::cli::ArgumentParser parser("tovik-updater", sink_);
    app::store::addSettingsOptions(parser);
    // Asking for help leaves the parser by an exception after the text has gone to the sink, so
    // the text is examined only afterwards.
    EXPECT_THROW(parser.parse({"--help"}), support::ExitRequest);
    for (const char* text : {"--release-key FILE", "TOVIK_RELEASE_KEY", "\"releaseKey\"", "--allow-older-release"})
        EXPECT_THAT(sink_.out(), HasSubstr(text));
}

TEST_F(ReleaseKeySetting, KeyFileThatIsNoEd25519PublicKeyIsASettingsError) {
    const auto keys = testing_support::makeReleaseKeys(temp_.path(), "maker");
    Settings settings;
    app::store::checkReleaseKeySetting(settings);  // none set: nothing to check
    settings.releaseKey = keys.publicKey.string();
    // Returning without an exception is the check here: a usable public key passes silently.
    app::store::checkReleaseKeySetting(settings);

    // The private key file exists and holds a real key, so it must be refused for what it
    // contains, while the other file is simply missing.
    for (const std::string& bad : {keys.privateKey.string(), (temp_.path() / "missing.pem").string()}) {
        settings.releaseKey = bad;
        try {
            app::store::checkReleaseKeySetting(settings);
            FAIL() << bad << " was taken as a release key";
        } catch (const app::store::SettingsError& e) {
            EXPECT_THAT(e.what(), HasSubstr("The release key file '" + bad + "'"));
            // Any of three places may have set the path, so the message lists them all beside the
            // file name.
            EXPECT_THAT(e.what(), HasSubstr("(the release key setting: --release-key, TOVIK_RELEASE_KEY or "
                                            "\"releaseKey\" in tovik-updater.json)"));
        }
    }
}

}  // namespace
}  // namespace store_test
