/*
 * Implements the web layer on WebKitGTK. The functions at the end open a network session or a web
 * context, the session builds views, and a view turns the engine's signals into calls on its
 * delegate. Signal callbacks are static C functions that get the view back from their user data or
 * from the widget, copy what the engine reports into plain structs, and pass it on. Decisions and
 * dialogs travel the other way through Reply, which keeps a reference to the engine's object until
 * it is answered. Two states shape the callbacks: `inert_`, which mutes a view that is being given
 * up, and `alive_`, which code running on a later turn tests before it touches the view.
 */
#include "browser/webkit_web_view.hpp"

#include "base/file_io.hpp"
#include "base/liveness.hpp"

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <sys/stat.h>
#include <webkit/webkit.h>

#include <map>
#include <system_error>

namespace lotmark::web {
namespace {

// The constructor stores the GtkWebView pointer on the widget under this key, owner() reads it,
// and the destructor sets it to null. Handlers that outlive the GtkWebView depend on that null.
const char* const kOwnerKey = "lotmark-web-view";
// What assistive technology calls a view with no page yet; without a name it would read the
// widget's type name.
const char* const kBlankPageName = "Blank page";

// A null error gives a default WebError with an empty domain. The flags overlap: a TLS error sets
// both `tls` and `urlLoading`, and a G_IO_ERROR with code G_IO_ERROR_CANCELLED sets `urlLoading`
// and `cancelled`. A script error sets none of the three.
WebError normalise(const GError* error) {
    WebError result;
    if (!error) return result;
    result.domain = g_quark_to_string(error->domain);
    result.code = error->code;
    result.message = error->message ? error->message : "";
    const bool webkitNetwork = error->domain == WEBKIT_NETWORK_ERROR;
    result.tls = error->domain == G_TLS_ERROR;
    result.urlLoading = webkitNetwork || result.tls || error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR;
    // Error codes are unique within one domain alone, so the code is compared together with its
    // domain.
    result.cancelled = (webkitNetwork && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                       (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED);
    return result;
}

// Engine values without a case of their own, WEBKIT_NAVIGATION_TYPE_OTHER included, become
// `other`.
NavigationType navigationType(WebKitNavigationType type) {
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::linkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::formResubmitted;
    default: return NavigationType::other;
    }
}

// Fills in what the engine knows over the struct's defaults. A null action therefore still gives a
// usable answer: type `other`, method "GET", an empty URL, and `newWindow` as the caller set it.
NavigationAction describe(WebKitNavigationAction* action, bool newWindow) {
    NavigationAction result;
    result.newWindow = newWindow;
    if (!action) return result;
    result.type = navigationType(webkit_navigation_action_get_navigation_type(action));
    result.userGesture = webkit_navigation_action_is_user_gesture(action);
    result.redirect = webkit_navigation_action_is_redirect(action);
    if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
        if (const char* uri = webkit_uri_request_get_uri(request)) result.url = uri;
        if (const char* method = webkit_uri_request_get_http_method(request)) {
            // Upper-cased with the ASCII function so that the locale plays no part: "post" becomes
            // "POST". An empty method leaves the default "GET" in place.
            std::string upper = method;
            for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
            if (!upper.empty()) result.httpMethod = upper;
        }
    }
    return result;
}

class GtkContext : public WebContext {
public:
    // The new context comes with one reference, which the destructor gives back. A view keeps the
    // shared_ptr to this object in its configuration, so the scheme handlers last at least as long
    // as that view object.
    GtkContext() : context_(webkit_web_context_new()) {}
    ~GtkContext() override { g_object_unref(context_); }

    void registerUriScheme(const std::string& scheme, SchemeHandler handler) override;
    bool hasUriScheme(const std::string& scheme) const override { return schemes_.count(scheme) > 0; }
    WebKitWebContext* context() const { return context_; }

private:
    WebKitWebContext* context_;
    // Owned here; the engine keeps the raw pointer for the context's life.
    std::map<std::string, std::unique_ptr<SchemeHandler>> schemes_;
};

// Owns one reference to the engine's session. Views hold this wrapper through the shared_ptr in
// their configuration, so it cannot go while one of them exists.
class GtkSession : public NetworkSession {
public:
    // Takes over the caller's reference to `session`; the caller must not release it.
    explicit GtkSession(WebKitNetworkSession* session, bool ephemeral);
    ~GtkSession() override;
    bool isEphemeral() const override { return ephemeral_; }
    std::unique_ptr<WebView> createView(const WebViewConfiguration& configuration) override;
    WebKitNetworkSession* session() const { return session_; }

private:
    static void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer);
    WebKitNetworkSession* session_;
    bool ephemeral_;
    gulong downloadHandler_ = 0;
};

// Joins one engine widget to one delegate. The object holds a strong reference to the widget, but
// a window may hold another, so the widget can outlive it. For that reason the destructor takes
// back every handler that carries `this` and leaves refusing ones behind.
class GtkWebView : public WebView {
public:
    explicit GtkWebView(const WebViewConfiguration& configuration);
    ~GtkWebView() override;

    void setDelegate(WebViewDelegate* delegate) override { delegate_ = delegate; }
    const WebViewConfiguration& configuration() const override { return configuration_; }
    std::optional<std::string> uri() const override {
        const char* uri = webkit_web_view_get_uri(view_);
        return uri ? std::optional<std::string>(uri) : std::nullopt;
    }
    bool isLoading() const override { return webkit_web_view_is_loading(view_); }
    bool canGoBack() const override { return webkit_web_view_can_go_back(view_); }
    bool canGoForward() const override { return webkit_web_view_can_go_forward(view_); }
    void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
    void reload() override { webkit_web_view_reload(view_); }
    void stopLoading() override { webkit_web_view_stop_loading(view_); }
    void goBack() override { webkit_web_view_go_back(view_); }
    void executeEditingCommand(const std::string& command) override {
        webkit_web_view_execute_editing_command(view_, command.c_str());
    }
    void goForward() override { webkit_web_view_go_forward(view_); }
    void terminateWebProcess() override { webkit_web_view_terminate_web_process(view_); }
    void makeInert() override;
    void callAsyncJavaScript(const std::string& body, const ScriptArguments& arguments, const std::string& world,
                             std::function<void(ScriptResult)> done) override;
    void registerMessageHandler(const std::string& name, const std::string& world,
                                std::function<void(std::optional<Json>)> onMessage) override;
    Gtk::Widget* widget() override { return Glib::wrap(GTK_WIDGET(view_)); }
    Gtk::Window* window() const override;
    bool isInWindow() const override { return window() != nullptr; }
    void presentAlert(const AlertRequest& request, std::function<void(int)> done) override;
    bool isShownIn(const Gtk::Window* window) const override;
    bool windowIsActive() const override;
    std::optional<Point> pointer() const override { return pointer_; }
    Size size() const override {
        return Size{double(gtk_widget_get_width(GTK_WIDGET(view_))), double(gtk_widget_get_height(GTK_WIDGET(view_)))};
    }
    double zoomLevel() const override { return webkit_web_view_get_zoom_level(view_); }

    WebKitWebView* native() const { return view_; }
    const GtkWebView* related() const { return related_; }
    WebViewDelegate* delegate() const { return delegate_; }

private:
    // Connects a signal with `this` as user data and notes the id, so that the destructor can
    // disconnect it. G_CALLBACK removes the type check: the handler's parameters must match the
    // signal's by hand. A handler that has to work after this object is gone must not be connected
    // here.
    template <typename Handler>
    void connect(gpointer instance, const char* signal, Handler handler) {
        handlers_.push_back({instance, g_signal_connect(instance, signal, G_CALLBACK(handler), this)});
    }
    void renewCancellable();
    // The view is read by its page: its title, else its address.
    void nameForAccessibility();

    // The callbacks are static because GObject calls plain C functions. In those connected through
    // connect(), the last parameter is the GtkWebView.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
    static gboolean onTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                gpointer self);
    static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void onClose(WebKitWebView*, gpointer self);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static gboolean onAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer);
    static void onUri(GObject*, GParamSpec*, gpointer self);
    static void onLoading(GObject*, GParamSpec*, gpointer self);
    static void onTitle(GObject*, GParamSpec*, gpointer self);
    static void onBackForward(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self);
    static void onMotion(GtkEventControllerMotion*, double x, double y, gpointer self);
    static void onLeave(GtkEventControllerMotion*, gpointer self);

    // A copy, which also keeps the session and the context alive for the view. Its `relatedView`
    // is emptied once the constructor has used it.
    WebViewConfiguration configuration_;
    WebKitWebView* view_ = nullptr;
    // A reference of its own, besides the widget's, because the destructor still needs the manager
    // to unregister the message handlers.
    WebKitUserContentManager* content_ = nullptr;
    // Shared by the script calls in progress: cancelling it ends them together. It is replaced
    // when the web process ends, see renewCancellable().
    GCancellable* cancellable_ = nullptr;
    // Borrowed: it belongs to the widget once added, and must not be used after the destructor has
    // removed it.
    GtkEventController* motion_ = nullptr;
    // The opener, for a popup. After construction it serves to identify the opener, as in
    // onCreate(). Nothing clears it when the opener goes, so do not follow it later.
    const GtkWebView* related_ = nullptr;
    WebViewDelegate* delegate_ = nullptr;
    bool failed_ = false;  // a failure was reported; the engine's FINISHED that follows it is not
    // Set once by makeInert() and not reset. Callbacks read it before they speak to the delegate.
    bool inert_ = false;
    // The live views on this view's web process: itself, and those related to it through
    // the windows its pages opened (and theirs).
    std::shared_ptr<int> processViews_;
    std::optional<Point> pointer_;
    // The name last given to the widget. It starts empty, and a computed name is never empty, so
    // the first call of nameForAccessibility() sets one.
    std::string accessibleName_;
    // Each signal connected through connect(), as instance and handler id.
    std::vector<std::pair<gpointer, gulong>> handlers_;

    // A registered handler. Its address is the signal's user data, so it lives behind a
    // unique_ptr: the vector may move the pointers as it grows, but the object itself stays put.
    struct MessageHandler {
        std::string name;
        std::string world;
        std::function<void(std::optional<Json>)> onMessage;
        gulong signal = 0;
    };
    std::vector<std::unique_ptr<MessageHandler>> messageHandlers_;
    // Open alerts by a running key. The key lets the delayed removal find its own dialog even when
    // others have been opened since.
    std::map<int, std::unique_ptr<Gtk::MessageDialog>> dialogs_;
    int nextDialog_ = 0;
    // Ended first in the destructor. Callbacks that may run later hold a token from watch() and
    // test it before they use `this`.
    Liveness alive_;
};

// Gives null for a null view, for a widget that was not built here, and for one whose GtkWebView
// is already gone; callers must handle all three alike.
GtkWebView* owner(WebKitWebView* view) {
    return view ? static_cast<GtkWebView*>(g_object_get_data(G_OBJECT(view), kOwnerKey)) : nullptr;
}

// For a request that takes no answer: handling the signal is the refusal.
template <typename Request>
void leave(Request*) {}

// Answers `signal` with `decline` and stops the engine's default.
template <typename Request, void (*decline)(Request*)>
void declineWith(WebKitWebView* view, const char* signal) {
    // `decline` is a template argument, so the lambda captures nothing and the unary plus can turn
    // it into the plain function pointer that GObject needs. Returning TRUE keeps the engine's
    // default handler from running.
    g_signal_connect(view, signal, G_CALLBACK(+[](WebKitWebView*, Request* request, gpointer) -> gboolean {
                         decline(request);
                         return TRUE;
                     }),
                     nullptr);
}

// What a page may ask whose default would show a window of the engine's own, over whatever the
// owner sees, or run a main loop of its own (the print dialog's, where no quit gets through):
// declined, in every view. Connected for the widget's life, since a window may still hold it
// after its owner has gone.
void declineWindowsOfTheEngine(WebKitWebView* view) {
    declineWith<WebKitPrintOperation, leave>(view, "print");
    declineWith<WebKitFileChooserRequest, webkit_file_chooser_request_cancel>(view, "run-file-chooser");
    declineWith<WebKitColorChooserRequest, webkit_color_chooser_request_cancel>(view, "run-color-chooser");
    // Never shown (no page is granted the permission to show one either).
    declineWith<WebKitNotification, leave>(view, "show-notification");
    declineWith<WebKitPermissionRequest, webkit_permission_request_deny>(view, "permission-request");
}

// ---- context ----

void GtkContext::registerUriScheme(const std::string& scheme, SchemeHandler handler) {
    // Checked before the engine is told anything. Otherwise the emplace at the end would keep the
    // old handler and destroy the new one while the engine still pointed at it.
    if (schemes_.count(scheme)) throw std::logic_error("URI scheme registered twice: " + scheme);
    // On the heap, so that the address given to the engine stays the same when ownership moves
    // into the map.
    auto boxed = std::make_unique<SchemeHandler>(std::move(handler));
    // Runs for a request to the scheme. The handler answers synchronously: its result is turned
    // into a finished response or an error before this callback returns.
    auto callback = [](WebKitURISchemeRequest* request, gpointer data) {
        const auto& handler = *static_cast<SchemeHandler*>(data);
        SchemeRequest question;
        if (const char* uri = webkit_uri_scheme_request_get_uri(request)) question.uri = uri;
        question.view = owner(webkit_uri_scheme_request_get_web_view(request));
        auto answer = handler(question);
        if (auto* response = std::get_if<SchemeResponse>(&answer)) {
            // g_bytes_new copies the body, since `answer` dies with this call while the engine may
            // read the stream later. Stream and response hold their own references, so ours can
            // all be dropped below. The explicit size lets a body contain zero bytes: "a\0b" as
            // three bytes is sent as three.
            GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, gint64(response->body.size()));
            webkit_uri_scheme_response_set_content_type(reply, response->contentType.c_str());
            webkit_uri_scheme_request_finish_with_response(request, reply);
            g_object_unref(reply);
            g_object_unref(stream);
            g_bytes_unref(bytes);
        } else {
            const auto& failure = std::get<SchemeFailure>(answer);
            // The handler's code goes out in the engine's network domain, which normalise() counts
            // as `urlLoading`.
            GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, failure.code, failure.message.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        }
    };
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), callback, boxed.get(), nullptr);
    schemes_.emplace(scheme, std::move(boxed));
}

// ---- session ----

GtkSession::GtkSession(WebKitNetworkSession* session, bool ephemeral) : session_(session), ephemeral_(ephemeral) {
    // No user data is needed: the callback finds the view through the download itself.
    downloadHandler_ = g_signal_connect(session_, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
}

GtkSession::~GtkSession() {
    // Disconnected while the reference held here still keeps the session object alive.
    g_signal_handler_disconnect(session_, downloadHandler_);
    g_object_unref(session_);
}

// Downloads are not offered: each is cancelled at once and its view told.
void GtkSession::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    // Copied out before the cancel. It stays empty when the download has no request or the request
    // has no URI.
    std::string url;
    if (WebKitURIRequest* request = webkit_download_get_request(download)) {
        if (const char* uri = webkit_uri_request_get_uri(request)) url = uri;
    }
    webkit_download_cancel(download);
    // A download without a view of ours, or whose view has lost its owner, is cancelled without
    // telling anyone.
    if (GtkWebView* view = owner(webkit_download_get_web_view(download))) {
        if (auto* delegate = view->delegate()) delegate->downloadStarted(url);
    }
}

std::unique_ptr<WebView> GtkSession::createView(const WebViewConfiguration& configuration) {
    // The view takes its engine session from the configuration, not from the object this is called
    // on, so the two must be the same. A configuration without a session fails here too.
    if (configuration.session.get() != this) throw std::invalid_argument("the configuration names another session");
    return std::make_unique<GtkWebView>(configuration);
}

// ---- view ----

GtkWebView::GtkWebView(const WebViewConfiguration& configuration) : configuration_(configuration) {
    // dynamic_cast gives null for a missing session as well as for one of another implementation,
    // so one test covers both.
    auto* session = dynamic_cast<GtkSession*>(configuration_.session.get());
    if (!session) throw std::invalid_argument("a WebKitGTK view needs a WebKitGTK session");

    // Settings belong to this view alone: makeInert() later switches the gestures off on them
    // without changing any other view.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                  configuration_.javascriptCanOpenWindowsAutomatically);
    webkit_settings_set_enable_developer_extras(settings, configuration_.developerExtras);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, configuration_.backForwardGestures);

    // A manager for each view, popups included, so that user scripts and message handlers added to
    // one view do not appear in its opener.
    content_ = webkit_user_content_manager_new();
    for (const auto& script : configuration_.userScripts) {
        if (script.world.empty()) throw std::invalid_argument("user scripts run in a named world");
        // The two null lists are the allowed and blocked URL patterns: with neither, the script is
        // added whatever the page's address.
        WebKitUserScript* user = webkit_user_script_new_for_world(
            script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            script.world.c_str(), nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, user);
        // The manager has taken its own reference.
        webkit_user_script_unref(user);
    }

    if (configuration_.relatedView) {
        // The cast is needed because the opener's native view and its process counter are read
        // below, and other implementations of WebView have neither.
        related_ = dynamic_cast<const GtkWebView*>(configuration_.relatedView);
        if (!related_) throw std::invalid_argument("a related view must be a WebKitGTK view");
        // A related view shares the opener's web process, context and network session.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_->view_,
                                             "user-content-manager", content_, "settings", settings, nullptr));
        // The opener's counter is shared, not copied. With an opener, its popup and a popup of
        // that popup, all three point to one int with the value 3. Each destructor takes one off,
        // and makeInert() ends the process at the value 1.
        processViews_ = related_->processViews_;
        *processViews_ += 1;
        configuration_.relatedView = nullptr;  // only valid during construction
    } else {
        // The engine's default context is used unless the configuration brings its own.
        WebKitWebContext* context = webkit_web_context_get_default();
        if (configuration_.context) {
            auto* own = dynamic_cast<GtkContext*>(configuration_.context.get());
            if (!own) throw std::invalid_argument("a WebKitGTK view needs a WebKitGTK context");
            context = own->context();
        }
        // Context and session are passed here because the engine accepts them at construction and
        // not afterwards.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                             session->session(), "user-content-manager", content_, "settings", settings,
                                             nullptr));
        // An unrelated view starts a count of its own.
        processViews_ = std::make_shared<int>(1);
    }
    // The view holds the settings from here on.
    g_object_unref(settings);
    // A new widget has a floating reference. Sinking it makes the reference ours; otherwise the
    // first container to adopt the widget would take it over, and the widget would go with that
    // container.
    g_object_ref_sink(view_);
    g_object_set_data(G_OBJECT(view_), kOwnerKey, this);
    cancellable_ = g_cancellable_new();

    // No delegate is set yet, so callbacks must cope with a null `delegate_` from the start.
    connect(view_, "decide-policy", onDecidePolicy);
    connect(view_, "load-changed", onLoadChanged);
    connect(view_, "load-failed", onLoadFailed);
    connect(view_, "load-failed-with-tls-errors", onTlsErrors);
    connect(view_, "web-process-terminated", onTerminated);
    connect(view_, "create", onCreate);
    connect(view_, "close", onClose);
    connect(view_, "script-dialog", onScriptDialog);
    connect(view_, "notify::uri", onUri);
    connect(view_, "notify::is-loading", onLoading);
    connect(view_, "notify::title", onTitle);
    // The list belongs to the view and is not referenced separately. The destructor therefore
    // disconnects from it before it lets the view go.
    connect(webkit_web_view_get_back_forward_list(view_), "changed", onBackForward);
    declineWindowsOfTheEngine(view_);
    // The sign-in form lies inside the page: the tab decides, while the view still has it.
    g_signal_connect(view_, "authenticate", G_CALLBACK(onAuthenticate), nullptr);

    motion_ = gtk_event_controller_motion_new();
    // In the capture phase the controller sees the pointer on the way down to the web view, before
    // the view's own handlers can consume the event.
    gtk_event_controller_set_propagation_phase(motion_, GTK_PHASE_CAPTURE);
    // "enter" and "motion" both deliver x and y, so one callback serves them. Without "enter", the
    // position would be unknown until the pointer first moved inside the view.
    connect(motion_, "enter", onMotion);
    connect(motion_, "motion", onMotion);
    connect(motion_, "leave", onLeave);
    gtk_widget_add_controller(GTK_WIDGET(view_), motion_);  // the widget owns the controller
    // Gives the blank view its name before anything is loaded.
    nameForAccessibility();
}

GtkWebView::~GtkWebView() {
    // Must come first: answers and idle callbacks still held elsewhere then see that the view is
    // gone, whatever the steps below set off.
    alive_.end();
    *processViews_ -= 1;
    // These handlers carry `this`, so they go before the load is stopped and the widget released,
    // as both can still emit signals.
    for (auto [instance, id] : handlers_) g_signal_handler_disconnect(instance, id);
    for (auto& handler : messageHandlers_) {
        g_signal_handler_disconnect(content_, handler->signal);
        webkit_user_content_manager_unregister_script_message_handler(content_, handler->name.c_str(),
                                                                      handler->world.c_str());
    }
    // Idle callbacks that were to remove one of these dialogs find `alive` false and do nothing.
    dialogs_.clear();
    // Ends script calls in progress. Their completion may run after this destructor; it works with
    // the widget and its own data alone, not with this object.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    // From here owner() gives null, so the sign-in handler, which stays connected, declines.
    g_object_set_data(G_OBJECT(view_), kOwnerKey, nullptr);
    gtk_widget_remove_controller(GTK_WIDGET(view_), motion_);
    // A window may still hold the widget. Without an owner it must not go anywhere:
    // the engine's own default would allow every navigation and show its dialogs.
    g_signal_connect(
        view_, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType, gpointer) -> gboolean {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }),
        nullptr);
    g_signal_connect(view_, "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // Stopped after the handlers were exchanged, so the failure this may cause reaches no
    // delegate.
    webkit_web_view_stop_loading(view_);
    g_object_unref(view_);
    g_object_unref(content_);
}

// The engine snapshots the view whenever the page's current history item changes (for
// the back/forward swipe) and needs the view's window for that: a view that has lost
// its window while its page still runs would take the whole process down.
void GtkWebView::makeInert() {
    // A second call has nothing left to do.
    if (inert_) return;
    // Set before the steps below, because stopping the load and ending the process can emit
    // signals at once. The callbacks then already see an inert view and stay silent.
    inert_ = true;
    webkit_web_view_stop_loading(view_);
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), FALSE);
    // A page opened through window.open shares its opener's process: that one stays.
    if (*processViews_ == 1) webkit_web_view_terminate_web_process(view_);
}

// Runs at construction and whenever title or address changes. An empty string counts as missing: a
// page at an address with the title "" is called by its address, and by its title as soon as one
// arrives.
void GtkWebView::nameForAccessibility() {
    const char* title = webkit_web_view_get_title(view_);
    const char* uri = webkit_web_view_get_uri(view_);
    const std::string name = title && *title ? title : uri && *uri ? uri : kBlankPageName;
    // Title and address often change together or to the same value; the property is touched when
    // the resulting name differs.
    if (name == accessibleName_) return;
    accessibleName_ = name;
    // The -1 ends the variable argument list of properties.
    gtk_accessible_update_property(GTK_ACCESSIBLE(view_), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
}

// A GCancellable stays cancelled, and a call started with it would fail at once. So the old one
// ends the pending calls, and a fresh one serves the calls that follow. Operations still finishing
// keep their own reference to the old one.
void GtkWebView::renewCancellable() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    cancellable_ = g_cancellable_new();
}

// Packs the arguments into a dictionary, hands `done` to the engine as raw user data, and turns
// the engine's result into a ScriptResult in `finish`. The caller gets its answer on a later turn
// of the main loop, not before this returns.
void GtkWebView::callAsyncJavaScript(const std::string& body, const ScriptArguments& arguments,
                                     const std::string& world, std::function<void(ScriptResult)> done) {
    // Tested before anything is allocated or sent to the engine.
    if (world.empty()) throw std::invalid_argument("scripts run in a named world");
    GVariantBuilder builder;
    // The dictionary maps names to variants. For example, ("id", "a1") and ("count", 2.0) become a
    // string and a double, which the body sees as variables `id` and `count`.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, value] : arguments) {
        GVariant* item = std::holds_alternative<std::string>(value)
                             ? g_variant_new_string(std::get<std::string>(value).c_str())
                             : g_variant_new_double(std::get<double>(value));
        g_variant_builder_add(&builder, "{sv}", name.c_str(), item);
    }
    GVariant* args = g_variant_builder_end(&builder);

    using Done = std::function<void(ScriptResult)>;
    // The C interface carries one untyped pointer, so the callback moves to the heap. `finish`
    // takes it back into a unique_ptr, which frees it on every path.
    auto* pending = new Done(std::move(done));
    auto finish = [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Stays without error and without value when the script gave undefined.
        ScriptResult outcome;
        if (error) {
            outcome.error = normalise(error);
            g_error_free(error);
        } else if (value) {
            if (!jsc_value_is_undefined(value)) {
                // Gives null for a value without JSON form, such as a function; the outcome then
                // has no value and no error. Conversion can also run page code or meet a cycle and
                // throw, which leaves an exception in the context.
                char* text = jsc_value_to_json(value, 0);
                JSCContext* context = jsc_value_get_context(value);
                if (JSCException* exception = jsc_context_get_exception(context)) {
                    // The exception belongs to the context, so its message is copied before it is
                    // cleared.
                    outcome.error =
                        WebError{"WebKitJavascriptError", WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED,
                                 jsc_exception_get_message(exception) ? jsc_exception_get_message(exception) : ""};
                    // Left in place, it would be taken for the failure of the next conversion in
                    // the same context.
                    jsc_context_clear_exception(context);
                } else if (text) {
                    try {
                        // A parser exception must not leave this callback, as the frames above it
                        // are the engine's C code. It becomes an error of the result instead.
                        outcome.value = Json::parse(text);
                    } catch (const std::exception& e) {
                        outcome.error =
                            WebError{"WebKitJavascriptError", WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT, e.what()};
                    }
                }
                g_free(text);
            }
            g_object_unref(value);
        }
        // Called last, after the value has been released: `done` may do anything to the view, and
        // nothing here uses the view afterwards.
        if (*done) (*done)(std::move(outcome));
    };
    // The length is passed along, so the body need not be measured as a C string. The null after
    // the world is the source URI, which is left unnamed.
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), gssize(body.size()), args, world.c_str(),
                                                   nullptr, cancellable_, finish, pending);
}

void GtkWebView::registerMessageHandler(const std::string& name, const std::string& world,
                                        std::function<void(std::optional<Json>)> onMessage) {
    if (world.empty()) throw std::invalid_argument("handlers live in a named world");
    // Built before connecting, since its address becomes the signal's user data.
    auto handler = std::make_unique<MessageHandler>(MessageHandler{name, world, std::move(onMessage), 0});
    auto received = [](WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* handler = static_cast<MessageHandler*>(data);
        std::optional<Json> body;
        // The callback runs for every message received, with an absent body when the value is
        // undefined, has no JSON form, throws during conversion or does not parse. `onMessage`
        // cannot tell these cases apart.
        if (value && !jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_json(value, 0);
            if (JSCException* exception = jsc_context_get_exception(jsc_value_get_context(value))) {
                (void)exception;
                // Dropped rather than reported, as a message has no reply to carry an error. It is
                // still cleared so that the next conversion starts without it.
                jsc_context_clear_exception(jsc_value_get_context(value));
            } else if (text) {
                try {
                    body = Json::parse(text);
                } catch (const std::exception&) {
                }
            }
            g_free(text);
        }
        if (handler->onMessage) handler->onMessage(body);
    };
    // The part after "::" is the signal's detail: for a handler named "note" the signal is
    // "script-message-received::note", which leaves out messages with other names.
    const std::string signal = "script-message-received::" + name;
    // Connected before the name is registered, so that no message can arrive while nobody listens.
    handler->signal = g_signal_connect(content_, signal.c_str(), G_CALLBACK(+received), handler.get());
    if (!webkit_user_content_manager_register_script_message_handler(content_, name.c_str(), world.c_str())) {
        // Registration fails when the name is taken in this world. The signal must be disconnected
        // before the throw, which destroys `handler` and with it the user data.
        g_signal_handler_disconnect(content_, handler->signal);
        throw std::runtime_error("message handler already registered: " + name);
    }
    // Stored after success alone, so the destructor unregisters just what was really registered.
    messageHandlers_.push_back(std::move(handler));
}

Gtk::Window* GtkWebView::window() const {
    // Null while the widget is in no window. A root need not be a window either, hence the type
    // check before the cast.
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
    if (!root || !GTK_IS_WINDOW(root)) return nullptr;
    return Glib::wrap(GTK_WINDOW(root));
}

// Answers at once with -1 when there is no window or the view is inert; otherwise the answer comes
// from the dialog's response signal. The call itself does not wait for the owner.
void GtkWebView::presentAlert(const AlertRequest& request, std::function<void(int)> done) {
    Gtk::Window* parent = window();
    if (!parent || inert_) {
        done(-1);
        return;
    }
    const int key = nextDialog_++;
    // The `false` turns markup off: a page's "<b>" appears as those characters. No stock buttons
    // are asked for, so the ones added below are the only ones, and the last `true` makes the
    // dialog modal.
    auto dialog = std::make_unique<Gtk::MessageDialog>(*parent, request.message, false, Gtk::MessageType::OTHER,
                                                       Gtk::ButtonsType::NONE, true);
    // Titled as the application's other dialogs are: the page's own words are only its text.
    dialog->set_title("Lotmark");
    dialog->set_secondary_text(request.detail);
    // A button's position is its response id, so three buttons answer 0, 1 and 2.
    for (size_t i = 0; i < request.buttons.size(); ++i) dialog->add_button(request.buttons[i], int(i));
    // The response handler needs the dialog, but the unique_ptr moves into `dialogs_` further
    // down.
    auto* raw = dialog.get();
    raw->signal_response().connect([this, alive = alive_.watch(), key, raw, done = std::move(done),
                                    count = int(request.buttons.size())](int response) mutable {
        // Moved out and then emptied, so that a second response finds nothing to call and `done`
        // is answered once.
        auto answer = std::move(done);
        done = nullptr;
        raw->hide();
        // The dialog is deleted on a later turn: not from inside its own signal.
        Glib::signal_idle().connect_once([this, alive, key] {
            // The view may have gone before this turn; its destructor has then cleared the dialogs
            // already.
            if (alive) dialogs_.erase(key);
        });
        // GTK's own responses are negative. With two buttons, response 1 stays 1, while closing
        // the dialog gives GTK_RESPONSE_DELETE_EVENT, -4, and is answered as -1.
        if (answer) answer(response >= 0 && response < count ? response : -1);
    });
    dialogs_.emplace(key, std::move(dialog));
    raw->show();
}

bool GtkWebView::isShownIn(const Gtk::Window* window) const {
    if (!window) return false;
    GtkWidget* widget = GTK_WIDGET(view_);
    // Being in the window is not enough: visibility takes in the widget's ancestors, and a widget
    // on a stack page that is not shown can be visible yet unmapped.
    return gtk_widget_get_root(widget) == GTK_ROOT(const_cast<Gtk::Window*>(window)->gobj()) &&
           gtk_widget_is_visible(widget) && gtk_widget_get_mapped(widget);
}

bool GtkWebView::windowIsActive() const {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
    // A view outside any window counts as inactive.
    return root && GTK_IS_WINDOW(root) && gtk_window_is_active(GTK_WINDOW(root));
}

gboolean GtkWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // Keeps the decision beyond this signal, so the delegate may answer later. The matching unref
    // sits in the answer, which runs once: on the first call, or as a refusal when the last copy
    // of the reply goes.
    g_object_ref(decision);
    // An inert view still tells its delegate (which records what its page attempted),
    // but goes nowhere, whatever the answer.
    Reply reply(
        [decision, self, alive = self->alive_.watch()](bool use) {
            // `alive` is tested before `self` is read, because the answer may come after the view
            // has been destroyed. `inert_` is read at the time of the answer, so a view made inert
            // in between still refuses.
            const bool inert = alive && self->inert_;
            if (use && !inert)
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            g_object_unref(decision);
        },
        false);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    // Both types carry the same decision class; the delegate tells them apart by `newWindow`.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        const auto action = describe(webkit_navigation_policy_decision_get_navigation_action(navigation),
                                     type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        // Without a delegate nobody copies the reply. It ends with this function, and the
        // navigation is refused.
        if (self->delegate_) self->delegate_->decideNavigation(action, reply);
        break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* policy = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        NavigationResponse response;
        response.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(policy);
        response.mimeSupported = webkit_response_policy_decision_is_mime_type_supported(policy);
        if (WebKitURIResponse* uriResponse = webkit_response_policy_decision_get_response(policy)) {
            if (const char* uri = webkit_uri_response_get_uri(uriResponse)) response.url = uri;
            if (const char* mime = webkit_uri_response_get_mime_type(uriResponse)) response.mimeType = mime;
            // data: and blob: responses carry a status too; only HTTP has one that means something.
            const char* scheme = g_uri_peek_scheme(response.url.c_str());
            if (scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"))) {
                response.httpStatus = int(webkit_uri_response_get_status_code(uriResponse));
            }
        }
        if (self->delegate_) self->delegate_->decideResponse(response, reply);
        break;
    }
    default: break;  // the reply refuses when it goes out of scope
    }
    // The decision is taken over in every case, answered or not; FALSE would let the engine's
    // default decide as well.
    return TRUE;
}

void GtkWebView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (self->inert_) return;
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        // A failure mark left from an earlier load must not swallow the finish of this one.
        self->failed_ = false;
        if (self->delegate_) self->delegate_->loadStarted();
        break;
    case WEBKIT_LOAD_COMMITTED:
        if (self->delegate_) self->delegate_->loadCommitted();
        break;
    case WEBKIT_LOAD_FINISHED:
        // The engine finishes every failed load too; that one is no success.
        if (self->failed_) {
            // A failed load runs as started, failed, finished: the failure sets the mark, and this
            // finish uses it up without telling the delegate.
            self->failed_ = false;
            break;
        }
        if (self->delegate_) self->delegate_->loadFinished();
        break;
    // Redirects arrive here and are not reported as a load event.
    default: break;
    }
}

// `event` is the stage the load had reached: a failure at WEBKIT_LOAD_COMMITTED is reported as
// committed, an earlier one as provisional.
gboolean GtkWebView::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    self->failed_ = true;
    if (self->delegate_ && !self->inert_) self->delegate_->loadFailed(normalise(error), event == WEBKIT_LOAD_COMMITTED);
    return TRUE;  // no stock error page: that would be a new load
}

// Certificate errors come through a signal of their own, without a GError, so the error is put
// together here in the shape normalise() gives a TLS error. Its `code` is the set of certificate
// flags, not a GTlsError value: unknown authority (1) with expired (8) gives 9.
gboolean GtkWebView::onTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    self->failed_ = true;
    WebError error{g_quark_to_string(G_TLS_ERROR),
                   int(errors),
                   "The secure connection could not be established.",
                   true,
                   false,
                   true};
    if (self->delegate_ && !self->inert_) self->delegate_->loadFailed(error, false);
    return TRUE;
}

void GtkWebView::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // Script calls into the dead process end now, with an error.
    self->renewCancellable();
    // Tested after the cancellable was renewed, so that the script calls of an inert view end as
    // well.
    if (self->inert_) return;  // ended by makeInert(): the view is done with
    const auto why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? ProcessTermination::crashed
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? ProcessTermination::exceededMemory
                                                                          : ProcessTermination::terminatedByApi;
    if (self->delegate_) self->delegate_->processTerminated(why);
}

GtkWidget* GtkWebView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (!self->delegate_ || self->inert_) return nullptr;
    // The popup inherits the opener's session, context, user scripts and settings. `relatedView`
    // is valid while createPopup() runs, so a delegate that wants the window must build the view
    // inside that call.
    WebViewConfiguration popup = self->configuration_;
    popup.relatedView = self;
    WebView* created = self->delegate_->createPopup(describe(action, true), popup);
    auto* view = dynamic_cast<GtkWebView*>(created);
    // The engine expects a view related to the opener. A view built from another configuration,
    // one of another implementation, or no view at all means that no window opens.
    if (!view || view->related_ != self) return nullptr;
    return GTK_WIDGET(view->view_);
}

void GtkWebView::onClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (self->delegate_ && !self->inert_) self->delegate_->windowCloseRequested();
}

gboolean GtkWebView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // May be null; the delegate then gets an empty string.
    const char* message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
        const bool confirm = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        // The reference keeps the dialog, and the page's script waiting on it, open after this
        // function returns. The idle callback below closes the dialog and gives the reference
        // back.
        webkit_script_dialog_ref(dialog);
        Reply reply(
            [dialog, confirm](bool ok) {
                // The choice is recorded at once, before the delayed close hands it to the page.
                if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, ok);
                // Closed on a later turn: the engine must first see the dialog kept
                // (referenced) when the signal returns, even for an answer given at once.
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer data) {
                        auto* dialog = static_cast<WebKitScriptDialog*>(data);
                        webkit_script_dialog_close(dialog);
                        webkit_script_dialog_unref(dialog);
                        return G_SOURCE_REMOVE;
                    },
                    dialog, nullptr);
            },
            false);
        // With no delegate the reply falls back to false as it goes out of scope: an alert is
        // closed, and a confirm counts as cancelled.
        if (self->delegate_) {
            if (confirm)
                self->delegate_->scriptConfirm(message ? message : "", reply);
            else
                self->delegate_->scriptAlert(message ? message : "", reply);
        }
        return TRUE;
    }
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);  // leaving is allowed
        return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        if (self->delegate_) self->delegate_->scriptPrompt(message ? message : "");
        return TRUE;  // closes with no text
    default: return TRUE;
    }
}

gboolean GtkWebView::onAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
    // Looked up from the widget because this handler stays connected after the GtkWebView has
    // gone. A null owner, an inert view or a missing delegate all decline; FALSE leaves the
    // request to the engine's own form.
    GtkWebView* self = owner(view);
    if (self && !self->inert_ && self->delegate_ && self->delegate_->mayAskForSignIn()) return FALSE;
    // As the form's own Cancel does: on without credentials, so the page gets the site's refusal.
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
}

void GtkWebView::onUri(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // Done before the checks below, so the name follows the address even for an inert view or one
    // without a delegate.
    self->nameForAccessibility();
    if (self->delegate_ && !self->inert_) self->delegate_->uriChanged();
}

void GtkWebView::onLoading(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (self->delegate_ && !self->inert_) self->delegate_->loadingChanged();
}

void GtkWebView::onTitle(GObject*, GParamSpec*, gpointer data) {
    static_cast<GtkWebView*>(data)->nameForAccessibility();
}

void GtkWebView::onBackForward(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (self->delegate_ && !self->inert_) self->delegate_->backForwardChanged();
}

void GtkWebView::onMotion(GtkEventControllerMotion*, double x, double y, gpointer data) {
    // The controller sits on the view's widget, so the position is in the same coordinates as
    // size().
    static_cast<GtkWebView*>(data)->pointer_ = Point{x, y};
}

void GtkWebView::onLeave(GtkEventControllerMotion*, gpointer data) { static_cast<GtkWebView*>(data)->pointer_.reset(); }

// Creates the folder for its owner alone. The separate chmod also covers a folder that already
// existed: one with mode 0755 becomes 0700. If that fails, the exception stops the caller before a
// session is opened on it.
void privateFolder(const std::filesystem::path& path) {
    fileio::createDirectories(path, 0700);
    if (::chmod(path.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod " + path.string());
}

}  // namespace

std::shared_ptr<NetworkSession> openPersistentSession(const std::filesystem::path& dataDirectory,
                                                      const std::filesystem::path& cacheDirectory) {
    // Both folders are restricted before the engine gets their paths and can write site data into
    // them.
    privateFolder(dataDirectory);
    privateFolder(cacheDirectory);
    WebKitNetworkSession* session = webkit_network_session_new(dataDirectory.c_str(), cacheDirectory.c_str());
    // Without this the cookies, and with them the owner's sign-in, end with the process.
    const auto cookies = dataDirectory / "cookies.sqlite";
    // Set before the session is handed out, so no view can load a page ahead of it. The cookie
    // manager belongs to the session and is not released here.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The new session's reference passes to GtkSession, which releases it.
    return std::make_shared<GtkSession>(session, false);
}

// The engine keeps this session's website data in memory, so it ends with the session. The
// reference passes to GtkSession here too.
std::shared_ptr<NetworkSession> openEphemeralSession() {
    return std::make_shared<GtkSession>(webkit_network_session_new_ephemeral(), true);
}

std::shared_ptr<WebContext> createWebContext() { return std::make_shared<GtkContext>(); }

// Gives null for a view of another implementation, such as a fake one in tests. The pointer is
// borrowed: a caller that keeps it beyond the view's life needs its own reference.
WebKitWebView* webkitView(WebView& view) {
    auto* own = dynamic_cast<GtkWebView*>(&view);
    return own ? own->native() : nullptr;
}

}  // namespace lotmark::web
