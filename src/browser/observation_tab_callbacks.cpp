// The manual tab as its web view's delegate: which navigations, responses and windows
// it allows, how its page state moves with the loads, and the page's dialogs.
#include "browser/observation_tab.hpp"

#include "rules/manual_browser_policy.hpp"

namespace lotmark {
namespace {

const char* const kRefusedNavigation =
    "This prototype supports web pages, not executable/file/fixture schemes or downloads.";
const char* const kDownloadResponse = "This response requires a download, which is not implemented in this prototype.";

const char* navigationTypeToken(web::NavigationType type) {
    switch (type) {
    case web::NavigationType::linkActivated: return "link-activated";
    case web::NavigationType::formSubmitted: return "form-submitted";
    case web::NavigationType::backForward: return "back-forward";
    case web::NavigationType::reload: return "reload";
    case web::NavigationType::formResubmitted: return "form-resubmitted";
    case web::NavigationType::other: return "other";
    }
    return "other";
}

// The engine names no frame for a navigation action. A refused action counts as the
// main frame's only when the owner caused it or it opens a window: an advertising
// frame that redirects itself to a refused scheme must not withdraw a preparation.
bool looksLikeMainFrame(const web::NavigationAction& action) { return action.userGesture || action.newWindow; }

bool permitted(const std::string& url, bool mainFrame) {
    return ManualBrowserPolicy::permits(std::string_view(url), mainFrame);
}

}  // namespace

void ObservationTab::refuseMainFrameNavigation() {
    applicationDenied = true;
    invalidate(kRefusedNavigation, false);
    fail("application", kRefusedNavigation);
}

void ObservationTab::decideNavigation(const web::NavigationAction& action, web::Reply decision) {
    const bool mainFrame = looksLikeMainFrame(action);
    const std::string method = action.httpMethod == "GET" || action.httpMethod == "POST" ? action.httpMethod : "OTHER";
    recordAttemptWindowEvent("liveNavigationAction",
                             json::Json{{"navigationType", navigationTypeToken(action.type)},
                                        {"httpMethod", method},
                                        {"targetMainFrame", mainFrame}},
                             action.url);

    // Only what no frame may load is refused here; the main frame's narrower rule is
    // applied to its response, where the frame is known.
    const bool refused = closed || action.url.empty() || !permitted(action.url, false);
    if (refused) {
        if (mainFrame) refuseMainFrameNavigation();
        decision(false);
        return;
    }
    if (mainFrame) applicationDenied = false;
    rememberAllowedNavigation(action);
    if (action.type == web::NavigationType::formResubmitted) {
        if (!asksOwner()) {
            decision(false);
            return;
        }
        std::weak_ptr<ObservationTab> weak = weak_from_this();
        web_->presentAlert({"Resubmit this website form?",
                            "This can repeat a manual website action. Lotmark will not retry it automatically.",
                            {"Cancel", "Resubmit"}},
                           [weak, decision](int button) {
                               auto tab = weak.lock();
                               decision(button == 1 && tab && !tab->closed);
                           });
        return;
    }
    decision(true);
}

void ObservationTab::decideResponse(const web::NavigationResponse& response, web::Reply decision) {
    if (closed || !response.mimeSupported) {
        if (response.mainFrame) {
            // The engine then reports the cancelled load as interrupted; that must not
            // replace this failure.
            applicationDenied = true;
            fail("application", kDownloadResponse);
        }
        decision(false);
        return;
    }
    if (response.mainFrame) {
        if (!permitted(response.url, true)) {
            refuseMainFrameNavigation();
            decision(false);
            return;
        }
        httpStatus = response.httpStatus;
        if (httpStatus && *httpStatus >= 400) {
            errorKind = "website";
            errorText = "The website returned HTTP " + std::to_string(*httpStatus) +
                        ". Its response is shown below. You can go back or reload manually.";
            errorCode = *httpStatus;
        }
        emit("manualResponse", json::Json{{"httpStatus", httpStatus.value_or(0)}});
        publish();
    }
    recordAttemptWindowEvent(
        "liveNavigationResponse",
        json::Json{{"mainFrame", response.mainFrame}, {"responseStatus", response.httpStatus.value_or(0)}},
        response.url);
    decision(true);
}

void ObservationTab::loadStarted() {
    generation += 1;
    recordAttemptWindowEvent("liveNavigationStarted", json::Json{{"mainFrame", true}, {"pageGeneration", generation}},
                             web_->uri());
    ready = false;
    httpStatus.reset();
    errorText.clear();
    errorKind.clear();
    errorCode.reset();
    applicationDenied = false;
    invalidate("Document changed. Any prior control needs re-preparation.", true);
    refreshState();
}

void ObservationTab::loadCommitted() {
    requestTimeout_.cancel();
    ownLoad_.reset();
    ready = true;
    urlChanged();
    if (!addressEditing) address = currentURL;
    emit("manualCommitted");
    recordAttemptWindowEvent("liveNavigationCommitted", json::Json{{"mainFrame", true}, {"pageGeneration", generation}},
                             web_->uri());
    publish();
}

void ObservationTab::loadFinished() {
    ready = true;
    urlChanged();
    if (!addressEditing) address = currentURL;
    refreshState();
    emit("manualLoaded");
    recordAttemptWindowEvent("liveNavigationFinished", json::Json{{"mainFrame", true}, {"pageGeneration", generation}},
                             web_->uri());
}

void ObservationTab::loadFailed(const web::WebError& error, bool) {
    requestTimeout_.cancel();
    ownLoad_.reset();
    refreshState();
    recordAttemptWindowEvent("liveNavigationError",
                             json::Json{{"errorDomain", error.urlLoading ? "NSURLErrorDomain" : "Other"},
                                        {"errorCode", error.code},
                                        {"mainFrame", true}},
                             web_->uri());
    if (error.urlLoading && error.cancelled) return;
    if (error.tls) {
        errorCode = error.code;
        fail("transport",
             "Transport security requires a secure connection. Use HTTPS; transport protections remain enabled.");
        return;
    }
    if (applicationDenied) return;  // the tab itself refused this load
    errorCode = error.code;
    fail("network", "The page could not load (error " + std::to_string(error.code) +
                        "). The URL is retained. Check connectivity, go back or choose Reload.");
}

void ObservationTab::processTerminated(web::ProcessTermination) {
    generation += 1;
    fail("renderer", "The browser process stopped. Reload manually; previous control bindings cannot be restored.");
}

web::WebView* ObservationTab::createPopup(const web::NavigationAction& action,
                                          const web::WebViewConfiguration& configuration) {
    if (closed) return nullptr;
    if (!action.url.empty() && !permitted(action.url, true)) return nullptr;
    if (!createTab) return nullptr;
    const auto tab = createTab(configuration);
    // A tab nobody keeps would take its view with it as this call returns.
    if (!tab || tab.use_count() < 2) {
        notice = "Close a browser tab before opening this new window.";
        publish();
        return nullptr;
    }
    return &tab->web();
}

void ObservationTab::windowCloseRequested() {
    if (closeRequested) closeRequested();
}

// A hidden pane stays in the window, so lying in one is not enough: a page the owner cannot
// see must not put its question over another tab, where the owner's answer would be its.
bool ObservationTab::asksOwner() const {
    if (!web_->isInWindow()) return false;
    return !shownToOwner || shownToOwner();
}

void ObservationTab::scriptAlert(const std::string& message, web::Reply done) {
    if (liveClickInProgress()) {
        recordLiveClickDialog("alert");
        done(true);
        return;
    }
    if (!asksOwner()) {
        done(true);
        return;
    }
    web_->presentAlert({"Website message", message, {"OK"}}, [done](int) { done(true); });
}

void ObservationTab::scriptConfirm(const std::string& message, web::Reply answer) {
    if (liveClickInProgress()) {
        recordLiveClickDialog("confirm");
        answer(false);
        return;
    }
    if (!asksOwner()) {
        answer(false);
        return;
    }
    web_->presentAlert({"Website confirmation", message, {"OK", "Cancel"}},
                       [answer](int button) { answer(button == 0); });
}

void ObservationTab::scriptPrompt(const std::string&) {
    if (liveClickInProgress()) recordLiveClickDialog("prompt");
}

// The engine's sign-in form lies inside the page: only the page the owner sees may show one.
bool ObservationTab::mayAskForSignIn() { return !closed && asksOwner(); }

// The engine offers no download flag on an action and names no frame for it. The
// navigation that led to a download decides, by the same rule as a refused action:
// the tab's own load, a user gesture or a new window fails the tab; a frame that starts
// a download by itself is cancelled (by the web layer) and withdraws nothing.
void ObservationTab::rememberAllowedNavigation(const web::NavigationAction& action) {
    const bool own = ownLoad_ && *ownLoad_ == action.url;
    if (own) ownLoad_.reset();
    allowedNavigations_.push_back({action.url, own || looksLikeMainFrame(action)});
    if (allowedNavigations_.size() > 32) allowedNavigations_.pop_front();
}

void ObservationTab::downloadStarted(const std::string& url) {
    for (auto it = allowedNavigations_.rbegin(); it != allowedNavigations_.rend(); ++it) {
        if (it->url != url) continue;
        if (it->mainFrame) refuseMainFrameNavigation();
        return;
    }
}

// Property changes are copied on a later turn, as the page's state settles.
void ObservationTab::uriChanged() {
    later([](ObservationTab& tab) { tab.urlChanged(); });
}

void ObservationTab::loadingChanged() {
    later([](ObservationTab& tab) { tab.refreshState(); });
}

void ObservationTab::backForwardChanged() {
    later([](ObservationTab& tab) { tab.refreshState(); });
}

}  // namespace lotmark
