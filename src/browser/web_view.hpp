#pragma once

#include "base/json_codec.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

// The web layer: what the tabs need of a web view, independent of WebKitGTK so that
// the tab logic runs against a fake view in tests. Everything here is main-thread only.
//
// Events reach a WebViewDelegate already normalised: "finished" never follows a
// failure, a policy decision that is dropped unanswered refuses, and every reply is
// given at most once.
namespace lotmark::web {

using json::Json;

// An error of the engine, the network stack or a page script, reduced to what callers test.
struct WebError {
    std::string domain;  // the error domain's name (a GLib quark string)
    int code = 0;
    std::string message;
    bool urlLoading = false;  // network-level failure (engine network, GIO, resolver or TLS domain)
    bool cancelled = false;   // the load was stopped or superseded
    bool tls = false;         // the secure connection could not be established
};

// A one-shot answer to the engine (a policy decision, a dialog). Copies share one
// answer; the first call wins. When the last copy goes away unanswered, `fallback`
// is given, so a dropped decision refuses rather than allows.
class Reply {
public:
    Reply() = default;
    Reply(std::function<void(bool)> answer, bool fallback);

    void operator()(bool value) const;
    bool answered() const;
    explicit operator bool() const { return static_cast<bool>(state_); }

private:
    struct State;
    std::shared_ptr<State> state_;
};

enum class NavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };

struct NavigationAction {
    std::string url;  // the request's URL; empty when it has none
    NavigationType type = NavigationType::other;
    std::string httpMethod = "GET";  // upper case; "GET" when the request names none
    bool userGesture = false;
    bool newWindow = false;  // a targeted link or a page's window.open
    bool redirect = false;
};

struct NavigationResponse {
    std::string url;
    bool mainFrame = false;  // the main resource of the main frame
    bool mimeSupported = true;
    std::string mimeType;
    std::optional<int> httpStatus;  // only for http and https responses
};

// Script arguments: strings and numbers only. The engine refuses Booleans.
using ScriptArgument = std::variant<std::string, double>;
using ScriptArguments = std::vector<std::pair<std::string, ScriptArgument>>;

// The outcome of an asynchronous script call. Exactly one of error or value is
// meaningful; `value` is absent for undefined (or a value without JSON form).
struct ScriptResult {
    std::optional<WebError> error;
    std::optional<Json> value;
};

// A script added to every top-frame document at document start, in a named world.
struct UserScript {
    std::string source;
    std::string world;
};

enum class ProcessTermination { crashed, exceededMemory, terminatedByApi };

// A window-modal alert on the view's window: the message, its informative text and
// the buttons in order. The answer is the chosen button's index, or -1 when the
// dialog ended otherwise.
struct AlertRequest {
    std::string message;
    std::string detail;
    std::vector<std::string> buttons;
};

struct Point {
    double x = 0;
    double y = 0;
};
struct Size {
    double width = 0;
    double height = 0;
};

class WebView;
struct WebViewConfiguration;

// What a tab implements to drive its view. Defaults keep the engine's own behaviour
// where the tab has nothing to say.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;

    virtual void decideNavigation(const NavigationAction& /*action*/, Reply decision) { decision(true); }
    virtual void decideResponse(const NavigationResponse& /*response*/, Reply decision) { decision(true); }
    virtual void loadStarted() {}
    virtual void loadCommitted() {}
    virtual void loadFinished() {}
    // `committed` tells a failure after commit from a provisional one.
    virtual void loadFailed(const WebError& /*error*/, bool /*committed*/) {}
    virtual void processTerminated(ProcessTermination /*reason*/) {}
    // A page asks for a new window. `configuration` is prepared from the opener (related
    // to it); the delegate may build a view with it and answer that view, which must
    // stay alive (its owner is the new tab), or answer nothing.
    virtual WebView* createPopup(const NavigationAction& /*action*/, const WebViewConfiguration& /*configuration*/) {
        return nullptr;
    }
    virtual void windowCloseRequested() {}
    virtual void scriptAlert(const std::string& /*message*/, Reply done) { done(true); }
    virtual void scriptConfirm(const std::string& /*message*/, Reply answer) { answer(false); }
    // A page's prompt; the layer closes it with no text, the delegate is only told.
    virtual void scriptPrompt(const std::string& /*message*/) {}
    // The page, or a frame or resource of it, asks for a sign-in (HTTP authentication). True
    // lets the engine ask the owner inside the page; false declines at once. The layer itself
    // declines, in every view, what would open a window of the engine's own: printing, file
    // and colour choosers, notifications and permissions.
    virtual bool mayAskForSignIn() { return false; }
    // The engine started a download for this view; the layer has already cancelled it.
    virtual void downloadStarted(const std::string& /*url*/) {}
    // Property changes, reported synchronously inside the engine's notification.
    virtual void uriChanged() {}
    virtual void loadingChanged() {}
    virtual void backForwardChanged() {}
};

class WebContext;
class NetworkSession;

// How a view is built: all of it is fixed for the view's life.
struct WebViewConfiguration {
    std::shared_ptr<NetworkSession> session;  // required
    // A context of its own (with its URI schemes); absent means the shared default one.
    std::shared_ptr<WebContext> context;
    std::vector<UserScript> userScripts;
    bool javascriptCanOpenWindowsAutomatically = false;
    bool developerExtras = false;
    bool backForwardGestures = true;
    // Set by the layer for a window that a page asks for: the view that opened it.
    WebView* relatedView = nullptr;
};

class WebView {
public:
    virtual ~WebView() = default;

    // The delegate is not owned; its owner clears it (setDelegate(nullptr)) before it goes.
    virtual void setDelegate(WebViewDelegate* delegate) = 0;
    virtual const WebViewConfiguration& configuration() const = 0;

    virtual std::optional<std::string> uri() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;

    virtual void load(const std::string& url) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // Ends the web content process (tests, and a stuck page).
    virtual void terminateWebProcess() = 0;
    // For good, before the view leaves its window: loading stops; every later navigation
    // (a fragment one too) and every new window is refused; no history snapshot is taken
    // (the engine needs a window for one); page dialogs are not shown. The delegate still
    // hears the navigations and dialogs its page attempts, and nothing else: no load, no
    // close request, no change of address, loading or history (a page's pushState, which
    // nothing refuses, included). The web process is ended when no other view shares it,
    // silently: the delegate hears no termination, and pending script calls end with an error.
    virtual void makeInert() = 0;
    // The Edit menu on the focused page: "Cut", "Copy", "Paste" or "SelectAll".
    virtual void executeEditingCommand(const std::string& /*command*/) {}

    // Runs `body` as an async function body in the main frame, in `world` (never empty:
    // the page's own world is not ours). A returned promise is awaited. `done` is
    // called exactly once, with an error when the view goes away or its process ends
    // first; it must therefore hold its owner weakly.
    virtual void callAsyncJavaScript(const std::string& body, const ScriptArguments& arguments,
                                     const std::string& world, std::function<void(ScriptResult)> done) = 0;

    // Registers `name` in `world` only; a page's own world cannot post to it. The body
    // arrives as JSON (absent for undefined). Register before the first load.
    virtual void registerMessageHandler(const std::string& name, const std::string& world,
                                        std::function<void(std::optional<Json> body)> onMessage) = 0;

    // The widget to place in the window (absent in the fake).
    virtual Gtk::Widget* widget() = 0;
    // The window the view lies in, if any.
    virtual Gtk::Window* window() const = 0;
    virtual bool isInWindow() const = 0;
    // Shows `request` modal on the view's window; `done` gets the button index or -1.
    // Without a window `done` gets -1 at once.
    virtual void presentAlert(const AlertRequest& request, std::function<void(int)> done) = 0;

    // Geometry for finding the element under the pointer, in view coordinates
    // (top-left origin, y down, device-independent pixels).
    // Whether the view lies in `window`, visible and mapped (not on a hidden page).
    virtual bool isShownIn(const Gtk::Window* window) const = 0;
    virtual bool windowIsActive() const = 0;
    // The pointer's last position while it is over the view.
    virtual std::optional<Point> pointer() const = 0;
    virtual Size size() const = 0;
    virtual double zoomLevel() const = 0;
};

// Builds a view on `configuration.session`.
std::unique_ptr<WebView> createView(const WebViewConfiguration& configuration);

// A custom URI scheme request and its answer.
struct SchemeRequest {
    std::string uri;
    WebView* view = nullptr;  // the requesting view, when it is one of ours
};
struct SchemeResponse {
    std::string body;
    std::string contentType;  // e.g. "text/html; charset=utf-8"
};
struct SchemeFailure {
    int code = 0;
    std::string message;
};
using SchemeHandler = std::function<std::variant<SchemeResponse, SchemeFailure>(const SchemeRequest&)>;

// A web context of its own, for views that need a private URI scheme.
class WebContext {
public:
    virtual ~WebContext() = default;
    virtual void registerUriScheme(const std::string& scheme, SchemeHandler handler) = 0;
    virtual bool hasUriScheme(const std::string& scheme) const = 0;
};

// Website data (cookies, storage, caches), persistent or ephemeral. It builds the views.
class NetworkSession {
public:
    virtual ~NetworkSession() = default;
    virtual bool isEphemeral() const = 0;
    // Builds a view; `configuration.session` must be this session.
    virtual std::unique_ptr<WebView> createView(const WebViewConfiguration& configuration) = 0;
};

}  // namespace lotmark::web
