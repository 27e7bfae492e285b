/*
 * Finds out whether a newer release can be offered, from a cached envelope at construction and
 * from fetched ones later. A check runs from check() through the fetch to receive(), verifies on a
 * detached thread, and returns to the main loop in apply(), which stores and publishes the result.
 * fail() and end() close a check, and isChecking_ keeps two from overlapping. Callbacks that may
 * arrive late test a liveness watch before they touch the object. The automatic loop runs check()
 * when one is due and then sleeps.
 */
#include "update/update_discovery.hpp"

#include "base/file_io.hpp"
#include "base/json_codec.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace lotmark {

namespace {

// The background verification is bulk work; keep it from competing with the main thread.
void lowerThreadPriority() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10); }

// Callers may pass no callback, and calling an empty std::function throws.
void call(const std::function<void()>& done) {
    if (done) done();
}

}  // namespace

// Reads an optional sign followed by decimal digits only. Missing or empty text, a lone sign,
// another character or a value out of range gives fallbackBuild. "42" goes 0, -4, -42 and is
// negated at the end.
std::int64_t UpdateDiscovery::currentBuildFrom(const std::optional<std::string>& text) {
    if (!text || text->empty()) return fallbackBuild;
    std::string_view digits = *text;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return fallbackBuild;
    std::int64_t value = 0;  // accumulated negatively so that INT64_MIN reads too
    for (char c : digits) {
        if (c < '0' || c > '9') return fallbackBuild;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. Division truncates toward
        // zero, which makes the bound exact: at -922337203685477580 a next digit of 8 reaches
        // INT64_MIN and passes, while 9 is refused.
        if (value < (INT64_MIN + digit) / 10) return fallbackBuild;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus falls back.
    return value == INT64_MIN ? fallbackBuild : -value;
}

VerifiedUpdate UpdateDiscovery::verifyWithBuildKey(const std::string& envelope, Date now,
                                                   std::optional<Date> lastTrusted) {
    return VerifiedUpdate::verify(envelope, now, lastTrusted);
}

UpdateDiscovery::UpdateDiscovery(std::filesystem::path directory, std::string currentVersion, std::int64_t currentBuild,
                                 std::string operatingSystem, FetchCatalog fetchCatalog, VerifyCatalog verifyCatalog,
                                 Clock now, Sleep sleep)
    : directory_(std::move(directory)),
      currentVersion_(std::move(currentVersion)),
      currentBuild_(currentBuild),
      operatingSystem_(std::move(operatingSystem)),
      fetchCatalog_(std::move(fetchCatalog)),
      verifyCatalog_(std::move(verifyCatalog)),
      now_(std::move(now)),
      sleep_(std::move(sleep)) {
    // Reading the stored attempt keeps the check schedule going across restarts. The restore below
    // calls the clock and the verifier, so it must come after the members are set.
    lastAttempt_ = readDate(lastAttemptFileName);
    restoreCachedAvailability();
}

UpdateDiscovery::~UpdateDiscovery() = default;

std::optional<Date> UpdateDiscovery::readDate(const char* fileName) const {
    // Missing, unreadable and undecodable all count as absent; the file is left as it is.
    try {
        const auto text = fileio::readFileIfPresent(directory_ / fileName);
        if (!text) return std::nullopt;
        return json::asDate(json::parse(*text));
    } catch (...) {
        return std::nullopt;
    }
}

void UpdateDiscovery::write(const char* fileName, const std::string& bytes) const {
    fileio::atomicWrite(directory_ / fileName, bytes, {.mode = std::nullopt, .durable = false});
}

void UpdateDiscovery::publish(const VerifiedUpdate& update) {
    // The system requirement is tested before the version: a release this system cannot run is
    // never offered, and the message names the system it needs. Neither branch emits changed_;
    // that is left to end().
    if (compareNumerically(operatingSystem_, update.minimumMacOS) < 0) {
        availableUpdate_.reset();
        message_ = requiresSystemMessage(update.minimumMacOS);
    } else if (update.isNewer(currentVersion_, currentBuild_)) {
        availableUpdate_ = update;
        message_.clear();
    } else {
        availableUpdate_.reset();
        message_ = latestMessage;
    }
}

void UpdateDiscovery::restoreCachedAvailability() {
    std::optional<std::string> envelope;
    try {
        envelope = fileio::readFileIfPresent(directory_ / envelopeFileName);
    } catch (...) {
        // An unreadable cache restores nothing; the next check fetches the catalog anew.
        return;
    }
    if (!envelope) return;
    const Date at = now_();
    // The cache is held to the same generation rule as a fetched catalog. Verification runs right
    // here, not on a thread, so the result is in place when the constructor returns.
    const std::optional<Date> lastTrusted = readDate(trustedGenerationFileName);
    std::optional<VerifiedUpdate> update;
    try {
        update = verifyCatalog_(*envelope, at, lastTrusted);
    } catch (...) {
        // A cached envelope that no longer verifies offers nothing.
        availableUpdate_.reset();
        return;
    }
    publish(*update);
}

void UpdateDiscovery::startAutomaticChecks() {
    // A second call must not start a second loop.
    if (automaticTask_) return;
    automaticTask_ = true;
    platform::postToMain([this, alive = alive_.watch()] {
        if (alive) loopPass();
    });
}

// The next sleep starts only once the check has reported back, so passes of the loop do not
// overlap. If another check is already running, check() reports back at once and the loop just
// sleeps.
void UpdateDiscovery::loopPass() {
    if (UpdateCheckSchedule::isDue(lastAttempt_, now_())) {
        check(false, [this, alive = alive_.watch()] {
            if (alive) sleepUntilNextPass();
        });
    } else {
        sleepUntilNextPass();
    }
}

void UpdateDiscovery::sleepUntilNextPass() {
    loopTimer_ = sleep_(automaticCheckInterval, [this, alive = alive_.watch()] {
        if (alive) loopPass();
    });
}

// Calls done on every path, also when nothing is fetched. A caller that finds a check running is
// called back immediately, not when that check ends. With force the schedule is skipped, but not
// the test for a running check.
void UpdateDiscovery::check(bool force, std::function<void()> done) {
    if (isChecking_) return call(done);
    const Date at = now_();
    if (!force && !UpdateCheckSchedule::isDue(lastAttempt_, at)) return call(done);
    // Set before changed_ is emitted, so a listener that calls check() again returns early. The
    // attempt time is recorded up front, so a failed check also waits for its next due time.
    isChecking_ = true;
    lastAttempt_ = at;
    try {
        write(lastAttemptFileName, json::dump(json::Json(at.secondsSinceReference)));
    } catch (...) {
        // The attempt still counts; the next check rewrites the file.
    }
    changed_.emit();
    fetchCatalog_([this, alive = alive_.watch(), done = std::move(done)](CatalogResult result) mutable {
        if (alive)
            receive(std::move(result), std::move(done));
        else
            call(done);
    });
}

void UpdateDiscovery::receive(CatalogResult result, std::function<void()> done) {
    auto* answer = std::get_if<CatalogAnswer>(&result);
    if (!answer) return fail(std::move(done));
    // 410 ends the check with its own message instead of a failure. An update already on offer
    // stays, as it does for other statuses such as 500, which fail.
    if (answer->status == 410) {
        message_ = pausedMessage;
        return end(std::move(done));
    }
    if (answer->status != 200) return fail(std::move(done));

    // Read on the main thread before the worker starts, because the worker must not use the
    // members.
    const std::optional<Date> lastTrusted = readDate(trustedGenerationFileName);
    const Date verifiedAt = now_();
    // The thread gets copies and reports back through the main loop; it touches nothing here.
    auto work = [self = this, alive = alive_.watch(), verify = verifyCatalog_, body = std::move(answer->body),
                 verifiedAt, lastTrusted, done]() mutable {
        lowerThreadPriority();
        std::optional<VerifiedUpdate> update;
        try {
            update = verify(body, verifiedAt, lastTrusted);
        } catch (...) {
            // No update: apply() reports the failed check.
        }
        // Destroys the thread's copy of the verifier, and whatever it captured, before the result
        // is posted.
        verify = nullptr;
        platform::postToMain(
            [self, alive, update = std::move(update), body = std::move(body), done = std::move(done)]() mutable {
                if (alive)
                    self->apply(std::move(update), body, std::move(done));
                else
                    call(done);
            });
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // The worker captured a copy of done, so this one is still usable when the thread could
        // not be started.
        fail(std::move(done));
    }
}

// An empty update means that verification threw. The update is published only after both files are
// written, so a failed write fails the check even for a valid catalog.
void UpdateDiscovery::apply(std::optional<VerifiedUpdate> update, const std::string& body, std::function<void()> done) {
    if (!update) return fail(std::move(done));
    // Generation first: if the envelope write then fails, the older cached envelope no longer
    // passes the anti-rollback rule, so a stale release is never restored.
    try {
        write(trustedGenerationFileName, json::dump(json::Json(update->generatedAt.secondsSinceReference)));
        write(envelopeFileName, body);
    } catch (...) {
        return fail(std::move(done));
    }
    publish(*update);
    end(std::move(done));
}

void UpdateDiscovery::fail(std::function<void()> done) {
    // An earlier offer survives a failed check; the message tells a failed refresh from a check
    // that leaves nothing to offer.
    message_ = availableUpdate_ ? refreshFailedMessage : checkFailedMessage;
    end(std::move(done));
}

void UpdateDiscovery::end(std::function<void()> done) {
    // Cleared before the signal and the callback, so that either may start a new check. The
    // message and the update must be set before end() is called, since listeners are told here.
    isChecking_ = false;
    changed_.emit();
    call(done);
}

}  // namespace lotmark
