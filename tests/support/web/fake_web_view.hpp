#pragma once

#include "browser/web_view.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A scriptable stand-in for the web view, for tests of the tab logic without a display.
// Commands are recorded; events are played into the delegate by the test; script calls
// and alerts wait until the test answers them.
namespace lotmark::web {

class FakeWebView : public WebView {
public:
    explicit FakeWebView(WebViewConfiguration configuration);
    ~FakeWebView() override;

    // --- WebView ---
    void setDelegate(WebViewDelegate* delegate) override { delegate_ = delegate; }
    const WebViewConfiguration& configuration() const override { return configuration_; }
    std::optional<std::string> uri() const override { return uri_; }
    bool isLoading() const override { return loading_; }
    bool canGoBack() const override { return canGoBack_; }
    bool canGoForward() const override { return canGoForward_; }
    void load(const std::string& url) override;
    void reload() override;
    void stopLoading() override;
    void goBack() override;
    void goForward() override;
    void terminateWebProcess() override;
    void makeInert() override;
    void callAsyncJavaScript(const std::string& body, const ScriptArguments& arguments, const std::string& world,
                             std::function<void(ScriptResult)> done) override;
    void registerMessageHandler(const std::string& name, const std::string& world,
                                std::function<void(std::optional<Json>)> onMessage) override;
    Gtk::Widget* widget() override { return nullptr; }
    Gtk::Window* window() const override { return nullptr; }
    bool isInWindow() const override { return inWindow; }
    void presentAlert(const AlertRequest& request, std::function<void(int)> done) override;
    bool isShownIn(const Gtk::Window* window) const override;
    bool windowIsActive() const override { return inWindow && activeWindow; }
    std::optional<Point> pointer() const override { return pointerPosition; }
    Size size() const override { return viewSize; }
    double zoomLevel() const override { return zoom; }

    // --- What the view was told ---
    // Commands in order: "load <url>", "reload", "stop", "back", "forward", "terminate".
    std::vector<std::string> commands;
    bool inert = false;  // makeInert() was called
    struct ScriptCall {
        std::string body;
        ScriptArguments arguments;
        std::string world;
        std::function<void(ScriptResult)> done;
    };
    std::vector<ScriptCall> scripts;  // answered calls keep their entry with `done` cleared
    struct Handler {
        std::string name;
        std::string world;
        std::function<void(std::optional<Json>)> onMessage;
    };
    std::vector<Handler> handlers;
    struct Alert {
        AlertRequest request;
        std::function<void(int)> done;
    };
    std::vector<Alert> alerts;

    // --- State the test sets ---
    std::optional<std::string> uri_;
    bool loading_ = false;
    bool canGoBack_ = false;
    bool canGoForward_ = false;
    // "In a window": alerts are shown (and wait for answerAlert) instead of failing at once.
    bool inWindow = false;
    bool activeWindow = true;
    bool mapped = true;
    const Gtk::Window* shownWindow = nullptr;  // what isShownIn compares with
    std::optional<Point> pointerPosition;
    Size viewSize{800, 600};
    double zoom = 1.0;

    // --- Playing events into the delegate ---
    WebViewDelegate* delegate() const { return delegate_; }
    // Asks the delegate; answers the decision's value, or nullopt while it is still pending.
    std::optional<bool> decide(const NavigationAction& action);
    std::optional<bool> decide(const NavigationResponse& response);
    // The last pending decision's answer once given (for sheets answered later).
    std::optional<bool> lastDecision() const;
    void started(const std::string& url);  // sets uri and loading, then loadStarted
    void committed();
    void finished();  // clears loading
    void failed(const WebError& error, bool committed);
    void terminated(ProcessTermination reason = ProcessTermination::crashed);
    // Sets the URI and reports it (as a same-document change would).
    void changeUri(const std::optional<std::string>& uri);
    // A full successful load: started, committed, finished.
    void loadPage(const std::string& url);

    // Answers the script call `index` (default: the last one).
    void answerScript(ScriptResult result, std::optional<size_t> index = std::nullopt);
    size_t pendingScripts() const;
    // Answers the alert `index` (default: the last one) with a button index.
    void answerAlert(int button, std::optional<size_t> index = std::nullopt);
    size_t pendingAlerts() const;
    // Delivers a message to the handler of that name.
    void postMessage(const std::string& name, std::optional<Json> body);

private:
    WebViewConfiguration configuration_;
    WebViewDelegate* delegate_ = nullptr;
    std::vector<std::shared_ptr<std::optional<bool>>> decisions_;
};

class FakeWebContext : public WebContext {
public:
    void registerUriScheme(const std::string& scheme, SchemeHandler handler) override;
    bool hasUriScheme(const std::string& scheme) const override;
    // Runs the handler of the URI's scheme as the engine would; nullopt when none is registered.
    std::optional<std::variant<SchemeResponse, SchemeFailure>> request(const std::string& uri,
                                                                       WebView* view = nullptr) const;

private:
    std::map<std::string, SchemeHandler> schemes_;
};

class FakeNetworkSession : public NetworkSession {
public:
    explicit FakeNetworkSession(bool ephemeral = false) : ephemeral_(ephemeral) {}
    bool isEphemeral() const override { return ephemeral_; }
    std::unique_ptr<WebView> createView(const WebViewConfiguration& configuration) override;

    // Views built on this session that are still alive, in order of creation.
    std::vector<FakeWebView*> views() const;
    FakeWebView* lastView() const;

private:
    friend class FakeWebView;
    bool ephemeral_;
    std::vector<FakeWebView*> views_;
};

}  // namespace lotmark::web
