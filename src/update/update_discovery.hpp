#pragma once

#include "base/date.hpp"
#include "base/liveness.hpp"
#include "platform/main_loop.hpp"
#include "update/release_catalog_fetch.hpp"
#include "update/verified_update.hpp"

#include <sigc++/signal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lotmark {

// The application's side of the update check, confined to the main thread: restores what
// the last verified catalog said, checks once a day (and on demand), keeps the three state
// files, and publishes the outcome for the Settings screen. It never downloads anything.
class UpdateDiscovery {
public:
    // Thread-safe: a fresh envelope is verified off the main thread.
    using VerifyCatalog =
        std::function<VerifiedUpdate(const std::string& envelope, Date now, std::optional<Date> lastTrusted)>;
    using Clock = std::function<Date()>;
    // Calls `wake` once, on the main thread, after `seconds`, unless the returned timer is
    // destroyed first.
    using Sleep = std::function<platform::Timer(double seconds, std::function<void()> wake)>;

    static constexpr const char* lastAttemptFileName = "update-last-attempt.json";
    static constexpr const char* trustedGenerationFileName = "trusted-catalog-generation.json";
    static constexpr const char* envelopeFileName = "verified-update-catalog.envelope.json";
    static constexpr double automaticCheckInterval = 3600.0;

    static constexpr const char* pausedMessage = "Updates are paused. Your installed app is unchanged.";
    static constexpr const char* latestMessage = "You have the latest compatible version.";
    static constexpr const char* checkFailedMessage = "Couldn’t check for updates. Try again from Settings.";
    static constexpr const char* refreshFailedMessage = "Update available. The release catalog couldn’t be refreshed.";
    static std::string requiresSystemMessage(const std::string& minimumVersion) {
        return "The latest release requires Linux " + minimumVersion + ".";
    }

    // The running version and build when the application does not state them.
    static constexpr const char* fallbackVersion = "7.11.0";
    static constexpr std::int64_t fallbackBuild = 71100;
    // A build number text: an optional sign and decimal digits within int64, else the fallback.
    static std::int64_t currentBuildFrom(const std::optional<std::string>& text);

    // Reads the last attempt and restores the cached catalog before returning.
    UpdateDiscovery(std::filesystem::path directory, std::string currentVersion, std::int64_t currentBuild,
                    std::string operatingSystem, FetchCatalog fetchCatalog = fetchProductionCatalog,
                    VerifyCatalog verifyCatalog = verifyWithBuildKey, Clock now = Date::now,
                    Sleep sleep = platform::Timer::after);
    UpdateDiscovery(const UpdateDiscovery&) = delete;
    UpdateDiscovery& operator=(const UpdateDiscovery&) = delete;
    // Ends the automatic loop; a request or verification still running is dropped when it ends.
    ~UpdateDiscovery();

    // Published values.
    const std::optional<VerifiedUpdate>& availableUpdate() const { return availableUpdate_; }
    const std::string& message() const { return message_; }
    bool isChecking() const { return isChecking_; }
    // Emitted on the main thread after any published value may have changed.
    sigc::signal<void()>& changed() { return changed_; }

    std::optional<Date> lastAttempt() const { return lastAttempt_; }

    // Starts the hourly loop once; its first pass runs when the main loop is next free.
    void startAutomaticChecks();
    // One check; `force` skips the daily rule but not a check already running. `done`, if
    // given, is called when the check has ended or was skipped.
    void check(bool force, std::function<void()> done = {});

    static VerifiedUpdate verifyWithBuildKey(const std::string& envelope, Date now, std::optional<Date> lastTrusted);

private:
    void restoreCachedAvailability();
    void loopPass();
    void sleepUntilNextPass();
    void receive(CatalogResult result, std::function<void()> done);
    void apply(std::optional<VerifiedUpdate> update, const std::string& body, std::function<void()> done);
    void fail(std::function<void()> done);
    void end(std::function<void()> done);
    void publish(const VerifiedUpdate& update);

    std::optional<Date> readDate(const char* fileName) const;
    void write(const char* fileName, const std::string& bytes) const;

    std::optional<VerifiedUpdate> availableUpdate_;
    std::string message_;
    bool isChecking_ = false;

    std::filesystem::path directory_;
    std::string currentVersion_;
    std::int64_t currentBuild_;
    std::string operatingSystem_;
    FetchCatalog fetchCatalog_;
    VerifyCatalog verifyCatalog_;
    Clock now_;
    Sleep sleep_;
    std::optional<Date> lastAttempt_;
    bool automaticTask_ = false;
    platform::Timer loopTimer_;

    sigc::signal<void()> changed_;
    // Callbacks hold this weakly, so none of them acts on a destroyed object.
    Liveness alive_;
};

}  // namespace lotmark
