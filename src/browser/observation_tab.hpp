#pragma once

#include "base/date.hpp"
#include "base/json_codec.hpp"
#include "base/liveness.hpp"
#include "base/url.hpp"
#include "base/uuid.hpp"
#include "browser/address_field.hpp"
#include "browser/browser_profile.hpp"
#include "browser/native_final_click.hpp"
#include "browser/observed_control.hpp"
#include "browser/web_view.hpp"
#include "platform/main_loop.hpp"

#include <sigc++/signal.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lotmark {

class AuctionRecord;

// One tab of the manual browser: the owner browses the marketplace in it, signs in and
// prepares the bid confirmation page by hand. The tab applies the URL policy to every
// load, counts page generations and withdraws its bound control whenever the page
// changes, telling the coordinator when a preparation is lost. Its events pass the
// audit-field filter. Main thread only; always held by a shared_ptr (deferred work
// holds it weakly and does nothing once it is gone).
class ObservationTab : public std::enable_shared_from_this<ObservationTab>, private web::WebViewDelegate {
public:
    static constexpr const char* worldName = "com.corvanta.lotmark.manual-inspection.v2";
    // The marketplace's home page, the address of a new tab.
    static std::string homeAddress();

    // A tab on the profile's store; `configuration`, when given, is used unchanged (a
    // window that a page opens). Nothing is loaded: the new-tab action calls open().
    static std::shared_ptr<ObservationTab> create(
        std::shared_ptr<BrowserProfile> profile, std::optional<web::WebViewConfiguration> configuration = std::nullopt);
    // A tab for a window that a page opens, or none when the configuration carries the
    // practice scheme or a user script.
    static std::shared_ptr<ObservationTab> popup(std::shared_ptr<BrowserProfile> profile,
                                                 const web::WebViewConfiguration& configuration);
    ~ObservationTab() override;
    ObservationTab(const ObservationTab&) = delete;
    ObservationTab& operator=(const ObservationTab&) = delete;

    // ---- fields ----
    std::optional<NativeFinalClick::ClockReference> liveClockReference;
    const Uuid id;
    web::WebView& web() const { return *web_; }
    const std::string world = worldName;
    const std::shared_ptr<BrowserProfile> profile;
    std::optional<std::string> inspector;  // observation-binding.js, verified, or absent

    // Published state: views read it and listen to `changed()`.
    std::string address;
    std::string currentURL;
    std::string item;
    std::string associatedItem;
    std::optional<Url> auctionURL;
    std::int64_t generation = 0;
    bool ready = false;
    bool closed = false;
    bool canGoBack = false;
    bool canGoForward = false;
    bool loading = false;
    std::optional<int> httpStatus;
    std::string errorKind;  // "", "application", "network", "transport", "renderer", "website"
    std::string errorText;
    std::optional<int> errorCode;  // the failed load's error code or the HTTP status
    std::string notice;            // why the binding was last withdrawn or refused
    std::optional<ObservedControl> control;
    bool addressEditing = false;
    sigc::signal<void()>& changed() { return changed_; }

    Uuid inspectionRevision = Uuid::random();
    std::weak_ptr<AddressField> addressField;
    // Renewed by each request to focus the address field: only the newest one retries.
    Liveness addressFocusRequest;

    // Set by the coordinator, which holds itself weakly in them. `createTab` must build
    // the new tab's view at once, inside the call (through popup()): the configuration
    // names the opening view, which the engine needs while the view is built.
    std::function<void(const std::string& event, const json::Json& fields)> audit;
    std::function<bool(const std::string& item)> canAssociate;
    std::function<std::shared_ptr<ObservationTab>(const web::WebViewConfiguration& configuration)> createTab;
    std::function<void()> closeRequested;
    std::function<void(const Uuid& tab, const std::string& message)> onPreparationLost;
    // Set by the pane that shows the tab: whether the owner sees its page now. A page the owner
    // cannot see asks nothing: its dialogs are answered at once. Unset, a page in a window is seen.
    std::function<bool()> shownToOwner;

    bool applicationDenied = false;
    // How long a navigation may stay unanswered before it fails (tests shorten it).
    double requestTimeoutSeconds = 60;

    // ---- operations ----
    void navigate(const Url& url);
    void open();
    void reload();
    void beginUserNavigation();
    void beginSignIn();
    void focusAddress();
    void close();
    void invalidate(const std::string& message, bool preparationLost);
    void fail(const std::string& kind, const std::string& text);
    std::optional<Url> registrationURL() const;
    void emit(const std::string& name, const json::Json& fields = json::Json::object());

    // ---- binding, verification and attempt observation (kept with that code) ----
    // The open attempt-observation window of a live click: events of the tab within it
    // carry the attempt's identity.
    struct AttemptObservation {
        std::string recordID;
        std::string authorizationID;
        std::string item;
        std::string scope;
        double targetEpochMs = 0;
        Url expectedOrigin;
        std::string action;
        std::int64_t generation = 0;
        Date expiresAt;
    };
    std::optional<AttemptObservation> attemptObservation;

    // Associates the tab with the item of its marketplace item page, unless the
    // coordinator refuses; withdraws any binding.
    void associate();
    // Associates the tab with `item` on a page of the loopback test server; nothing else.
    void qaAssociate(const std::string& item);
    // Binds the final control through the inspection page object: by meaning without a
    // point, or the control under a page point (CSS pixels). `done` runs when settled.
    void inspect(std::optional<web::Point> point, std::function<void()> done = {});
    // The keyboard path: binds the final control under the pointer for `item`.
    void inspectUnderPointer(const Gtk::Window* window, const std::string& item);
    // The preparation path: associates if needed, then binds by meaning.
    void findFinalControl(const std::string& item, std::function<void()> done = {});
    // Re-checks the bound control in the page without acting on it; false withdraws it
    // (unless a newer inspection or withdrawal overtook the check).
    void verify(std::function<void(bool)> done);
    // Emits `name` with the identity of the record's live attempt; nothing without one.
    void recordAttemptEvent(const std::string& name, const AuctionRecord& record, const json::Json& fields);
    // Opens the 30-second observation window for the record's attempt on the bound
    // control; false (and nothing changes) when the binding does not belong to it.
    bool beginAttemptObservation(const AuctionRecord& record, const std::string& phase);
    // Emits `name` into the open observation window, with the relation of `url` to the
    // prepared origin; false when no window is open (an expired one closes here).
    bool recordAttemptWindowEvent(const std::string& name, json::Json fields, const std::optional<std::string>& url);
    // Evidence of a live click: into the open observation window, or, once the window has
    // closed, as an attempt event of `record`, so that it is never dropped.
    void recordAttemptEvidence(const std::string& name, const AuctionRecord& record, json::Json fields);
    // The span of the final click on this tab, from its dispatch until its script call has
    // returned and the attempt's observation window has closed. A page dialog within it,
    // from any timer or frame, is answered at once without being shown (an alert dismissed,
    // a confirm refused, a prompt left empty) and recorded for `record`, so the page
    // submits inside the execution window or not at all.
    void beginLiveClick(const AuctionRecord& record);
    // The script call returned; the span lasts while the attempt's window is open.
    void liveClickReturned() { liveClickScript_ = false; }
    // Ends the span at once: nothing was sent to the page.
    void endLiveClick();
    bool liveClickInProgress() const;
    // Test seam: the wall clock the observation window is judged by (the system's when null).
    void setWallClockForTesting(std::function<Date()> wallClock) { wallClock_ = std::move(wallClock); }

private:
    bool mayInspect() const;
    static std::optional<std::string> inspectableItem(const Url& url);
    static std::string originRelation(const std::optional<Url>& url, const Url& expected);
    Date wallNow() const;
    void recordLiveClickDialog(const char* kind);
    std::function<Date()> wallClock_;
    std::shared_ptr<const AuctionRecord> liveClick_;
    bool liveClickScript_ = false;  // the click's script call has not returned yet

public:
    // ---- end of binding, verification and attempt observation ----

private:
    ObservationTab(std::shared_ptr<BrowserProfile> profile, std::optional<web::WebViewConfiguration> configuration);
    void start();
    void urlChanged();
    void refreshState();
    void publish() { changed_.emit(); }
    sigc::signal<void()> changed_;
    // Runs `action` on a later turn of the main loop while the tab is alive and open: a page
    // change reported before the close is not copied into a closed tab.
    void later(std::function<void(ObservationTab&)> action);
    void refuseMainFrameNavigation();
    void rememberAllowedNavigation(const web::NavigationAction& action);
    void armRequestTimeout();
    // Whether the page may put a question to the owner: its view lies in a window and is shown.
    bool asksOwner() const;

    // Web-view callbacks (observation_tab_callbacks.cpp).
    void decideNavigation(const web::NavigationAction& action, web::Reply decision) override;
    void decideResponse(const web::NavigationResponse& response, web::Reply decision) override;
    void loadStarted() override;
    void loadCommitted() override;
    void loadFinished() override;
    void loadFailed(const web::WebError& error, bool committed) override;
    void processTerminated(web::ProcessTermination reason) override;
    web::WebView* createPopup(const web::NavigationAction& action,
                              const web::WebViewConfiguration& configuration) override;
    void windowCloseRequested() override;
    void scriptAlert(const std::string& message, web::Reply done) override;
    void scriptConfirm(const std::string& message, web::Reply answer) override;
    void scriptPrompt(const std::string& message) override;
    bool mayAskForSignIn() override;
    void downloadStarted(const std::string& url) override;
    void uriChanged() override;
    void loadingChanged() override;
    void backForwardChanged() override;

    // Navigations this tab allowed lately, and whether each counts as the main frame's, so
    // that a download the engine starts for one is judged by the action that led to it.
    struct AllowedNavigation {
        std::string url;
        bool mainFrame = false;
    };
    std::deque<AllowedNavigation> allowedNavigations_;
    // The URL of the load the tab itself started, until its navigation action arrives.
    std::optional<std::string> ownLoad_;

    std::unique_ptr<web::WebView> web_;
    platform::Timer requestTimeout_;
};

}  // namespace lotmark
