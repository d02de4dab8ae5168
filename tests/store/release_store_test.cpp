// The release store against the local HTTPS release server, through the real
// libcurl client: what a user's update run downloads, keeps and reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <thread>

#include "store_fixture.h"
#include "support/cancel.h"

namespace store_test {
namespace {

// Runs the store against a live local server and compares four views of each run: its return code,
// the lines and records in reporter_, the requests the server saw in order, and the files left in
// the firmware folder. A typical test publishes a release, installs it with runStore(), changes
// one thing, clears the request list and runs again. One rule links many of the tests: the stored
// manifest copy may never stand beside files of another release, since a later run relies on it to
// decide what to fetch. Parameterised suites cover minimum versions, broken transfers and unusable
// manifests.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Release = StoreFixture;

// What the user sees in a complete first install. The file names follow the table order, which is
// also the order of the requests, so a change to that order must be made here as well.
const std::vector<std::string> kFirstRunLines = {
    "Downloading Version Data",        "  Updating downloaded version file", "  Downloading ZEM2FirmwareIDF.bin",
    "  Downloading bootloader.bin",    "  Downloading ota_data_initial.bin", "  Downloading partition-table.bin",
    "  Downloading spiffs.bin",
};

// The path as the server records it, without scheme and host; tests put baseAddress() in front
// when they need the full address.
std::string rev1Manifest() { return "/live/tovikv2/rev1/current_version.json"; }

TEST_F(Release, FirstRunFetchesTheManifestThenAllFiveFilesInTableOrder) {
    // The exact text is kept, because the stored copy is compared with it byte for byte;
    // formatting the JSON anew could change white space.
    const std::string text = releaseManifest("A").dump(2);
    publishText(text);

    EXPECT_EQ(runStore(), app::store::kStoreGoOn);

    EXPECT_THAT(reporter_.userLines, ElementsAreArray(kFirstRunLines));
    EXPECT_EQ(folderContents(), releaseContents("A"));
    EXPECT_EQ(readFile(copyPath()), text);  // byte for byte as served
    // One request for the manifest and five for the files make six, the number that later tests
    // expect whenever a whole release is fetched again.
    EXPECT_THAT(server_->requests(),
                ElementsAre(rev1Manifest(), "/files/A/ZEM2FirmwareIDF.bin", "/files/A/bootloader.bin",
                            "/files/A/ota_data_initial.bin", "/files/A/partition-table.bin", "/files/A/spiffs.bin"));
    // ElementsAre matches the full list, so the unverified-release warning must come once, ahead
    // of the first download, and no other record may appear.
    EXPECT_THAT(reporter_.records, ElementsAre("WARNING: The release from " + server_->baseAddress() + rev1Manifest() +
                                                   " is not verified: no release key is set (--release-key, "
                                                   "TOVIK_RELEASE_KEY or \"releaseKey\" in tovik-updater.json)",
                                               "INFO: Downloading " + fileAddress("ZEM2FirmwareIDF.bin", "A"),
                                               "INFO: Downloading " + fileAddress("bootloader.bin", "A"),
                                               "INFO: Downloading " + fileAddress("ota_data_initial.bin", "A"),
                                               "INFO: Downloading " + fileAddress("partition-table.bin", "A"),
                                               "INFO: Downloading " + fileAddress("spiffs.bin", "A")));
    EXPECT_THAT(strayFiles(), IsEmpty());
}

TEST_F(Release, UnchangedReleaseCostsExactlyOneRequest) {
    publish(releaseManifest("A"));
    ASSERT_EQ(runStore(), 0);
    // Forgets the six requests of the first install, so that the lists below describe the second
    // run alone.
    server_->clearRequests();

    EXPECT_EQ(runStore(), 0);

    // Just the two lines of the second run are expected, so the report must start empty on each
    // runStore() call.
    EXPECT_THAT(reporter_.userLines, ElementsAre("Downloading Version Data", "  Existing version appears up to date"));
    EXPECT_THAT(server_->requests(), ElementsAre(rev1Manifest()));
    EXPECT_EQ(folderContents(), releaseContents("A"));
    // The flags in set_ must also end up clear: with an unchanged manifest and every file present,
    // nothing is marked for fetching.
    for (const auto& file : set_) EXPECT_FALSE(file.needsDownload) << file.fileName;
}

TEST_F(Release, FileDeletedByHandIsTheOnlyOneFetched) {
    publish(releaseManifest("A"));
    ASSERT_EQ(runStore(), 0);
    // The manifest copy stays in place, so the release still counts as up to date and only the gap
    // has to be filled: two requests instead of six.
    fs::remove(firmwareFile("ota_data_initial.bin"));
    server_->clearRequests();

    EXPECT_EQ(runStore(), 0);

    EXPECT_THAT(reporter_.userLines, ElementsAre("Downloading Version Data", "  Existing version appears up to date",
                                                 "  Downloading ota_data_initial.bin"));
    EXPECT_THAT(server_->requests(), ElementsAre(rev1Manifest(), "/files/A/ota_data_initial.bin"));
    EXPECT_EQ(folderContents(), releaseContents("A"));
}

TEST_F(Release, ManifestDifferingByOneByteFetchesAllFiveFiles) {
    const std::string text = releaseManifest("A").dump(2);
    publishText(text);
    ASSERT_EQ(runStore(), 0);
    // The added line break changes no JSON value. The store compares bytes, not meaning, so even
    // this counts as a new release.
    publishText(text + "\n");  // white space only
    server_->clearRequests();

    EXPECT_EQ(runStore(), 0);

    std::vector<std::string> expected = kFirstRunLines;
    // Index 1 puts the extra line straight after "Downloading Version Data"; the rest of the list
    // is that of a first install.
    expected.insert(expected.begin() + 1, "Local version file differs");
    EXPECT_THAT(reporter_.userLines, ElementsAreArray(expected));
    EXPECT_EQ(server_->requests().size(), 6u);
    EXPECT_EQ(readFile(copyPath()), text + "\n");
}

TEST_F(Release, NewReleaseReplacesEveryFile) {
    publish(releaseManifest("A"));
    ASSERT_EQ(runStore(), 0);
    const std::string text = releaseManifest("B").dump();
    publishText(text);

    EXPECT_EQ(runStore(), 0);

    // The file names are the same in both releases, so their contents are what shows that all five
    // were replaced and none was kept from A.
    EXPECT_EQ(folderContents(), releaseContents("B"));
    EXPECT_EQ(readFile(copyPath()), text);
}

// One minimum version from a manifest and the code runStore() must return for it: 0 to go on, 1
// when this updater is too old.
struct MinimumCase {
    const char* minimum;
    int code;

    // GoogleTest finds this function by its argument's type and uses it to describe a failing row.
    // Without it the raw bytes of the struct would be printed, which say nothing useful.
    friend void PrintTo(const MinimumCase& c, std::ostream* out) { *out << c.minimum << " -> " << c.code; }
};

class MinimumVersion : public StoreFixture, public ::testing::WithParamInterface<MinimumCase> {};

TEST_P(MinimumVersion, DecidesByVersionPrecedence) {
    publish(releaseManifest("A", GetParam().minimum));

    EXPECT_EQ(runStore(), GetParam().code);

    // A refusal must come straight after the manifest: one request, no file lines and no stored
    // copy. A copy saved here would describe a release that was never installed.
    if (GetParam().code == app::store::kStoreUpdaterOutOfDate) {
        EXPECT_THAT(reporter_.errors(), ElementsAre(fmt::format("Updater out of date ('1.1.7'<'{}')", GetParam().minimum)));
        EXPECT_THAT(reporter_.userLines, ElementsAre("Downloading Version Data"));
        EXPECT_THAT(server_->requests(), ElementsAre(rev1Manifest()));
        EXPECT_FALSE(fs::exists(copyPath()));
    } else {
        EXPECT_EQ(folderContents(), releaseContents("A"));
    }
}

// The updater's own version is 1.1.7 here. For "1.1.10" the third numbers are compared as 10
// against 7, so it is higher, although as text "1.1.10" sorts before "1.1.7". "1.2.0-alpha" is
// already higher by its second number, so its pre-release part does not matter.
INSTANTIATE_TEST_SUITE_P(Release, MinimumVersion,
                         ::testing::Values(MinimumCase{"1.1.7", 0},            // equal
                                           MinimumCase{"1.1.7-rc.1", 0},       // a pre-release of our version
                                           MinimumCase{"1.1.7+build.9", 0},    // build metadata takes no part
                                           MinimumCase{"1.1.6", 0},            //
                                           MinimumCase{"0.9.12", 0},           //
                                           MinimumCase{"1.1.8", 1},            // higher
                                           MinimumCase{"1.1.10", 1},           // numbers, not text
                                           MinimumCase{"1.2.0-alpha", 1},      // a pre-release of a later version
                                           MinimumCase{"2.0.0", 1}));

TEST_F(Release, EntriesWithoutOtcAreIgnoredAndTheLaterEntryOfATypeCounts) {
    nlohmann::json manifest = releaseManifest("A");
    releaseManifest("B");  // puts release B's files on the server
    // A reference into the manifest, so the entries appended below become part of what publish()
    // sends out; a copy would leave the manifest unchanged.
    auto& files = manifest["files"];
    // A later entry for "main" that another updater uses, and a later "otc"
    // entry for "spiffs" from release B.
    files.push_back({{"elemType", "main"}, {"updaters", {"web"}}, {"version", "B"},
                     {"downloadUrl", fileAddress("ZEM2FirmwareIDF.bin", "B")}});
    files.push_back({{"elemType", "spiffs"}, {"updaters", {"otc"}}, {"version", "B"},
                     {"downloadUrl", fileAddress("spiffs.bin", "B")}});
    publish(manifest);

    EXPECT_EQ(runStore(), 0);

    auto expected = releaseContents("A");
    // Index 4 is spiffs.bin, the last in table order. The appended "web" entry for "main" must
    // have no effect, so index 0 keeps release A's content.
    expected[4] = content("spiffs.bin", "B");
    EXPECT_EQ(folderContents(), expected);
}

TEST_F(Release, OnlyEntryForATypeWithoutOtcEndsBeforeAnyFileIsFetched) {
    nlohmann::json manifest = releaseManifest("A");
    // Entry 4 belongs to the last file in the table. If entries were checked only when their
    // file's turn came, four files would be fetched before the gap was noticed; the request list
    // below rules that out.
    manifest["files"][4]["updaters"] = {"web"};
    publish(manifest);

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(),
                ElementsAre(HasSubstr("it has no entry for element type \"spiffs\" usable by \"otc\"")));
    EXPECT_THAT(server_->requests(), ElementsAre(rev1Manifest()));
    EXPECT_THAT(reporter_.userLines, ElementsAre("Downloading Version Data"));
    EXPECT_FALSE(fs::exists(copyPath()));
}

// A fetch cut short must never leave the manifest copy beside files of
// another release: here release B's download breaks at its last file, and
// the server then goes back to release A. The next run must not take the
// four files of B for A's.
TEST_F(Release, InterruptedFetchNeverLeavesAMixedRelease) {
    publish(releaseManifest("A"));
    ASSERT_EQ(runStore(), 0);

    publish(releaseManifest("B"));
    // With times at 1, only this first attempt at release B breaks. The later install of B then
    // finds the server in order without any clean-up.
    server_->addFault({.path = "/files/B/spiffs.bin", .kind = sim::FaultKind::Cut, .times = 1});
    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);
    EXPECT_EQ(reporter_.userLines.back(), "  Downloading spiffs.bin");
    EXPECT_THAT(reporter_.errors(), ElementsAre(HasSubstr("/files/B/spiffs.bin")));
    // Four files are already B's at this point, so A's copy has to be gone. Had it stayed, the
    // next run would find it equal to A's manifest and all but spiffs.bin present, and would fetch
    // that file alone.
    EXPECT_FALSE(fs::exists(copyPath()));
    EXPECT_EQ(readFile(firmwareFile("spiffs.bin")), "<missing>");
    EXPECT_THAT(strayFiles(), IsEmpty());

    publish(releaseManifest("A"));
    server_->clearRequests();
    EXPECT_EQ(runStore(), 0);
    EXPECT_EQ(folderContents(), releaseContents("A"));
    // Six requests show that none of the files left over from B was taken as part of A.
    EXPECT_EQ(server_->requests().size(), 6u);

    // And the release that failed installs whole once it can be fetched.
    publish(releaseManifest("B"));
    EXPECT_EQ(runStore(), 0);
    EXPECT_EQ(folderContents(), releaseContents("B"));
}

TEST_F(Release, MissingFileFailingKeepsTheCopyOfTheReleaseItBelongsTo) {
    const std::string text = releaseManifest("A").dump();
    publishText(text);
    ASSERT_EQ(runStore(), 0);
    fs::remove(firmwareFile("bootloader.bin"));
    // The fault is spent after one answer, so the second run can fetch the file without any change
    // to the server.
    server_->addFault({.path = "/files/A/bootloader.bin", .kind = sim::FaultKind::Status, .status = 503, .times = 1});

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);
    // Unlike in the interrupted change of release, the copy is kept: the four remaining files
    // still belong to it. That is why the next run needs two requests and not six.
    EXPECT_EQ(readFile(copyPath()), text);

    server_->clearRequests();
    EXPECT_EQ(runStore(), 0);
    EXPECT_THAT(server_->requests(), ElementsAre(rev1Manifest(), "/files/A/bootloader.bin"));
    EXPECT_EQ(folderContents(), releaseContents("A"));
}

TEST_F(Release, ErrorStatusOfTheManifestIsAFailedDownloadNamingStatusAndAddress) {
    publish(releaseManifest("A"));
    server_->addFault({.path = rev1Manifest(), .kind = sim::FaultKind::Status, .status = 404});

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(), ElementsAre("Download failed with error '404 Client Error: Not Found for url: " +
                                                server_->baseAddress() + rev1Manifest() + "'"));
    EXPECT_FALSE(fs::exists(copyPath()));
    // Exactly one request also means that the store does not try again by itself after an error
    // status.
    EXPECT_THAT(server_->requests(), ElementsAre(rev1Manifest()));
}

TEST_F(Release, ErrorStatusOfAFileStoresNothingUnderItsName) {
    publish(releaseManifest("A"));
    server_->addFault({.path = "/files/A/partition-table.bin", .kind = sim::FaultKind::Status, .status = 500});

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(),
                ElementsAre("Download failed with error '500 Server Error: Internal Server Error for url: " +
                            fileAddress("partition-table.bin", "A") + "'"));
    EXPECT_FALSE(fs::exists(firmwareFile("partition-table.bin")));
    // spiffs.bin comes after partition-table.bin in the table, so its absence shows that the run
    // ends at the first failed file.
    EXPECT_FALSE(fs::exists(firmwareFile("spiffs.bin")));
    EXPECT_FALSE(fs::exists(copyPath()));
}

TEST_F(Release, RedirectsAreFollowed) {
    const std::string text = releaseManifest("A").dump();
    // The manifest is written to the mirror path and not published in the usual place, so it can
    // only be had by following the redirect. Its location has no host, so the client must resolve
    // it against the address it asked for.
    writeFile(root_ / "mirror" / "current_version.json", text);
    server_->addFault({.path = rev1Manifest(), .kind = sim::FaultKind::Redirect, .location = "/mirror/current_version.json"});
    // A redirect to the same path (with a query, which the server ignores).
    server_->addFault({.path = "/files/A/bootloader.bin", .kind = sim::FaultKind::Redirect,
                       .location = "/files/A/bootloader.bin?again", .times = 1});

    EXPECT_EQ(runStore(), 0);

    EXPECT_EQ(readFile(copyPath()), text);
    EXPECT_EQ(folderContents(), releaseContents("A"));
}

// One way for a file's transfer to fail. The name becomes part of the test's name, so it may hold
// only letters, digits and underscores; the description is a piece of the error text to expect.
struct TransferFault {
    const char* name;
    sim::FaultKind kind;
    const char* description;

    friend void PrintTo(const TransferFault& fault, std::ostream* out) { *out << fault.name; }
};

class BrokenTransfer : public StoreFixture, public ::testing::WithParamInterface<TransferFault> {};

// Whatever breaks a file's transfer, nothing is left under its name and no
// temporary file stays behind.
TEST_P(BrokenTransfer, LeavesNoHalfFile) {
    publish(releaseManifest("A"));
    // All kinds share this one fault. The 30 s matter to the stalls and lie far above the client's
    // shortened read time-out, so the client gives up before the server would go on.
    server_->addFault({.path = "/files/A/bootloader.bin", .kind = GetParam().kind, .stallSeconds = 30});
    clientOptions_.timeout.read = kShortReadTimeout;

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(),
                ElementsAre(::testing::AllOf(::testing::StartsWith("Download failed with error '"),
                                             HasSubstr(GetParam().description),
                                             HasSubstr(fileAddress("bootloader.bin", "A")))));
    // The file fetched before the broken one stays complete under its own name; only the failed
    // transfer has to vanish.
    EXPECT_EQ(readFile(firmwareFile("ZEM2FirmwareIDF.bin")), content("ZEM2FirmwareIDF.bin", "A"));
    EXPECT_FALSE(fs::exists(firmwareFile("bootloader.bin")));
    EXPECT_THAT(strayFiles(), IsEmpty());
}

// The "2 s" in the expected texts is the value of kShortReadTimeout, so a change to that constant
// must be made here too.
INSTANTIATE_TEST_SUITE_P(Release, BrokenTransfer,
                         ::testing::Values(TransferFault{"Cut", sim::FaultKind::Cut, "transfer closed"},
                                           TransferFault{"StallBeforeAnswer", sim::FaultKind::StallHeaders,
                                                         "Read timed out (no data for 2 s)"},
                                           TransferFault{"StallInBody", sim::FaultKind::StallBody,
                                                         "Read timed out (no data for 2 s)"}),
                         caseName<TransferFault>);

TEST_F(Release, ManifestThatStallsIsAFailedDownload) {
    publish(releaseManifest("A"));
    // The stall hits the very first request, so there is no release yet to speak of and no copy
    // may be stored.
    server_->addFault({.path = rev1Manifest(), .kind = sim::FaultKind::StallHeaders, .stallSeconds = 30});
    clientOptions_.timeout.read = kShortReadTimeout;

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(), ElementsAre(HasSubstr("Read timed out")));
    EXPECT_FALSE(fs::exists(copyPath()));
}

// Closing the updater during a download stops the request in progress,
// well before its read time-out, and leaves no half release behind.
TEST_F(Release, CancelStopsTheRequestInProgress) {
    publish(releaseManifest("A"));
    // The stall of 60 s is longer than the canceller's longest wait, so the request is still
    // hanging when the cancel comes.
    server_->addFault({.path = "/files/A/bootloader.bin", .kind = sim::FaultKind::StallHeaders, .stallSeconds = 60});
    support::CancelSource cancel;
    // The same token goes to the client and, below, to runStore(). The client needs it to break
    // off a request that is already waiting for the server.
    clientOptions_.cancel = cancel.token();
    // The third request is the stalled one, after the manifest and ZEM2FirmwareIDF.bin. Cancelling
    // earlier would stop the run before the state under test; the limit on the loop keeps a failed
    // run from hanging for ever.
    std::thread canceller([&] {
        // Once the stalled request has reached the server (or after 30 s).
        for (int i = 0; i < 3000 && server_->requests().size() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel.cancel();
    });

    // EXPECT rather than ASSERT matters here: the test must go on to join(), because destroying a
    // thread that is still joinable ends the whole process.
    EXPECT_THROW(runStore(cancel.token()), support::Cancelled);
    canceller.join();

    EXPECT_EQ(server_->requests().back(), "/files/A/bootloader.bin");
    EXPECT_FALSE(fs::exists(firmwareFile("bootloader.bin")));
    EXPECT_FALSE(fs::exists(copyPath()));
    // A cancel is passed on as the Cancelled exception alone; it must not appear as a failed
    // download as well.
    EXPECT_THAT(reporter_.errors(), IsEmpty());
}

TEST_F(Release, CancelledRunMakesNoRequest) {
    publish(releaseManifest("A"));
    support::CancelSource cancel;
    // The token is cancelled before the run begins, so the store has to look at it before asking
    // even for the manifest.
    cancel.cancel();

    EXPECT_THROW(runStore(cancel.token()), support::Cancelled);
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Release, CertificateThatDoesNotVerifyIsAFailedDownload) {
    publish(releaseManifest("A"));
    const sim::CertificateAuthority stranger("Some other CA");
    // Puts up a server whose certificate comes from a CA that the client was not told to trust;
    // the published files are in order, so only the certificate can fail the run.
    startServer(stranger);

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(),
                ElementsAre(::testing::AllOf(HasSubstr("SSL certificate problem"), HasSubstr(rev1Manifest()))));
    // The TLS handshake fails before any HTTP request is sent, so the server has nothing to
    // record.
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_FALSE(fs::exists(copyPath()));
}

TEST_F(Release, EachCauseOfAFailedDownloadIsNamedInTheUserLog) {
    // Each row sets up one cause of failure on a fresh server and gives the one line the user
    // should then read, with advice that fits that cause.
    struct Case {
        const char* what;
        std::function<void(Release&)> arrange;
        const char* line;
    };
    // The name below ".invalid" belongs to a top-level domain reserved for names that never
    // resolve, so that row does not depend on the network the test runs in.
    const Case cases[] = {  // the time-out last: it shortens the client's wait
        {"untrusted certificate",
         [](Release& test) {
             const sim::CertificateAuthority stranger("Some other CA");
             test.startServer(stranger);
         },
         "  The update server's certificate could not be verified: check this computer's date and time; on a network "
         "that inspects secure connections, ask for its certificate to be installed or use another network."},
        {"name that does not resolve", [](Release& test) { test.updateServer_ = "https://no-such-host.invalid"; },
         "  The update server's name could not be found: check that this computer is online and that the update "
         "server address is right."},
        {"refused connection", [](Release& test) { test.server_->stop(); },
         "  The update server could not be reached (the connection was refused): check the Internet connection, and "
         "any firewall or proxy on the way."},
        {"no answer in time",
         [](Release& test) {
             test.server_->addFault({.path = rev1Manifest(), .kind = sim::FaultKind::StallHeaders, .stallSeconds = 30});
             test.clientOptions_.timeout.read = StoreFixture::kShortReadTimeout;
         },
         "  The update server did not answer in time: check the Internet connection and try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the round before: the client is dropped, the changed server address is cleared
        // and a server with the trusted CA is started again. Without this, one row's fault would
        // also decide the next row's message.
        http_.reset();
        updateServer_.reset();
        startServer(ca_);
        publish(releaseManifest("A"));
        c.arrange(*this);
        EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);
        // The advice is the second and last line, so the failure is explained once and no file
        // download was announced.
        EXPECT_THAT(reporter_.userLines, ElementsAre("Downloading Version Data", c.line));
        EXPECT_FALSE(fs::exists(copyPath()));
    }
}

TEST_F(Release, FileLargerThanTheLimitIsRefusedUnread) {
    publish(releaseManifest("A"));
    // A sparse file one byte over the limit: the client refuses it from its
    // announced length.
    const fs::path big = root_ / "files" / "A" / "spiffs.bin";
    // This must follow publish(), which puts the normal file there. The limit is 67108864 bytes
    // (64 times 1024 times 1024), so the file has 67108865, the smallest size to be refused.
    fs::resize_file(big, app::store::kMaxFirmwareBytes + 1);

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(), ElementsAre(HasSubstr("larger than 67108864 bytes")));
    EXPECT_FALSE(fs::exists(firmwareFile("spiffs.bin")));
}

TEST_F(Release, DamagedStoredCopyIsReplacedWithTheWholeRelease) {
    publish(releaseManifest("A"));
    ASSERT_EQ(runStore(), 0);
    // The files themselves are untouched; only the record of which release they belong to can no
    // longer be read.
    writeFile(copyPath(), "{ damaged");
    server_->clearRequests();

    EXPECT_EQ(runStore(), 0);

    // An unreadable copy is handled like one that differs: the run goes on and fetches everything.
    // With no usable record, the store cannot know which release the present files came from.
    EXPECT_EQ(reporter_.userLines[1], "Local version file differs");
    EXPECT_THAT(reporter_.records.at(0), HasSubstr("WARNING: The release from"));
    // The damage is logged as a second record, after the usual warning about the unverified
    // release, and does not end the run.
    EXPECT_THAT(reporter_.records.at(1), HasSubstr("cannot be used: it is not JSON"));
    EXPECT_EQ(server_->requests().size(), 6u);
    EXPECT_EQ(folderContents(), releaseContents("A"));
}

TEST_F(Release, FileThatCannotBeWrittenIsAFailedDownload) {
    publish(releaseManifest("A"));
    // A folder where a firmware file belongs cannot be replaced by a file.
    writeFile(firmwareFile("ota_data_initial.bin") / "occupied", "x");

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(), ElementsAre(HasSubstr("Cannot write output file")));
    // ota_data_initial.bin is the third file, so two files have been stored by then. With no copy
    // beside them, the next run will not take them for a complete release.
    EXPECT_FALSE(fs::exists(copyPath()));
    EXPECT_THAT(strayFiles(), IsEmpty());
}

// One way to spoil a manifest. The cause is a piece of the message to expect, chosen so that each
// row must be refused for its own reason and not for just any.
struct UnusableCase {
    const char* name;
    // Turns a good manifest's text into the bad one.
    std::function<std::string(nlohmann::json)> make;
    const char* cause;

    friend void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }
};

class UnusableManifest : public StoreFixture, public ::testing::WithParamInterface<UnusableCase> {};

// A manifest the store cannot use ends the run with FAIL 4 and its cause in
// the verbose log, before anything of the installed release is touched.
TEST_P(UnusableManifest, EndsWithFailedDownloadAndLeavesTheInstalledReleaseAlone) {
    const std::string installed = releaseManifest("A").dump();
    publishText(installed);
    ASSERT_EQ(runStore(), 0);
    // The bad text is made from release B while A is installed, so if the store acted on any part
    // of it, the change would show in the folder.
    publishText(GetParam().make(releaseManifest("B")));
    server_->clearRequests();

    EXPECT_EQ(runStore(), app::store::kStoreDownloadFailed);

    EXPECT_THAT(reporter_.errors(),
                ElementsAre(::testing::AllOf(
                    ::testing::StartsWith("Download failed with error 'The version data from " +
                                          server_->baseAddress() + rev1Manifest() + " cannot be used: "),
                    HasSubstr(GetParam().cause))));
    EXPECT_THAT(reporter_.userLines, ElementsAre("Downloading Version Data"));
    EXPECT_THAT(server_->requests(), ElementsAre(rev1Manifest()));
    // Both the copy and the five files must still be A's. The manifest therefore has to be checked
    // in full before the old copy is removed.
    EXPECT_EQ(readFile(copyPath()), installed);
    EXPECT_EQ(folderContents(), releaseContents("A"));
}

using nlohmann::json;

// Takes the manifest by value, so erasing the member changes a private copy. The index is the
// position in "files", the same number that some of the messages quote.
std::string dropFileMember(json manifest, std::size_t index, const char* member) {
    manifest["files"][index].erase(member);
    return manifest.dump();
}

// Rows run from text that is not JSON, through wrong outer structure, to single bad members.
// "TooDeep" nests 200 arrays against a limit of 64, which keeps hostile nesting from using up the
// stack of a recursive reader.
INSTANTIATE_TEST_SUITE_P(
    Release, UnusableManifest,
    ::testing::Values(
        UnusableCase{"NotJson", [](json) { return std::string("<html>Service moved</html>"); }, "it is not JSON"},
        UnusableCase{"Empty", [](json) { return std::string(); }, "it is not JSON"},
        UnusableCase{"NotAnObject", [](json m) { return json::array({m}).dump(); }, "it is not a JSON object"},
        UnusableCase{"TooDeep", [](json) { return std::string(200, '[') + std::string(200, ']'); }, "deeper than 64"},
        UnusableCase{"NoMinimum",
                     [](json m) {
                         m.erase("minimumUpdaterVersion");
                         return m.dump();
                     },
                     "no \"minimumUpdaterVersion\" object"},
        UnusableCase{"NoOtcMinimum",
                     [](json m) {
                         m["minimumUpdaterVersion"].erase("otc");
                         return m.dump();
                     },
                     "no \"minimumUpdaterVersion\" / \"otc\" text"},
        UnusableCase{"MinimumNotText",
                     [](json m) {
                         // Here the member exists but is a number. It has to be refused and not
                         // turned into the text "1.1".
                         m["minimumUpdaterVersion"]["otc"] = 1.1;
                         return m.dump();
                     },
                     "no \"minimumUpdaterVersion\" / \"otc\" text"},
        UnusableCase{"MinimumWithLeadingZero",
                     [](json m) {
                         // Semantic versioning allows no leading zeros, so "01" makes the whole
                         // version invalid instead of being read as 1.
                         m["minimumUpdaterVersion"]["otc"] = "1.01.0";
                         return m.dump();
                     },
                     "its minimum updater version '1.01.0' is not a valid version"},
        UnusableCase{"MinimumWithPrefix",
                     [](json m) {
                         m["minimumUpdaterVersion"]["otc"] = "v1.0.0";
                         return m.dump();
                     },
                     "'v1.0.0' is not a valid version"},
        UnusableCase{"NoFiles",
                     [](json m) {
                         m.erase("files");
                         return m.dump();
                     },
                     "no \"files\" array"},
        UnusableCase{"FilesNotArray",
                     [](json m) {
                         // Replaces the array by its own first entry, an object that is valid in
                         // itself, so only the type of "files" is wrong.
                         m["files"] = m["files"][0];
                         return m.dump();
                     },
                     "no \"files\" array"},
        UnusableCase{"EntryNotObject",
                     [](json m) {
                         // A good manifest has five entries, numbered 0 to 4, so the appended text
                         // becomes entry 5, the index in the expected message.
                         m["files"].push_back("spiffs.bin");
                         return m.dump();
                     },
                     "\"files\"[5] is not an object"},
        UnusableCase{"EntryWithoutElemType", [](json m) { return dropFileMember(m, 2, "elemType"); },
                     "\"files\"[2] has no \"elemType\" text"},
        UnusableCase{"EntryWithoutUpdaters", [](json m) { return dropFileMember(m, 3, "updaters"); },
                     "\"files\"[3] has no \"updaters\" array"},
        UnusableCase{"NoEntryForType",
                     [](json m) {
                         // Removes the bootloader entry whole. Every remaining entry is well
                         // formed, so the gap shows only when the table's types are looked up.
                         m["files"].erase(1);
                         return m.dump();
                     },
                     "no entry for element type \"bootloader\""},
        UnusableCase{"EntryWithoutVersion", [](json m) { return dropFileMember(m, 0, "version"); },
                     "entry for element type \"main\" has no \"version\""},
        UnusableCase{"EntryWithoutAddress", [](json m) { return dropFileMember(m, 4, "downloadUrl"); },
                     "entry for element type \"spiffs\" has no \"downloadUrl\""},
        UnusableCase{"AddressWithANul",
                     [](json m) {
                         // The length 6 counts the NUL and the five characters of ".html". Without
                         // it the string would be built up to the first NUL and come out empty,
                         // and the address would stay good.
                         m["files"][0]["downloadUrl"] = m["files"][0]["downloadUrl"].get<std::string>() +
                                                        std::string("\0.html", 6);
                         return m.dump();
                     },
                     "\"files\"[0] has a \"downloadUrl\" with the control character 0x00"},
        UnusableCase{"VersionWithAnEscape",
                     [](json m) {
                         // The escape character followed by "[2J" is the sequence that clears a
                         // terminal. Refusing it keeps such text from reaching the screen through
                         // a line that prints the version.
                         m["files"][1]["version"] = "2\x1b[2J";
                         return m.dump();
                     },
                     "\"files\"[1] has a \"version\" with the control character 0x1b"},
        UnusableCase{"MinimumWithALineBreak",
                     [](json m) {
                         // The version would be valid but for the line break at its end, so it
                         // must be refused for the control character and not trimmed.
                         m["minimumUpdaterVersion"]["otc"] = "1.0.0\n";
                         return m.dump();
                     },
                     "has a \"otc\" with the control character 0x0a"},
        UnusableCase{"VersionNotText",
                     [](json m) {
                         m["files"][1]["version"] = 2;
                         return m.dump();
                     },
                     "\"files\"[1] has a \"version\" that is not text"}),
    caseName<UnusableCase>);

// A release for a newer updater may change the layout of its files; it must
// still be refused as too new rather than as unreadable.
TEST_F(Release, TooNewReleaseIsRefusedAsSuchWhateverItsFilesLookLike) {
    // "files" is an object here, which in a release for this updater would be refused as having no
    // "files" array. The minimum version must therefore be judged before the entries are looked
    // at.
    publishText(R"({"minimumUpdaterVersion": {"otc": "2.0.0"}, "files": {"layout": "new"}})");

    EXPECT_EQ(runStore(), app::store::kStoreUpdaterOutOfDate);
    EXPECT_THAT(reporter_.errors(), ElementsAre("Updater out of date ('1.1.7'<'2.0.0')"));
}

TEST(ManifestAddress, FollowsTheServersLayout) {
    EXPECT_EQ(app::store::manifestAddress("https://updates.example.com", 2),
              "https://updates.example.com/live/tovikv2/rev2/current_version.json");
    // A base address may have a port, a path of its own and a trailing slash: the path is kept,
    // and the slash must not lead to a double one before "live".
    EXPECT_EQ(app::store::manifestAddress("https://host:8443/firmware/", 1),
              "https://host:8443/firmware/live/tovikv2/rev1/current_version.json");
}

}  // namespace
}  // namespace store_test
