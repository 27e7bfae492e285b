#pragma once

#include "base/json_codec.hpp"
#include "base/liveness.hpp"
#include "base/uuid.hpp"
#include "browser/web_view.hpp"
#include "ledger/auction_record.hpp"

#include <sigc++/signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lotmark {

// The practice control that the practice page bound. Held only by its tab.
struct ControlBinding {
    Uuid tab;
    std::string url;
    std::string nonce;
    std::string item;
    std::string control;
    std::int64_t cents = 0;
    std::int64_t generation = 0;
};

// Serves the practice page under the private scheme: every practice item URL gets the
// digest-verified page, anything else fails.
namespace FixtureScheme {
inline constexpr const char* scheme = "lotmark-fixture";
// The engine's network error for a URL it cannot handle (unknown protocol), the
// counterpart of an "unsupported URL" failure.
inline constexpr int unsupportedURLCode = 301;
std::variant<web::SchemeResponse, web::SchemeFailure> answer(const web::SchemeRequest& request);
}  // namespace FixtureScheme

// Where a practice tab's view comes from: a fresh ephemeral session and a private web
// context per tab. Tests hand in fakes.
struct AuctionTabEnvironment {
    std::function<std::shared_ptr<web::NetworkSession>()> makeSession;
    std::function<std::shared_ptr<web::WebContext>()> makeContext;

    static AuctionTabEnvironment webkit();
};

// A practice tab: a web view confined to the practice page, which it gets through the
// private scheme, with the practice page object injected into a private world.
// Main-thread only. Any navigation, reload, URL change, load failure, new-window
// request or crash ends the page context: a new generation, and no binding.
class AuctionTab : private web::WebViewDelegate {
public:
    static constexpr const char* worldName = "com.corvanta.lotmark.prepared-binding.v1";
    static constexpr const char* handlerName = "host";
    // Page messages end up in the audit log unfiltered; larger bodies are dropped.
    static constexpr std::size_t maxMessageBytes = 16 * 1024;

    struct InspectAnswer {
        std::optional<web::WebError> error;
        bool ready = false;
    };
    struct PerformAnswer {
        std::optional<web::WebError> error;
        std::optional<std::string> outcome;
    };

    AuctionTab(Uuid id, const std::string& item, AuctionTabEnvironment environment = AuctionTabEnvironment::webkit());
    ~AuctionTab() override;
    AuctionTab(const AuctionTab&) = delete;
    AuctionTab& operator=(const AuctionTab&) = delete;

    const Uuid& id() const { return id_; }
    web::WebView& web() { return *web_; }
    bool environmentValid() const { return environmentValid_; }

    // Published state; `changed` fires after any of it changes.
    const std::string& itemInput() const { return itemInput_; }
    const std::string& addressInput() const { return addressInput_; }
    const std::string& currentURL() const { return currentURL_; }
    std::int64_t generation() const { return generation_; }
    const std::optional<std::string>& documentNonce() const { return documentNonce_; }
    bool ready() const { return ready_; }
    bool closed() const { return closed_; }
    const std::string& remaining() const { return remaining_; }
    const std::string& notice() const { return notice_; }
    const std::optional<AuctionRecord>& record() const { return record_; }
    sigc::signal<void()>& changed() { return changed_; }

    void setAddressInput(std::string address);
    // Written by the coordinator.
    void setRemaining(std::string remaining);
    void setRecord(std::optional<AuctionRecord> record);
    void setNotice(std::string notice);
    void setClosed();
    void stopLoading();

    const std::optional<ControlBinding>& binding() const { return binding_; }
    // Practice submissions the coordinator accepted from this tab.
    int events = 0;

    std::function<void(const Uuid& tab, const std::string& reason)> onInvalidation;
    std::function<void(const Uuid& tab, const json::Json& payload)> onSubmission;
    std::function<void(const Uuid& tab, const std::string& event, const json::Json& fields)> onBrowserEvent;

    void openFixture();
    void reload();
    void invalidateContext(const std::string& reason);
    void observeURL();

    // Whether the record still describes the page this tab shows.
    bool matches(const AuctionRecord& record) const;
    // The page object's readiness for the record. `done` runs once, at once when the
    // record does not match (no script runs then).
    void inspect(const AuctionRecord& record, std::function<void(InspectAnswer)> done);
    // Asks the page object to act within [earliest, latest] (epoch milliseconds).
    // "invalid" at once, without a script, for a record that does not match or has no
    // authorization.
    void perform(const AuctionRecord& record, double earliest, double latest, std::function<void(PerformAnswer)> done);

    // One "host" message body from the page (absent for undefined).
    void receiveMessage(const std::optional<json::Json>& body);

private:
    // web::WebViewDelegate
    void decideNavigation(const web::NavigationAction& action, web::Reply decision) override;
    void decideResponse(const web::NavigationResponse& response, web::Reply decision) override;
    void loadStarted() override;
    void loadCommitted() override;
    void loadFailed(const web::WebError& error, bool committed) override;
    void processTerminated(web::ProcessTermination reason) override;
    web::WebView* createPopup(const web::NavigationAction& action,
                              const web::WebViewConfiguration& configuration) override;
    void uriChanged() override;

    void emit(const std::string& event, const json::Json& fields);
    std::string webURL() const;

    Uuid id_;
    std::unique_ptr<web::WebView> web_;
    bool environmentValid_ = false;
    std::string itemInput_;
    std::string addressInput_;
    std::string currentURL_;
    std::int64_t generation_ = 0;
    std::optional<std::string> documentNonce_;
    bool ready_ = false;
    bool closed_ = false;
    std::string remaining_ = "\u2014";
    std::string notice_ = "Open and manually prepare an allowed local fixture.";
    std::optional<AuctionRecord> record_;
    std::optional<ControlBinding> binding_;
    sigc::signal<void()> changed_;
    // Deferred work (the URL observation, message delivery) checks this before touching the tab.
    Liveness alive_;
};

}  // namespace lotmark
