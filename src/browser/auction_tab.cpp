/*
 * Runs one browser tab that may show only the practice pages, and tracks whether the loaded
 * document is still the one a record was made for. Navigation callbacks and script messages feed a
 * small state: a generation counter, the document's nonce, a ready flag and a control binding.
 * invalidateContext() clears that state whenever the page may have changed, and a "ready" message
 * followed by a "binding" message builds it up again. inspect() and perform() call into the page
 * only while matches() finds the record in line with that state. Observers learn of changes
 * through changed_ and the optional callbacks.
 */
#include "browser/auction_tab.hpp"

#include "base/url.hpp"
#include "browser/fixture_resources.hpp"
#include "browser/webkit_web_view.hpp"
#include "platform/main_loop.hpp"
#include "resource_digests.hpp"
#include "rules/fixture_destination.hpp"

#include <glib.h>

#include <limits>
#include <utility>

namespace lotmark {

namespace {

using json::Json;

// A URL that does not parse and one that names no practice item both give nullopt, so callers
// treat them alike.
std::optional<std::string> practiceItem(std::string_view url) {
    auto parsed = Url::parse(url);
    if (!parsed) return std::nullopt;
    return FixtureDestination::item(*parsed);
}

std::optional<std::string> practiceItem(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    return practiceItem(std::string_view(*url));
}

std::optional<std::string> practiceItem(const std::string& url) { return practiceItem(std::string_view(url)); }

bool isUtf8(const std::string& bytes) {
    return g_utf8_validate_len(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

// The pointer refers into `object`, so it must not outlive it. A missing key and a value of
// another type both give null.
const std::string* stringAt(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

std::optional<std::int64_t> integerAt(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    // Tested first because is_number_integer() is also true for unsigned values. One above the
    // int64 maximum is refused rather than wrapped to a negative amount, and a floating-point
    // value such as 12.0 falls through to nullopt.
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

// A body that cannot be written out again (text that is not UTF-8) goes the way of one too large.
bool withinSize(const Json& body) {
    try {
        return json::dump(body).size() <= AuctionTab::maxMessageBytes;
    } catch (const json::EncodeError&) {
        return false;
    }
}

}  // namespace

std::variant<web::SchemeResponse, web::SchemeFailure> FixtureScheme::answer(const web::SchemeRequest& request) {
    const web::SchemeFailure unsupported{unsupportedURLCode, "unsupported URL"};
    if (!practiceItem(request.uri)) return unsupported;
    // The page is fetched through the digest check on each request, and the same page answers
    // every accepted practice URL.
    auto page = FixtureResources::verified("prepared", "html", ResourceDigests::preparedHtml);
    if (!page) return unsupported;
    return web::SchemeResponse{std::move(*page), "text/html; charset=utf-8"};
}

AuctionTabEnvironment AuctionTabEnvironment::webkit() {
    return AuctionTabEnvironment{&web::openEphemeralSession, &web::createWebContext};
}

AuctionTab::AuctionTab(Uuid id, const std::string& item, AuctionTabEnvironment environment) : id_(id) {
    // An item without a practice URL is kept as typed, so the address field shows it and
    // openFixture() decides on it later.
    if (auto url = FixtureDestination::url(item)) {
        addressInput_ = url->absoluteString();
    } else {
        addressInput_ = item;
    }

    auto hostBinding = FixtureResources::verified("host-binding", "js", ResourceDigests::hostBindingJs);
    auto finalClick = FixtureResources::verified("final-click", "js", ResourceDigests::finalClickJs);
    bool clickText = finalClick && isUtf8(*finalClick);
    bool page = false;
    if (hostBinding && clickText) {
        // Only whether the page verifies matters here; FixtureScheme::answer() fetches the bytes
        // again when the page is requested.
        page = FixtureResources::verified("prepared", "html", ResourceDigests::preparedHtml).has_value();
    }
    environmentValid_ = hostBinding && clickText && page;

    web::WebViewConfiguration configuration;
    configuration.session = environment.makeSession();
    configuration.context = environment.makeContext();
    configuration.context->registerUriScheme(FixtureScheme::scheme, &FixtureScheme::answer);
    if (hostBinding && clickText && isUtf8(*hostBinding)) {
        // One enclosing function lets the second script use the first one's declarations without
        // making them global. The newline keeps a line comment at the end of the first from
        // swallowing the start of the second.
        configuration.userScripts.push_back(
            web::UserScript{"(()=>{" + *finalClick + "\n" + *hostBinding + "})()", worldName});
    }

    web_ = configuration.session->createView(configuration);
    web_->setDelegate(this);
    // The handler may still be called after the tab is gone, so it tests the `alive` token before
    // touching `this`.
    web_->registerMessageHandler(handlerName, worldName, [this, alive = alive_.watch()](std::optional<Json> body) {
        if (!alive) return;
        receiveMessage(body);
    });
}

AuctionTab::~AuctionTab() {
    // Ended first, so that callbacks still queued see a dead token and return. The view may
    // outlive this object's body, hence the delegate is cleared too.
    alive_.end();
    if (web_) web_->setDelegate(nullptr);
}

void AuctionTab::setAddressInput(std::string address) {
    addressInput_ = std::move(address);
    changed_.emit();
}

void AuctionTab::setRemaining(std::string remaining) {
    remaining_ = std::move(remaining);
    changed_.emit();
}

void AuctionTab::setRecord(std::optional<AuctionRecord> record) {
    record_ = std::move(record);
    changed_.emit();
}

void AuctionTab::setNotice(std::string notice) {
    notice_ = std::move(notice);
    changed_.emit();
}

void AuctionTab::setClosed() {
    // Nothing here sets this back to false: a closed tab refuses to open, reload, match a record
    // or accept messages.
    closed_ = true;
    changed_.emit();
}

void AuctionTab::stopLoading() { web_->stopLoading(); }

std::string AuctionTab::webURL() const { return web_->uri().value_or(""); }

void AuctionTab::emit(const std::string& event, const Json& fields) {
    if (onBrowserEvent) onBrowserEvent(id_, event, fields);
}

void AuctionTab::openFixture() {
    if (!closed_ && environmentValid_) {
        // The typed address is turned into a destination first, and only that result is loaded.
        // When it is refused, the page on display stays but its binding is dropped by the
        // invalidation below.
        if (auto url = FixtureDestination::destination(addressInput_)) {
            web_->load(url->absoluteString());
            return;
        }
    }
    invalidateContext("Destination blocked or local fixture resources unavailable.");
    notice_ = "Only the three packaged nontransactional fixture URLs are allowed.";
    changed_.emit();
}

void AuctionTab::reload() {
    if (closed_ || !environmentValid_) return;
    // Judged by what the view shows now, not by the address field, which the user may have edited
    // since.
    if (practiceItem(web_->uri())) web_->reload();
}

void AuctionTab::observeURL() {
    std::string url = webURL();
    // A same-document navigation changes the URL without a new load, so loadStarted() would not
    // catch it. Comparing with the URL stored in the binding does.
    if (binding_ && url != binding_->url) {
        invalidateContext("The tab URL changed, including same-document navigation.");
    }
    currentURL_ = url;
    itemInput_ = practiceItem(web_->uri()).value_or("");
    changed_.emit();
}

void AuctionTab::invalidateContext(const std::string& reason) {
    // A record made at generation 4 stops matching once this becomes 5, even if the same URL loads
    // again. Clearing the nonce also drops every message but "ready" until a document announces
    // itself. The state is cleared before the callbacks run, so they see the tab as no longer
    // ready. The record itself is kept.
    generation_ += 1;
    binding_.reset();
    documentNonce_.reset();
    ready_ = false;
    changed_.emit();
    if (onInvalidation) onInvalidation(id_, reason);
    emit("contextInvalidated", Json{{"generation", generation_}, {"reason", reason}});
}

void AuctionTab::decideNavigation(const web::NavigationAction& action, web::Reply decision) {
    // The engine names no target frame: a subframe that asks for a practice URL is
    // caught when its response arrives, which is refused unless it is the main frame's.
    if (environmentValid_ && !closed_ && practiceItem(action.url)) {
        decision(true);
        return;
    }
    // A blocked attempt costs the current page its binding even though that page stays loaded.
    // `decision` is answered exactly once on either path.
    invalidateContext("A non-allowlisted or subframe destination was blocked.");
    notice_ = "Navigation blocked. Only bundled fixture destinations are permitted.";
    changed_.emit();
    decision(false);
}

void AuctionTab::decideResponse(const web::NavigationResponse& response, web::Reply decision) {
    // The navigation was already checked by URL; this adds the main frame and the content type,
    // which are known only once a response exists.
    if (response.mainFrame && practiceItem(response.url) && response.mimeType == "text/html") {
        decision(true);
        return;
    }
    invalidateContext("The browser response was not an allowed fixture.");
    decision(false);
}

// Runs for a reload of the same URL too, so each load gets its own generation and has to send
// "ready" again.
void AuctionTab::loadStarted() { invalidateContext("The prepared browser document navigated or reloaded."); }

void AuctionTab::loadCommitted() {
    // Must come first: it refreshes currentURL_ and itemInput_, which the address field and the
    // event below take their values from.
    observeURL();
    addressInput_ = currentURL_;
    changed_.emit();
    emit("committedURL", Json{{"url", currentURL_}, {"item", itemInput_}, {"generation", generation_}});
}

void AuctionTab::loadFailed(const web::WebError&, bool committed) {
    // After the commit the new document is already in place and loadStarted() has invalidated the
    // former one, so there is nothing more to withdraw.
    if (committed) return;
    invalidateContext("The fixture could not load.");
    notice_ = "Fixture unavailable; nothing can be armed.";
    changed_.emit();
}

void AuctionTab::processTerminated(web::ProcessTermination) {
    invalidateContext("The WebKit content process terminated. No automatic reload or replay.");
    // Closing the tab makes openFixture() and reload() refuse, so the page is not brought back in
    // this tab.
    closed_ = true;
    changed_.emit();
    emit("browserProcessTerminated", Json{{"generation", generation_}});
}

web::WebView* AuctionTab::createPopup(const web::NavigationAction&, const web::WebViewConfiguration&) {
    invalidateContext("Automatic new windows are blocked. Add a tab explicitly.");
    // Returning null gives the engine no view to open the window in.
    return nullptr;
}

void AuctionTab::uriChanged() {
    // The check runs later on the main loop and reads the URL at that time, so it sees the latest
    // one if several changes came close together. The tab may be destroyed in between, hence the
    // token.
    platform::postToMain([this, alive = alive_.watch()] {
        if (!alive) return;
        observeURL();
    });
}

void AuctionTab::receiveMessage(const std::optional<Json>& body) {
    if (closed_ || !environmentValid_) return;
    // Only our own script posts here: it is injected into the top frame alone, and the
    // handler exists only in the private world.
    if (!body || !body->is_object() || body->empty() || !withinSize(*body)) return;
    const std::string* type = stringAt(*body, "type");
    if (!type) return;
    // `uri` is known to hold a value once practiceItem() has found an item in it, which makes the
    // dereference below valid. The message must name exactly the URL and item the view shows now,
    // so one sent by a page that has since been left is dropped without a reply.
    auto uri = web_->uri();
    auto item = practiceItem(uri);
    if (!item) return;
    const std::string* url = stringAt(*body, "url");
    if (!url || *url != *uri) return;
    const std::string* messageItem = stringAt(*body, "item");
    if (!messageItem || *messageItem != *item) return;
    const std::string* nonce = stringAt(*body, "nonce");
    if (!nonce) return;

    if (*type == "ready") {
        // "ready" is the one message that sets the nonce instead of having to match it. A later
        // "ready" replaces it, and messages carrying the former nonce are then dropped.
        documentNonce_ = *nonce;
        ready_ = true;
        changed_.emit();
        observeURL();
        emit("hostReady", Json{{"nonce", *nonce}, {"url", webURL()}, {"generation", generation_}});
        return;
    }
    if (!documentNonce_ || *nonce != *documentNonce_) return;

    if (*type == "binding") {
        // While the tab holds a record, the page cannot change the bound control or amount.
        if (record_) return;
        const std::string* control = stringAt(*body, "control");
        auto cents = integerAt(*body, "cents");
        if (!control || *control != "confirm" || !cents) return;
        // The generation and URL are stored with the amount so that a later change of either can
        // be noticed, as observeURL() does for the URL.
        binding_ = ControlBinding{id_, *uri, *nonce, *item, *control, *cents, generation_};
        notice_ = "Confirm the maximum and register this prepared tab.";
        changed_.emit();
        emit("controlBound", Json{{"nonce", *nonce}, {"generation", generation_}, {"control", *control}});
    } else if (*type == "submission") {
        Json payload = *body;
        // Written into a copy after the page's own fields, so the tab's counter replaces any value
        // the page sent under this key.
        payload["nativePageGeneration"] = generation_;
        if (onSubmission) onSubmission(id_, payload);
    } else if (*type == "actionTiming") {
        emit("browserActionTiming", *body);
    } else if (*type == "actionInvoked") {
        emit("nativeControlInvoked", *body);
    }
}

// Requires the same tab, generation, document nonce, URL and item. A record without a page
// generation never matches, nor does any record before the page has sent "ready".
bool AuctionTab::matches(const AuctionRecord& record) const {
    if (!environmentValid_ || closed_ || !ready_) return false;
    if (record.tab != id_) return false;
    if (!record.pageGeneration || *record.pageGeneration != generation_) return false;
    if (!documentNonce_ || *documentNonce_ != record.document) return false;
    auto uri = web_->uri();
    if (!uri || *uri != record.url) return false;
    auto item = practiceItem(uri);
    return item && *item == record.item;
}

void AuctionTab::inspect(const AuctionRecord& record, std::function<void(InspectAnswer)> done) {
    if (!matches(record)) {
        // On a mismatch `done` runs before inspect() returns; otherwise it runs later, from the
        // script's callback. Callers must cope with both.
        done(InspectAnswer{});
        return;
    }
    // JavaScript numbers are doubles, so the cents are passed as one; whole numbers stay exact up
    // to 2^53.
    web::ScriptArguments arguments{
        {"nonce", record.document},
        {"control", record.control},
        {"amount", static_cast<double>(record.cents)},
    };
    web_->callAsyncJavaScript("return window.lotmarkHost.inspect(nonce,control,amount);", arguments, worldName,
                              [done = std::move(done)](web::ScriptResult result) {
                                  InspectAnswer answer;
                                  if (result.error) {
                                      answer.error = std::move(result.error);
                                  } else {
                                      // Only a real boolean true counts as ready. A missing
                                      // result, the text "true" or the number 1 gives false.
                                      answer.ready =
                                          result.value && result.value->is_boolean() && result.value->get<bool>();
                                  }
                                  done(std::move(answer));
                              });
}

void AuctionTab::perform(const AuctionRecord& record, double earliest, double latest,
                         std::function<void(PerformAnswer)> done) {
    // A record that was never authorised is turned away like one that no longer matches: the
    // answer is "invalid", and the page is not called.
    if (!matches(record) || !record.authorization) {
        done(PerformAnswer{std::nullopt, std::string("invalid")});
        return;
    }
    web::ScriptArguments arguments{
        {"nonce", record.document},
        {"control", record.control},
        {"amount", static_cast<double>(record.cents)},
        {"authorization", record.authorization->string()},
        {"earliest", earliest},
        {"latest", latest},
    };
    // execute() is awaited, so `done` runs only when it has settled. The callback captures nothing
    // but `done`, so it does not depend on the tab still existing.
    web_->callAsyncJavaScript(
        "return await window.lotmarkHost.execute(nonce,control,amount,authorization,earliest,latest);", arguments,
        worldName, [done = std::move(done)](web::ScriptResult result) {
            PerformAnswer answer;
            if (result.error) {
                answer.error = std::move(result.error);
            } else if (result.value && result.value->is_string()) {
                // A result that is neither an error nor a string leaves both fields unset, so the
                // caller must not read a missing error as success.
                answer.outcome = result.value->get<std::string>();
            }
            done(std::move(answer));
        });
}

}  // namespace lotmark
