/*
 * Builds a manual browser tab, starts and stops its loads, and withdraws whatever was bound to the
 * page when that page changes. Loads that this code starts by URL go through navigate(), which
 * applies the URL policy before touching the view; a reload of the shown page goes straight to the
 * view. Navigation, failure, a URL change and closing all end in invalidate(), which drops the
 * control, replaces the inspection revision and tells listeners. Callers must hold the tab in a
 * shared_ptr, because timers and posted work reach it through weak_from_this().
 */
#include "browser/observation_tab.hpp"

#include "browser/browser_audit.hpp"
#include "browser/fixture_resources.hpp"
#include "platform/main_loop.hpp"
#include "resource_digests.hpp"
#include "rules/manual_browser_policy.hpp"

#include <gio/gio.h>

#include <stdexcept>

namespace lotmark {

// The first entry of ebayDomains decides where a new tab begins, so reordering that list changes
// the home page.
std::string ObservationTab::homeAddress() {
    return "https://www." + std::string(ManualBrowserPolicy::ebayDomains[0]) + "/";
}

namespace {

web::WebViewConfiguration manualConfiguration(const BrowserProfile& profile) {
    web::WebViewConfiguration configuration;
    configuration.session = profile.store;
    configuration.javascriptCanOpenWindowsAutomatically = false;
    configuration.developerExtras = false;  // not inspectable
    configuration.backForwardGestures = true;
    return configuration;
}

// Yields the script only when its bytes match the built-in digest and are valid UTF-8. Without it
// the tab still browses, but mayInspect() refuses every binding.
std::optional<std::string> loadInspector() {
    auto bytes = FixtureResources::verified("observation-binding", "js", ResourceDigests::observationBindingJs);
    if (!bytes || !g_utf8_validate(bytes->data(), gssize(bytes->size()), nullptr)) return std::nullopt;
    return bytes;
}

}  // namespace

ObservationTab::ObservationTab(std::shared_ptr<BrowserProfile> profileIn,
                               std::optional<web::WebViewConfiguration> configuration)
    : id(Uuid::random()), profile(std::move(profileIn)) {
    // The check has to come first: manualConfiguration() below dereferences the profile.
    if (!profile) throw std::invalid_argument("a manual tab needs a browser profile");
    // The manual tab adds no user scripts, message handlers or URI schemes of its own.
    web_ = web::createView(configuration ? *configuration : manualConfiguration(*profile));
    inspector = loadInspector();
    address = homeAddress();
}

void ObservationTab::start() { web_->setDelegate(this); }

// The delegate is attached only after the shared_ptr owns the tab. Inside the constructor
// weak_from_this() would still be empty, so work deferred by an early engine callback would be
// lost.
std::shared_ptr<ObservationTab> ObservationTab::create(std::shared_ptr<BrowserProfile> profile,
                                                       std::optional<web::WebViewConfiguration> configuration) {
    std::shared_ptr<ObservationTab> tab(new ObservationTab(std::move(profile), std::move(configuration)));
    tab->start();
    return tab;
}

// Both checks run before create(), which takes a given configuration unchanged and could no longer
// strip anything from it.
std::shared_ptr<ObservationTab> ObservationTab::popup(std::shared_ptr<BrowserProfile> profile,
                                                      const web::WebViewConfiguration& configuration) {
    if (configuration.context && configuration.context->hasUriScheme("lotmark-fixture")) return nullptr;
    if (!configuration.userScripts.empty()) return nullptr;
    return create(std::move(profile), configuration);
}

ObservationTab::~ObservationTab() {
    // The view goes with the tab: no engine signal reaches a destroyed tab.
    web_->setDelegate(nullptr);
}

void ObservationTab::later(std::function<void(ObservationTab&)> action) {
    std::weak_ptr<ObservationTab> weak = weak_from_this();
    platform::postToMain([weak, action = std::move(action)] {
        if (auto tab = weak.lock(); tab && !tab->closed) action(*tab);
    });
}

// A refused URL leaves address and the loaded page as they were and only records the failure. For
// a permitted one, beginUserNavigation() must run before load(), since it stops the current load
// and clears the old error; ownLoad_ is set before load() so that the navigation action can find
// it.
void ObservationTab::navigate(const Url& url) {
    if (closed) return;
    if (!ManualBrowserPolicy::permits(url, true)) {
        fail("application", "This URL scheme is unavailable in the manual browser.");
        return;
    }
    address = url.absoluteString();
    beginUserNavigation();
    ownLoad_ = url.absoluteString();
    web_->load(*ownLoad_);
    armRequestTimeout();
    publish();
}

// The engine has no per-request timeout: a navigation still without a response when
// it runs out is stopped and fails with the network stack's timeout code.
void ObservationTab::armRequestTimeout() {
    // With generation 4 the timer expects 5. If another load has raised the count to 6 by the time
    // it fires, the timer belongs to an older load and does nothing; a count still at 4 or 5 lets
    // it act.
    const std::int64_t expected = generation + 1;  // the generation the load starts
    std::weak_ptr<ObservationTab> weak = weak_from_this();
    requestTimeout_ = platform::Timer::after(requestTimeoutSeconds, [weak, expected] {
        auto tab = weak.lock();
        if (!tab || tab->closed || tab->ready || tab->generation > expected || !tab->errorKind.empty() ||
            !tab->web_->isLoading())
            return;
        tab->web_->stopLoading();
        // Set before fail(), which publishes, so listeners see the code together with the error
        // text.
        tab->errorCode = G_IO_ERROR_TIMED_OUT;
        tab->fail("network", "The page could not load (error " + std::to_string(G_IO_ERROR_TIMED_OUT) +
                                 "). The URL is retained. Check connectivity, go back or choose Reload.");
    });
}

void ObservationTab::open() {
    if (closed) return;
    const auto destination = ManualBrowserPolicy::destination(address);
    if (!destination) {
        fail("application",
             "This address is not a supported web URL. Use HTTP or HTTPS; executable, file and fixture schemes are "
             "unavailable.");
        return;
    }
    navigate(*destination);
}

void ObservationTab::reload() {
    if (closed) return;
    // After a failed load the typed address is loaded again, not the page that failed.
    if (!errorText.empty() && address != currentURL) {
        open();
        return;
    }
    // Without a URI the view has no page to reload, so the address is loaded instead.
    if (!web_->uri()) {
        open();
        return;
    }
    beginUserNavigation();
    ownLoad_ = web_->uri();
    web_->reload();
}

// Clears the outcome of the previous load before a new one starts. The old timer is cancelled
// first so that it cannot stop the new load, and ready stays false until the new page is reported.
void ObservationTab::beginUserNavigation() {
    requestTimeout_.cancel();
    web_->stopLoading();
    ready = false;
    httpStatus.reset();
    errorText.clear();
    errorKind.clear();
    errorCode.reset();
    invalidate("Navigation requested. Previous bindings need re-preparation.", true);
}

// The associated auction's URL takes precedence over the page now shown. If neither gives a
// parsable URL, signInURL() receives an empty optional.
void ObservationTab::beginSignIn() {
    std::optional<Url> from = auctionURL;
    if (!from) {
        if (const auto uri = web_->uri()) from = Url::parse(*uri);
    }
    navigate(ManualBrowserPolicy::signInURL(from));
}

void ObservationTab::focusAddress() {
    addressFocusRequest.renew();
    if (auto field = addressField.lock(); field && field->isInWindow()) {
        field->focusAndSelectAll();
        return;
    }
    // The field may not be in its window yet: one more try on the next turn, unless a
    // newer request came in meanwhile.
    later([request = addressFocusRequest.watch()](ObservationTab& tab) {
        if (!request) return;
        if (auto field = tab.addressField.lock(); field && field->isInWindow()) field->focusAndSelectAll();
    });
}

// closed is set before anything else, so actions queued through later() are dropped and
// navigate(), open() and reload() return at once. Raising generation makes a control or inspection
// captured earlier fail its generation comparison.
void ObservationTab::close() {
    requestTimeout_.cancel();
    closed = true;
    ready = false;
    generation += 1;
    web_->stopLoading();
    // Before the view leaves its window: something may still hold the tab for a while.
    web_->makeInert();
    invalidate("Tab closed. Prepare a new binding after reopening.", true);
}

// The fresh revision makes the reply of an inspection still under way count as stale. Pass
// preparationLost as true when the page itself is gone or changed; false withdraws the binding
// without calling onPreparationLost, as for a refused inspection.
void ObservationTab::invalidate(const std::string& message, bool preparationLost) {
    inspectionRevision = Uuid::random();
    control.reset();
    notice = message;
    if (preparationLost && onPreparationLost) onPreparationLost(id, message);
    emit("manualBindingInvalidated");
    publish();
}

// The error fields are set before invalidate(), because that already publishes and calls back. In
// the audit, manualBindingInvalidated therefore precedes manualBrowserError, where a httpStatus of
// 0 means that no status was known.
void ObservationTab::fail(const std::string& kind, const std::string& text) {
    errorKind = kind;
    errorText = text;
    ready = false;
    invalidate(text, true);
    emit("manualBrowserError", json::Json{{"httpStatus", httpStatus.value_or(0)}});
    publish();
}

void ObservationTab::urlChanged() {
    const std::string url = web_->uri().value_or("");
    // invalidate() runs while currentURL still holds the old value, so registrationURL() gives
    // nothing to its callbacks during the change.
    if (url != currentURL) invalidate("URL changed. Re-preparation is needed for any prior binding.", true);
    currentURL = url;
    item.clear();
    if (const auto parsed = Url::parse(url)) item = ManualBrowserPolicy::item(*parsed).value_or("");
    refreshState();
}

void ObservationTab::refreshState() {
    loading = web_->isLoading();
    canGoBack = web_->canGoBack();
    canGoForward = web_->canGoForward();
    publish();
}

// The view's URI must equal currentURL: between the engine moving on and urlChanged() catching up,
// the tab offers no URL to bind or register.
std::optional<Url> ObservationTab::registrationURL() const {
    if (!ready || !errorKind.empty() || closed) return std::nullopt;
    const auto uri = web_->uri();
    if (!uri || *uri != currentURL) return std::nullopt;
    return Url::parse(*uri);
}

void ObservationTab::emit(const std::string& name, const json::Json& fields) {
    json::Json filtered = BrowserAudit::fields(fields);
    // Written after the filter, so the tab's own identity and generation replace any value the
    // caller passed under these names.
    filtered["tab"] = id.string();
    filtered["generation"] = generation;
    if (audit) audit(name, filtered);
}

}  // namespace lotmark
