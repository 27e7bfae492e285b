/*
 * Plays a web engine in memory, with the test as its motor. Most commands only leave a record;
 * loading state and delegate events move when the test calls the event methods. Callbacks of
 * scripts and alerts wait in the public vectors, and each is cleared before it runs, so it runs at
 * most once. A session hands out views and keeps bare pointers to them, which a view takes out
 * again in its destructor. The context stands apart and maps URI schemes to handlers.
 */
#include "support/web/fake_web_view.hpp"

#include <algorithm>
#include <stdexcept>

namespace lotmark::web {

FakeWebView::FakeWebView(WebViewConfiguration configuration) : configuration_(std::move(configuration)) {}

FakeWebView::~FakeWebView() {
    // The view leaves the session's list before the callbacks below run, so they no longer find it
    // through views(). A session of another type is left alone.
    if (auto* session = dynamic_cast<FakeNetworkSession*>(configuration_.session.get())) {
        auto& views = session->views_;
        views.erase(std::remove(views.begin(), views.end(), this), views.end());
    }
    // Pending script calls end with an error, as the real view does when it goes away.
    for (auto& call : scripts) {
        // A moved-from std::function has no specified state, so it is cleared explicitly;
        // pendingScripts() relies on that. Code 1 marks destruction, and terminated() uses 2.
        if (auto done = std::move(call.done)) {
            call.done = nullptr;
            done(ScriptResult{WebError{"fake", 1, "view destroyed"}, std::nullopt});
        }
    }
}

// Neither the URI nor the loading flag changes here; that waits for started().
void FakeWebView::load(const std::string& url) { commands.push_back("load " + url); }
void FakeWebView::reload() { commands.push_back("reload"); }
// Clears the loading flag without telling the delegate.
void FakeWebView::stopLoading() {
    commands.push_back("stop");
    loading_ = false;
}
void FakeWebView::goBack() { commands.push_back("back"); }
void FakeWebView::goForward() { commands.push_back("forward"); }
// The termination plays out inside this call: pending scripts fail and the delegate hears of it
// before it returns.
void FakeWebView::terminateWebProcess() {
    commands.push_back("terminate");
    terminated(ProcessTermination::terminatedByApi);
}

// Only remembered: the tab logic's own refusals are what the fake's tests observe.
void FakeWebView::makeInert() { inert = true; }

void FakeWebView::callAsyncJavaScript(const std::string& body, const ScriptArguments& arguments,
                                      const std::string& world, std::function<void(ScriptResult)> done) {
    // Checked before the call is stored, so a refused script leaves no entry. Entries are only
    // appended, which keeps the indexes for answerScript() stable.
    if (world.empty()) throw std::invalid_argument("scripts run in a named world");
    scripts.push_back(ScriptCall{body, arguments, world, std::move(done)});
}

void FakeWebView::registerMessageHandler(const std::string& name, const std::string& world,
                                         std::function<void(std::optional<Json>)> onMessage) {
    if (world.empty()) throw std::invalid_argument("handlers live in a named world");
    // A name registered twice gives two entries, and postMessage() reaches both.
    handlers.push_back(Handler{name, world, std::move(onMessage)});
}

void FakeWebView::presentAlert(const AlertRequest& request, std::function<void(int)> done) {
    if (!inWindow) {
        // Outside a window the answer -1 comes before this method returns, and no alert is
        // recorded.
        done(-1);
        return;
    }
    alerts.push_back(Alert{request, std::move(done)});
}

bool FakeWebView::isShownIn(const Gtk::Window* window) const {
    return inWindow && mapped && window != nullptr && window == shownWindow;
}

// The slot is shared with the reply's callback, so an answer given after this returns still lands
// in decisions_, where lastDecision() reads it.
std::optional<bool> FakeWebView::decide(const NavigationAction& action) {
    auto answer = std::make_shared<std::optional<bool>>();
    decisions_.push_back(answer);
    Reply reply([answer](bool value) { *answer = value; }, false);
    if (delegate_) delegate_->decideNavigation(action, reply);
    return *answer;
}

// Uses the same list as navigation decisions, so lastDecision() means the latest of either kind.
std::optional<bool> FakeWebView::decide(const NavigationResponse& response) {
    auto answer = std::make_shared<std::optional<bool>>();
    decisions_.push_back(answer);
    Reply reply([answer](bool value) { *answer = value; }, false);
    if (delegate_) delegate_->decideResponse(response, reply);
    return *answer;
}

// Empty in two cases: nothing was asked yet, or the newest question is still open.
std::optional<bool> FakeWebView::lastDecision() const {
    if (decisions_.empty()) return std::nullopt;
    return *decisions_.back();
}

// State is set before the delegate is called, so a delegate that reads uri() or isLoading() sees
// the new load.
void FakeWebView::started(const std::string& url) {
    uri_ = url;
    loading_ = true;
    if (delegate_) delegate_->loadStarted();
}

void FakeWebView::committed() {
    if (delegate_) delegate_->loadCommitted();
}

void FakeWebView::finished() {
    loading_ = false;
    if (delegate_) delegate_->loadFinished();
}

void FakeWebView::failed(const WebError& error, bool committed) {
    loading_ = false;
    if (delegate_) delegate_->loadFailed(error, committed);
}

// Scripts end first, so by the time the delegate hears of the termination their callbacks have
// run. Their entries stay in the list.
void FakeWebView::terminated(ProcessTermination reason) {
    loading_ = false;
    for (auto& call : scripts) {
        if (auto done = std::move(call.done)) {
            call.done = nullptr;
            done(ScriptResult{WebError{"fake", 2, "web process terminated"}, std::nullopt});
        }
    }
    if (delegate_) delegate_->processTerminated(reason);
}

void FakeWebView::changeUri(const std::optional<std::string>& uri) {
    uri_ = uri;
    if (delegate_) delegate_->uriChanged();
}

void FakeWebView::loadPage(const std::string& url) {
    started(url);
    committed();
    finished();
}

// Without an index the last call is meant, even when it was answered already, which then throws.
// An index past the end throws from at().
void FakeWebView::answerScript(ScriptResult result, std::optional<size_t> index) {
    if (scripts.empty()) throw std::logic_error("no script call to answer");
    auto& call = scripts.at(index.value_or(scripts.size() - 1));
    auto done = std::move(call.done);
    call.done = nullptr;
    if (!done) throw std::logic_error("script call already answered");
    // Runs last because the callback may queue another script and grow the vector, after which
    // `call` could no longer be used.
    done(std::move(result));
}

size_t FakeWebView::pendingScripts() const {
    return static_cast<size_t>(
        std::count_if(scripts.begin(), scripts.end(), [](const ScriptCall& c) { return bool(c.done); }));
}

// Follows the rules of answerScript(): the entry is cleared before the callback runs, and a second
// answer throws.
void FakeWebView::answerAlert(int button, std::optional<size_t> index) {
    if (alerts.empty()) throw std::logic_error("no alert to answer");
    auto& alert = alerts.at(index.value_or(alerts.size() - 1));
    auto done = std::move(alert.done);
    alert.done = nullptr;
    if (!done) throw std::logic_error("alert already answered");
    done(button);
}

size_t FakeWebView::pendingAlerts() const {
    return static_cast<size_t>(
        std::count_if(alerts.begin(), alerts.end(), [](const Alert& a) { return bool(a.done); }));
}

// Handlers are matched by name alone, in every world and in order of registration. A name nobody
// registered is ignored.
void FakeWebView::postMessage(const std::string& name, std::optional<Json> body) {
    for (auto& handler : handlers) {
        if (handler.name == name && handler.onMessage) handler.onMessage(body);
    }
}

void FakeWebContext::registerUriScheme(const std::string& scheme, SchemeHandler handler) {
    // Registering a scheme again replaces its handler.
    schemes_[scheme] = std::move(handler);
}

bool FakeWebContext::hasUriScheme(const std::string& scheme) const { return schemes_.count(scheme) > 0; }

std::optional<std::variant<SchemeResponse, SchemeFailure>> FakeWebContext::request(const std::string& uri,
                                                                                   WebView* view) const {
    const auto colon = uri.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // The scheme is the text before the first colon, compared exactly: "app:page" looks up "app".
    // The handler still gets the whole URI.
    const auto it = schemes_.find(uri.substr(0, colon));
    if (it == schemes_.end()) return std::nullopt;
    return it->second(SchemeRequest{uri, view});
}

std::unique_ptr<WebView> FakeNetworkSession::createView(const WebViewConfiguration& configuration) {
    // The destructor of the view unregisters through the configuration's session. With another
    // session there, the pointer stored here would outlive its view.
    if (configuration.session.get() != this) throw std::invalid_argument("the configuration names another session");
    auto view = std::make_unique<FakeWebView>(configuration);
    views_.push_back(view.get());
    return view;
}

// The list is a copy, but its pointers are good only while the views live; their owner is the
// caller of createView().
std::vector<FakeWebView*> FakeNetworkSession::views() const { return views_; }

FakeWebView* FakeNetworkSession::lastView() const { return views_.empty() ? nullptr : views_.back(); }

}  // namespace lotmark::web
