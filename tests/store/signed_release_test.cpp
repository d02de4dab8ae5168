// Signed releases and file digests against the local HTTPS release server,
// through the real libcurl client: the release is signed by the real
// signing tool, then the server's copy or the stored copy is spoiled the
// way an attacker or a damaged disk would spoil it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>

#include "app/release_sign/release_sign.h"
#include "app/store/file_digest.h"
#include "app/store/release_signature.h"
#include "app/store/release_trust.h"
#include "store_fixture.h"
#include "support/output_sink.h"
#include "support/tool.h"
#include "tests/common/release_keys.h"

namespace store_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kEarlier = "2027-01-02T09:00:00Z";
constexpr const char* kFirst = "2027-01-02T10:00:00Z";
constexpr const char* kBetween = "2027-01-02T11:00:00+00:00";
constexpr const char* kLater = "2027-01-02T13:00:00+01:00";  // 12:00 UTC

class SignedReleaseTest : public StoreFixture {
public:
    void SetUp() override {
        StoreFixture::SetUp();
        maker_ = testing_support::makeReleaseKeys(temp_.path() / "keys", "maker");
        other_ = testing_support::makeReleaseKeys(temp_.path() / "keys", "other");
        key_ = app::store::ReleaseKey::load(maker_.publicKey);
        releaseKey_ = &*key_;
    }

    // Signs the server's root with the signing tool.
    void sign(const testing_support::ReleaseKeyFiles& keys) {
        support::CapturingSink sink;
        support::ToolContext context(sink);
        app::release_sign::main({"--key", keys.privateKey.string(), root_.string()}, context);
    }
    // Publishes release `release` with the given "notBefore", signed by the maker.
    void publishSigned(const std::string& release, std::optional<std::string> notBefore) {
        nlohmann::json manifest = releaseManifest(release);
        if (notBefore) manifest["notBefore"] = *notBefore;
        publish(manifest);
        sign(maker_);
    }
    fs::path servedSignature() const { return root_ / (manifestPath().substr(1) + ".sig"); }
    fs::path storedSignature() const { return folder() / "current_version.json.sig"; }
    fs::path storedFloor() const { return folder() / "current_version.json.notBefore"; }
    std::string signatureAddress() const { return manifestPath() + ".sig"; }

    bool anyFileRequested() const {
        for (const std::string& path : server_->requests())
            if (path.starts_with("/files/")) return true;
        return false;
    }

    testing_support::ReleaseKeyFiles maker_;
    testing_support::ReleaseKeyFiles other_;
    std::optional<app::store::ReleaseKey> key_;
};

using SignedRelease = SignedReleaseTest;

TEST_F(SignedRelease, IsInstalledWithItsSignatureAndFloorStoredBesideTheCopy) {
    publishSigned("A", kFirst);

    EXPECT_EQ(runStore(), app::store::kStoreGoOn);

    EXPECT_EQ(server_->requests().at(0), manifestPath());
    EXPECT_EQ(server_->requests().at(1), signatureAddress());  // before any file
    EXPECT_EQ(server_->requests().size(), 7u);
    EXPECT_EQ(folderContents(), releaseContents("A"));
    EXPECT_EQ(readFile(copyPath()), readFile(servedManifest()));
    EXPECT_EQ(readFile(storedSignature()), readFile(servedSignature()));
    EXPECT_EQ(readFile(storedFloor()), std::string(kFirst) + "\n");
    EXPECT_THAT(reporter_.records, Contains(HasSubstr("INFO: The release from")));
    EXPECT_THAT(reporter_.records, Not(Contains(StartsWith("WARNING"))));
    EXPECT_THAT(strayFiles(), ::testing::IsEmpty());

    server_->clearRequests();
    EXPECT_EQ(runStore(), app::store::kStoreGoOn);
    EXPECT_THAT(server_->requests(), ElementsAre(manifestPath(), signatureAddress()));
    EXPECT_THAT(reporter_.userLines, ElementsAre("Downloading Version Data", "  Existing version appears up to date"));
}

// A spoiled release B offered after release A was installed.
struct Refusal {
    std::string name;
    std::function<void(SignedReleaseTest&)> spoil;
    std::string expected;  // in the one ERROR record
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusedRelease : public SignedReleaseTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRelease, EndsWithFailFourBeforeAnyFileRequestLeavingTheStoredReleaseAsItWas) {
    publishSigned("A", kFirst);
    ASSERT_EQ(runStore(), 0);
    const std::string storedCopy = readFile(copyPath());
    const std::string storedSig = readFile(storedSignature());
    publishSigned("B", kLater);
    GetParam().spoil(*this);
    server_->clearRequests();

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(), ElementsAre(AllOf(StartsWith("Download failed with error '"),
                                                      HasSubstr(GetParam().expected))));
    EXPECT_FALSE(anyFileRequested());
    EXPECT_EQ(folderContents(), releaseContents("A"));
    EXPECT_EQ(readFile(copyPath()), storedCopy);
    EXPECT_EQ(readFile(storedSignature()), storedSig);
    EXPECT_EQ(readFile(storedFloor()), std::string(kFirst) + "\n");
}

const Refusal kRefusals[] = {
    {"TamperedManifest",
     [](SignedReleaseTest& t) {
         std::string text = readFile(t.servedManifest());
         text.replace(text.find("\"B\""), 3, "\"A\"");
         writeFile(t.servedManifest(), text);
     },
     "current_version.json.sig is wrong: it is not a signature of the version data by the release key"},
    {"SignatureByAnotherKey", [](SignedReleaseTest& t) { t.sign(t.other_); },
     "current_version.json.sig is wrong: it is not a signature of the version data by the release key"},
    {"MissingSignature", [](SignedReleaseTest& t) { fs::remove(t.servedSignature()); },
     "is not verified: its signature is missing (404"},
    {"SignatureServerError",
     [](SignedReleaseTest& t) {
         t.server_->addFault({.path = t.signatureAddress(), .kind = sim::FaultKind::Status, .status = 503});
     },
     "is not verified: its signature cannot be fetched (503"},
    {"TruncatedSignature",
     [](SignedReleaseTest& t) { writeFile(t.servedSignature(), readFile(t.servedSignature()).substr(0, 40)); },
     "current_version.json.sig is malformed: it is 40 bytes long"},
    {"MegabyteSignature", [](SignedReleaseTest& t) { writeFile(t.servedSignature(), std::string(1024 * 1024, 'A')); },
     "current_version.json.sig is malformed: it is larger than 4096 bytes"},
    {"SignatureOfAnEmptyManifest",
     [](SignedReleaseTest& t) {
         const auto key = app::store::ReleaseKey::loadPrivate(t.maker_.privateKey);
         writeFile(t.servedSignature(), app::store::signatureText(key.sign("")));
     },
     "is wrong"},
    {"SignedEntryWithoutDigest",
     [](SignedReleaseTest& t) {
         nlohmann::json manifest = nlohmann::json::parse(readFile(t.servedManifest()));
         manifest["files"][2].erase("sha256");
         t.publish(manifest);
         const auto key = app::store::ReleaseKey::loadPrivate(t.maker_.privateKey);
         writeFile(t.servedSignature(), app::store::signatureText(key.sign(readFile(t.servedManifest()))));
     },
     "it is signed, but its entry for element type \"otadata\" has no \"sha256\""},
    {"ReplayedOlderManifest", [](SignedReleaseTest& t) { t.publishSigned("Z", kEarlier); },
     "is older than the stored release: its \"notBefore\" 2027-01-02T09:00:00Z is earlier than the stored "
     "release's 2027-01-02T10:00:00Z. An older release is installed only with --allow-older-release"},
    {"ReplayedManifestWithoutNotBefore", [](SignedReleaseTest& t) { t.publishSigned("Z", std::nullopt); },
     "it has no \"notBefore\", and that is earlier than the stored release's 2027-01-02T10:00:00Z"},
    {"NotBeforeThatIsNoTime",
     [](SignedReleaseTest& t) {
         nlohmann::json manifest = nlohmann::json::parse(readFile(t.servedManifest()));
         manifest["notBefore"] = "2027-02-30T10:00:00Z";
         t.publish(manifest);
         const auto key = app::store::ReleaseKey::loadPrivate(t.maker_.privateKey);
         writeFile(t.servedSignature(), app::store::signatureText(key.sign(readFile(t.servedManifest()))));
     },
     "its \"notBefore\" '2027-02-30T10:00:00Z' is not an RFC 3339 time"},
};

INSTANTIATE_TEST_SUITE_P(Spoiled, RefusedRelease, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& param) { return param.param.name; });

TEST_F(SignedRelease, FirstRunWithoutSignatureIsRefusedWithAKeyAndInstalledWithAWarningWithout) {
    publish(releaseManifest("A"));

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);
    EXPECT_THAT(reporter_.errors(), ElementsAre(HasSubstr("its signature is missing")));
    EXPECT_FALSE(anyFileRequested());
    EXPECT_FALSE(fs::exists(copyPath()));

    releaseKey_ = nullptr;
    server_->clearRequests();
    EXPECT_EQ(runStore(), app::store::kStoreGoOn);
    EXPECT_THAT(reporter_.records,
                Contains(StartsWith("WARNING: The release from " + server_->baseAddress() + manifestPath() +
                                    " is not verified: no release key is set")));
    EXPECT_THAT(server_->requests(), Not(Contains(signatureAddress())));
    EXPECT_EQ(folderContents(), releaseContents("A"));
    EXPECT_FALSE(fs::exists(storedSignature()));
}

TEST_F(SignedRelease, TamperedFileIsRefusedNamingTheFileAndBothDigestsWithOrWithoutKey) {
    for (const bool withKey : {true, false}) {
        SCOPED_TRACE(withKey ? "with a key" : "without a key");
        fs::remove_all(folder());
        releaseKey_ = withKey ? &*key_ : nullptr;
        publishSigned("A", kFirst);
        const std::string expected = app::store::sha256Hex(content("partition-table.bin", "A"));
        writeFile(root_ / "files/A/partition-table.bin", "a partition table from elsewhere");
        const std::string actual = app::store::sha256Hex("a partition table from elsewhere");

        EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

        EXPECT_THAT(reporter_.errors(),
                    ElementsAre(HasSubstr("The file partition-table.bin from " +
                                          fileAddress("partition-table.bin", "A") +
                                          " does not match its \"sha256\": the version data gives " + expected +
                                          ", the file has " + actual + "; it was not kept")));
        EXPECT_FALSE(fs::exists(firmwareFile("partition-table.bin")));
        EXPECT_FALSE(fs::exists(copyPath()));
        EXPECT_FALSE(fs::exists(firmwareFile("spiffs.bin")));  // nothing after it was requested
    }
}

TEST_F(SignedRelease, StoredFileChangedOnDiskIsFetchedAgain) {
    publishSigned("A", kFirst);
    ASSERT_EQ(runStore(), 0);
    writeFile(firmwareFile("bootloader.bin"), "bootloader.bin of release A, changed on disk");
    server_->clearRequests();

    EXPECT_EQ(runStore(), app::store::kStoreGoOn);

    EXPECT_THAT(server_->requests(), ElementsAre(manifestPath(), signatureAddress(), "/files/A/bootloader.bin"));
    EXPECT_THAT(reporter_.records,
                Contains(AllOf(HasSubstr("The stored file " + firmwareFile("bootloader.bin").string() +
                                         " cannot be used (it does not match its \"sha256\" " +
                                         app::store::sha256Hex(content("bootloader.bin", "A")) + ": it has " +
                                         app::store::sha256Hex("bootloader.bin of release A, changed on disk")),
                               HasSubstr("it is fetched again"))));
    EXPECT_EQ(folderContents(), releaseContents("A"));
}

TEST_F(SignedRelease, CheckBeforeFlashNamesAFileChangedSinceItWasStored) {
    publishSigned("A", kFirst);
    ASSERT_EQ(runStore(), 0);
    EXPECT_EQ(app::store::checkFolderRelease(folder(), set_, releaseKey_), std::nullopt);

    writeFile(firmwareFile("spiffs.bin"), "another file system");
    const auto problem = app::store::checkFolderRelease(folder(), set_, releaseKey_);
    ASSERT_TRUE(problem);
    EXPECT_THAT(*problem, AllOf(HasSubstr("The file " + firmwareFile("spiffs.bin").string() +
                                          " does not match its \"sha256\""),
                                HasSubstr(app::store::sha256Hex(content("spiffs.bin", "A"))),
                                HasSubstr(app::store::sha256Hex("another file system"))));
}

TEST_F(SignedRelease, StoredSignatureIsCheckedAgainWhenTheCopyIsReused) {
    publishSigned("A", kFirst);
    ASSERT_EQ(runStore(), 0);
    const std::string signature = readFile(storedSignature());
    writeFile(storedSignature(), "not a signature\n");

    const auto problem = app::store::checkFolderRelease(folder(), set_, releaseKey_);
    ASSERT_TRUE(problem);
    EXPECT_THAT(*problem, HasSubstr("is not verified: its signature " + storedSignature().string() + " is malformed"));

    EXPECT_EQ(runStore(), app::store::kStoreGoOn);
    EXPECT_THAT(reporter_.records, Contains("INFO: The stored signature " + storedSignature().string() +
                                            " is written anew"));
    EXPECT_EQ(readFile(storedSignature()), signature);
    EXPECT_EQ(app::store::checkFolderRelease(folder(), set_, releaseKey_), std::nullopt);
}

TEST_F(SignedRelease, OlderReleaseIsInstalledWhenAllowedAndLowersTheFloor) {
    publishSigned("A", kFirst);
    ASSERT_EQ(runStore(), 0);
    publishSigned("Z", kEarlier);
    allowOlderRelease_ = true;

    EXPECT_EQ(runStore(), app::store::kStoreGoOn);

    EXPECT_THAT(reporter_.records, Contains(AllOf(StartsWith("WARNING: "), HasSubstr("is older than the stored"),
                                                  HasSubstr("older releases are allowed"))));
    EXPECT_EQ(folderContents(), releaseContents("Z"));
    EXPECT_EQ(readFile(storedFloor()), std::string(kEarlier) + "\n");

    allowOlderRelease_ = false;
    publishSigned("Y", kEarlier);  // as old as the floor: not older
    EXPECT_EQ(runStore(), app::store::kStoreGoOn);
    EXPECT_EQ(folderContents(), releaseContents("Y"));
}

TEST_F(SignedRelease, FloorOutlivesAFetchCutShort) {
    publishSigned("A", kFirst);
    ASSERT_EQ(runStore(), 0);
    publishSigned("B", kLater);
    server_->addFault({.path = "/files/B/spiffs.bin", .kind = sim::FaultKind::Cut});
    ASSERT_EQ(runStore(), app::store::kStoreDownloadFailed);
    ASSERT_FALSE(fs::exists(copyPath()));  // the fetch was cut short
    server_->clearFaults();

    publishSigned("Z", kBetween);  // newer than A, older than B
    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);
    EXPECT_THAT(reporter_.errors(),
                ElementsAre(HasSubstr("is earlier than the stored release's " + std::string(kLater))));
}

TEST_F(SignedRelease, ReleaseKeyMustBeAnEd25519PublicKey) {
    writeFile(temp_.path() / "notakey.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    EXPECT_THROW(app::store::ReleaseKey::load(temp_.path() / "notakey.pem"), app::store::ReleaseKeyError);
    EXPECT_THROW(app::store::ReleaseKey::load(maker_.privateKey), app::store::ReleaseKeyError);
    EXPECT_THROW(app::store::ReleaseKey::load(temp_.path() / "missing.pem"), app::store::ReleaseKeyError);
    ASSERT_EQ(::mkfifo((temp_.path() / "fifo.pem").c_str(), 0600), 0);
    EXPECT_THROW(app::store::ReleaseKey::load(temp_.path() / "fifo.pem"), app::store::ReleaseKeyError);  // no wait
    writeFile(temp_.path() / "huge.pem", std::string(1024 * 1024, '-'));
    try {
        (void)app::store::ReleaseKey::load(temp_.path() / "huge.pem");
        FAIL() << "a 1 MB key file was read";
    } catch (const app::store::ReleaseKeyError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot be read: the file is larger than the 65536 bytes"));
    }
}

}  // namespace
}  // namespace store_test
