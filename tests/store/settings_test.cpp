// The release store's settings: the settings files in order, the
// environment, the command line, each later source winning; bad values
// refused with their source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/store/settings.h"
#include "store_fixture.h"
#include "support/output_sink.h"

namespace store_test {
namespace {

using ::testing::HasSubstr;
using app::store::Settings;

class SettingsSources : public SettingsTest {};

TEST_F(SettingsSources, DefaultsArePlaceholdersUnderExampleDomains) {
    const Settings settings = load();
    EXPECT_EQ(settings.updateServer, "https://updates.example.com");
    EXPECT_EQ(settings.caBundle, "");
    EXPECT_EQ(app::store::userGuideAddress(settings),
              "https://docs.example.com/tovikv2/userguides/updating#updating_over_usb");
}

TEST_F(SettingsSources, LaterSourcesWin) {
    writeSettings(R"({"updateServer": "https://file.example.org/", "caBundle": "certs/ca.pem",
                      "userGuideSite": "http://guide.example.org"})");
    const Settings fromFile = load();
    EXPECT_EQ(fromFile.updateServer, "https://file.example.org");
    EXPECT_EQ(fromFile.caBundle, (temp_.path() / "certs/ca.pem").string());  // beside the program
    EXPECT_EQ(fromFile.userGuideSite, "http://guide.example.org");

    const Settings fromEnvironment = load(support::Environment(
        {{"TOVIK_UPDATE_SERVER", "https://env.example.org:8443/updates"}, {"TOVIK_CA_BUNDLE", "/etc/ca.pem"},
         {"TOVIK_USER_GUIDE_SITE", ""}}));
    EXPECT_EQ(fromEnvironment.updateServer, "https://env.example.org:8443/updates");
    EXPECT_EQ(fromEnvironment.caBundle, "/etc/ca.pem");
    EXPECT_EQ(fromEnvironment.userGuideSite, "http://guide.example.org");  // an empty variable counts as unset

    const Settings fromOptions =
        withOptions(fromEnvironment, {"--update-server", "https://127.0.0.1:4443", "--ca-bundle=my.pem"});
    EXPECT_EQ(fromOptions.updateServer, "https://127.0.0.1:4443");
    EXPECT_EQ(fromOptions.caBundle, "my.pem");
    EXPECT_EQ(fromOptions.userGuideSite, "http://guide.example.org");
}

TEST_F(SettingsSources, LaterFilesWinMemberByMemberAndMissingFilesAreSkipped) {
    const auto system = temp_.path() / "etc" / "tovik-updater.json";
    const auto user = temp_.path() / "config" / "tovik-updater" / "tovik-updater.json";
    std::filesystem::create_directories(system.parent_path());
    std::filesystem::create_directories(user.parent_path());
    writeFile(system, R"({"updateServer": "https://system.example.org", "caBundle": "system-ca.pem",
                          "userGuideSite": "https://guide.example.org"})");
    writeFile(user, R"({"updateServer": "https://user.example.org", "caBundle": "../user-ca.pem"})");
    const Settings settings =
        app::store::loadSettings({system, temp_.path() / "missing" / "tovik-updater.json", user}, {});
    EXPECT_EQ(settings.updateServer, "https://user.example.org");
    EXPECT_EQ(settings.userGuideSite, "https://guide.example.org");  // only the system file names it
    // A relative CA bundle is taken from the folder of the file that names it.
    EXPECT_EQ(settings.caBundle, (user.parent_path() / "../user-ca.pem").string());

    writeFile(user, "{");  // a bad later file is refused, naming that file
    try {
        app::store::loadSettings({system, user}, {});
        ADD_FAILURE() << "a broken user settings file was accepted";
    } catch (const app::store::SettingsError& e) {
        EXPECT_THAT(e.what(), HasSubstr(user.string()));
    }
}

TEST_F(SettingsSources, BadSettingsFilesAreRefusedNamingTheFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "is not JSON"},
        {"[]", "is not a JSON object"},
        {R"({"updateserver": "https://x.example"})", "unknown member \"updateserver\""},
        {R"({"caBundle": 7})", "\"caBundle\": the value is not text"},
        {R"({"updateServer": "http://x.example"})", "\"updateServer\": 'http://x.example' is not an https address"},
        {R"({"updateServer": {"a": {"b": 1}}})", "nested values are not settings"},
        {R"({"minimumDownloadRate": "fast"})", "\"minimumDownloadRate\": the value is not a number"},
        {R"({"minimumDownloadRate": 0})", "\"minimumDownloadRate\": 0 is not from 1 to 1000000000 bytes per second"},
        {R"({"downloadRateGrace": 7200})", "\"downloadRateGrace\": 7200 is not from 1 to 3600 seconds"},
    };
    for (const auto& [text, message] : cases) {
        writeSettings(text);
        try {
            load();
            ADD_FAILURE() << text << " was accepted";
        } catch (const app::store::SettingsError& e) {
            EXPECT_THAT(e.what(), HasSubstr("tovik-updater.json")) << text;
            EXPECT_THAT(e.what(), HasSubstr(message)) << text;
        }
    }
}

TEST_F(SettingsSources, ASettingsFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
    const fs::path path = temp_.path() / "tovik-updater.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    try {
        load();
        ADD_FAILURE() << "a FIFO was read";
    } catch (const app::store::SettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read settings file '" + path.string() + "': it is a FIFO (named pipe), not a regular file");
    }
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_THROW(load(), app::store::SettingsError);
}

TEST_F(SettingsSources, TheDownloadBoundsComeFromEverySource) {
    EXPECT_EQ(load().minimumDownloadRate, app::store::MINIMUM_AVERAGE_RATE);
    EXPECT_EQ(load().downloadRateGrace, app::store::RATE_GRACE);
    writeSettings(R"({"minimumDownloadRate": 4096, "downloadRateGrace": 30})");
    Settings settings = load();
    EXPECT_EQ(settings.minimumDownloadRate, 4096);
    EXPECT_EQ(settings.downloadRateGrace, 30);
    support::Environment env;
    env.set("TOVIK_MINIMUM_DOWNLOAD_RATE", "2048");
    env.set("TOVIK_DOWNLOAD_RATE_GRACE", "7.5");
    settings = load(env);
    EXPECT_EQ(settings.minimumDownloadRate, 2048);
    EXPECT_EQ(settings.downloadRateGrace, 7.5);
    settings = withOptions(settings, {"--minimum-download-rate", "1024", "--download-rate-grace=60"});
    EXPECT_EQ(settings.minimumDownloadRate, 1024);
    EXPECT_EQ(settings.downloadRateGrace, 60);
    const app::store::DownloadTimeout timeout = app::store::downloadTimeout(settings);
    EXPECT_EQ(timeout.minimumRate, 1024);
    EXPECT_EQ(timeout.rateGrace, 60);
    EXPECT_EQ(app::store::totalTimeLimit(timeout, 1024 * 1024), 60 + 1024);

    env.set("TOVIK_DOWNLOAD_RATE_GRACE", "soon");
    EXPECT_THROW(load(env), app::store::SettingsError);
}

TEST_F(SettingsSources, AddressesMustNameAHostOverTheRightScheme) {
    for (const char* bad : {"http://updates.example.com", "updates.example.com", "https://", "https:///path",
                            "https://host/path?query", "https://host/#part", "https://user:secret@host",
                            "https://host name", "ftp://host", ""}) {
        EXPECT_THROW(app::store::checkUpdateServer(bad, "TOVIK_UPDATE_SERVER"), app::store::SettingsError) << bad;
    }
    EXPECT_EQ(app::store::checkUpdateServer("https://[::1]:4443//", ""), "https://[::1]:4443");
    EXPECT_EQ(app::store::checkUserGuideSite("http://docs.example.com/", ""), "http://docs.example.com");
    EXPECT_THROW(app::store::checkUserGuideSite("file:///guide", ""), app::store::SettingsError);

    try {
        support::Environment env;
        env.set("TOVIK_UPDATE_SERVER", "http://plain.example.com");
        load(env);
        ADD_FAILURE() << "a plain http server was accepted";
    } catch (const app::store::SettingsError& e) {
        EXPECT_STREQ(e.what(), "TOVIK_UPDATE_SERVER: 'http://plain.example.com' is not an https address of a host");
    }
}

TEST_F(SettingsSources, BadOptionIsAUsageError) {
    try {
        withOptions(Settings{}, {"--update-server", "http://plain.example.com"});
        ADD_FAILURE() << "accepted";
    } catch (const support::ExitRequest& request) {
        EXPECT_EQ(request.status(), 2);
        EXPECT_THAT(sink_.err(), HasSubstr("tovik-updater: error: argument --update-server: "
                                           "'http://plain.example.com' is not an https address of a host"));
    }
}

TEST_F(SettingsSources, HelpNamesEveryOptionWithItsVariableAndFileMember) {
    support::cli::ArgumentParser parser("tovik-updater", sink_);
    app::store::addSettingsOptions(parser);
    const std::string help = parser.formatHelp();
    for (const char* text : {"--update-server URL", "--ca-bundle FILE", "--user-guide-site URL", "TOVIK_UPDATE_SERVER",
                             "TOVIK_CA_BUNDLE", "TOVIK_USER_GUIDE_SITE", "\"updateServer\"", "\"caBundle\"",
                             "\"userGuideSite\"", "https://updates.example.com", "tovik-updater.json"}) {
        EXPECT_THAT(help, HasSubstr(text));
    }
}

}  // namespace
}  // namespace store_test
