// The release store stage.
#include "app/stages/release_stage.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/failure_codes.h"
#include "app/stages/firmware_check.h"
#include "app/store/curl_http_client.h"
#include "app/store/release_store.h"
#include "app/version.h"

namespace app {

namespace {

// Keeps what the store reports on the worker thread until the calling
// thread hands it to the window's logs.
class QueuedReporter final : public store::StoreReporter {
public:
    void userLog(const std::string& line) override { push({Kind::UserLog, line, std::nullopt}); }
    void logInfo(const std::string& message) override { push({Kind::Info, message, std::nullopt}); }
    void logWarning(const std::string& message) override { push({Kind::Warning, message, std::nullopt}); }
    void logError(const std::string& message, const std::optional<std::string>& description) override {
        push({Kind::Error, message, description});
    }

    // On the calling thread: shows everything reported so far.
    void deliver(UpdaterUi& ui) {
        std::vector<Record> records;
        {
            // The lock covers only the swap. The window's calls below run without it, so the
            // worker can go on reporting while they are shown, and a report made meanwhile waits
            // for the next delivery.
            std::lock_guard lock(mutex_);
            records.swap(pending_);
        }
        // Records are shown in the order they were pushed, across all four kinds, so a user line
        // keeps its place among the log messages.
        for (Record& record : records) {
            switch (record.kind) {
            case Kind::UserLog: ui.LogOutputBox(record.message); break;
            case Kind::Info: ui._log().info(record.message); break;
            case Kind::Warning: ui._log().warning(record.message); break;
            case Kind::Error: ui._log().error(record.message, std::move(record.description)); break;
            }
        }
    }

private:
    enum class Kind { UserLog, Info, Warning, Error };
    struct Record {
        Kind kind;
        std::string message;
        std::optional<std::string> description;
    };

    // Every report passes through here, which makes this and the swap in deliver the only places
    // that touch pending_, both under the mutex.
    void push(Record record) {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(record));
    }

    std::mutex mutex_;
    std::vector<Record> pending_;
};

}  // namespace

// Gives the store's own result code, or kDownloadFailed when the configured key cannot be loaded.
// What the store throws on the worker is thrown again here, on the calling thread.
int fetchRelease(StageContext& stage) {
    RunState& run = stage.run;
    if (!run.zemRevision) throw std::logic_error("the release store needs the board revision");
    const store::Settings& settings = stage.settings.store;
    // No file that cannot be flashed is ever stored.
    const ReleaseFirmwareCheck check;
    // Read for every run, so that a key file replaced meanwhile counts.
    std::optional<store::ReleaseKey> releaseKey;
    // With no key configured, releaseKey stays empty and the request below carries a null pointer.
    if (!settings.releaseKey.empty()) {
        try {
            releaseKey = store::ReleaseKey::load(settings.releaseKey);
        } catch (const store::ReleaseKeyError& e) {
            stage.ui._log().error(std::string(e.what()) + "; no release is installed without its key. Set the "
                                  "release key setting to the maker's Ed25519 public key in PEM");
            // Leaving here means that the store is not called at all, so a key that fails to load
            // costs no download.
            return failure::kDownloadFailed;
        }
    }
    // The request points at check and releaseKey, which are locals of this function; they must
    // stay alive and in place until the worker has finished.
    const store::StoreRequest request{.updateServer = settings.updateServer,
                                      .revision = *run.zemRevision,
                                      .firmwareFolder = run.firmwareFolder,
                                      .updaterVersion = std::string(OTC_UPDATER_VERSION),
                                      .cancel = stage.cancel,
                                      .check = &check,
                                      .releaseKey = releaseKey ? &*releaseKey : nullptr,
                                      .allowOlderRelease = settings.allowOlderRelease};
    store::CurlHttpClientOptions clientOptions;
    clientOptions.caBundle = settings.caBundle;
    clientOptions.timeout = store::downloadTimeout(settings);
    // The client gets the same cancel object as the request, so one cancellation reaches both the
    // store's steps and a transfer under way.
    clientOptions.cancel = stage.cancel;
    store::proxyFromEnvironment(stage.settings.env, clientOptions);

    QueuedReporter reporter;
    // The store and its HTTP client run on the worker, while this thread repeats the second
    // callback. The worker never touches the window itself: it only fills the reporter, which the
    // callback empties before it pumps.
    auto outcome = asyncCall(
        [&](const support::ToolContext&) {
            store::CurlHttpClient http(clientOptions);
            return store::fetchRelease(request, run.firmwareSet, http, reporter);
        },
        stage.ui.verboseWriter(), stage.ui.verboseWriter(),
        [&] {
            reporter.deliver(stage.ui);
            stage.ui.pump();
        },
        stage.toolServices());
    // Picks up what was reported after the last pump. It comes before the rethrow so that the
    // messages leading up to a failure are shown too.
    reporter.deliver(stage.ui);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    // A result exists only when nothing was thrown, so it is read after the failure test. Any code
    // other than kStoreGoOn is returned without the list of versions.
    if (*outcome.result == store::kStoreGoOn) {
        // What is about to be installed, file by file.
        std::string versions;
        for (const FirmwareFile& file : run.firmwareSet) {
            // The separator goes before each file except the first: a.bin at 1.2 and b.bin at 3.4
            // give "a.bin 1.2, b.bin 3.4".
            versions += (versions.empty() ? "" : ", ") + file.fileName + " " + file.version;
        }
        stage.ui.LogOutputBox("  Release versions: " + versions);
    }
    return *outcome.result;
}

}  // namespace app
