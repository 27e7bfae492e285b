// Item association and the binding of the page's final control through the inspection
// page object.
#include "browser/observation_tab.hpp"

#include "browser/page_script_texts.hpp"
#include "platform/main_loop.hpp"
#include "rules/manual_browser_policy.hpp"
#include "rules/test_server.hpp"

namespace lotmark {
namespace {

using json::Json;

const std::string identityMismatch =
    "Auction identity mismatch. Open the registered item in this tab before checking for a final control.";
const std::string pointerItemMismatch = "Open the matching eBay item in this tab before identifying its control.";
const std::string pointerOutside = "Move the pointer over the final control in the browser, then use the shortcut.";

// A missing port counts as the default: https with no port or with 443 passes, while https with
// 8443 or plain http does not.
bool isSecureDefaultPort(const Url& url) { return url.scheme() == "https" && (!url.port() || *url.port() == "443"); }

// Missing keys and values of another type look the same to the caller, so a malformed answer from
// the page is rejected rather than throwing.
std::optional<std::string> stringField(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

// Works only on a ready page whose URL the policy recognises as an item page; otherwise it returns
// silently, and callers detect that by comparing associatedItem afterwards. An unset canAssociate
// counts as consent.
void ObservationTab::associate() {
    const auto url = web_->uri() ? Url::parse(*web_->uri()) : std::nullopt;
    if (!ready || closed || !url) return;
    const auto item = ManualBrowserPolicy::item(*url);
    if (!item) return;
    if (canAssociate && !canAssociate(*item)) return;
    associatedItem = *item;
    auctionURL = *url;
    publish();
    // Drops a control bound under the earlier association and clears the notice, without reporting
    // a lost preparation.
    invalidate("", false);
    emit("manualItemAssociated", {{"item", *item}});
}

// Takes the item from the caller instead of the URL, which is why the host check comes first.
// Unlike associate(), it withdraws no binding and emits no event.
void ObservationTab::qaAssociate(const std::string& item) {
    const auto url = web_->uri() ? Url::parse(*web_->uri()) : std::nullopt;
    if (!url || !testServer::isTestServerHost(*url) || !ManualBrowserPolicy::validItem(item)) return;
    associatedItem = item;
    auctionURL = *url;
    publish();
}

// The policy's own reading of the URL comes first; the path is split by hand only for http pages
// on the test server.
std::optional<std::string> ObservationTab::inspectableItem(const Url& url) {
    if (auto item = ManualBrowserPolicy::item(url)) return item;
    if (url.scheme() != "http" || !testServer::isTestServerHost(url)) return std::nullopt;
    std::vector<std::string> pieces;
    const std::string path = url.path();
    std::size_t start = 0;
    // The bound includes path.size() because a trailing slash moves start there. For "/itm/42/",
    // start runs 0, 1, 5, 8; the last piece is empty and ends the loop, leaving "itm" and "42".
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (pieces.size() == 2 && pieces[0] == "itm" && ManualBrowserPolicy::validItem(pieces[1])) return pieces[1];
    return std::nullopt;
}

// A test server page must still have exactly the associated URL. A marketplace page may have moved
// to another URL, such as a later step of the same purchase, provided that its item and its eBay
// domain still match the association.
bool ObservationTab::mayInspect() const {
    const auto u = registrationURL();
    if (!u || loading || !inspector || associatedItem.empty()) return false;
    if (testServer::isTestServerHost(*u)) return auctionURL == *u;
    if (!auctionURL || !isSecureDefaultPort(*u)) return false;
    const auto item = ManualBrowserPolicy::item(*u);
    if (!item || *item != associatedItem) return false;
    return ManualBrowserPolicy::ebayDomain(*auctionURL) == ManualBrowserPolicy::ebayDomain(*u);
}

// Clears the old control, then asks the page asynchronously and binds only if the answer still
// fits the tab. The revision, generation, URL and item captured here are compared again in the
// reply. done runs on each path, even when the tab has gone by then.
void ObservationTab::inspect(std::optional<web::Point> point, std::function<void()> done) {
    if (!mayInspect()) {
        invalidate("", false);
        if (done) done();
        return;
    }
    const Uuid revision = Uuid::random();
    inspectionRevision = revision;
    control = std::nullopt;
    publish();
    const std::int64_t capturedGeneration = generation;
    const std::string url = currentURL;
    const std::string item = associatedItem;

    web::ScriptArguments arguments;
    if (point) arguments = {{"x", point->x}, {"y", point->y}};
    std::weak_ptr<ObservationTab> weak = weak_from_this();
    web_->callAsyncJavaScript(
        PageScriptTexts::inspection(*inspector, point.has_value()), arguments, world,
        [weak, revision, capturedGeneration, url, item, findFinal = !point.has_value(),
         done = std::move(done)](web::ScriptResult result) {
            auto finish = [&] {
                if (done) done();
            };
            auto self = weak.lock();
            if (!self) return finish();
            // A newer inspection or a withdrawal now owns the tab's state, so this reply leaves
            // without calling invalidate(), which would wipe the newer result.
            if (self->inspectionRevision != revision) return finish();
            if (result.error) {
                self->invalidate("", false);
                return finish();
            }
            const std::optional<Json>& value = result.value;
            // The page may have changed while the script ran. The conditions for starting are
            // tested again, along with the captured values, before anything in the answer is used.
            if (!self->mayInspect() || self->generation != capturedGeneration || self->currentURL != url ||
                self->associatedItem != item || !value || !value->is_object()) {
                self->invalidate("", false);
                return finish();
            }
            const auto status = stringField(*value, "status");
            const auto nonce = stringField(*value, "nonce");
            const auto document = stringField(*value, "documentID");
            const auto frame = stringField(*value, "frame");
            const auto mode = stringField(*value, "mode");
            const auto context = stringField(*value, "context");
            const auto action = stringField(*value, "action");
            const auto answeredURL = stringField(*value, "url");
            // One missing field rejects the whole answer. Only the main frame is accepted, and the
            // URL the page reports must be the one the inspection began on.
            if (!status || *status != "bound" || !nonce || !document || !frame || !mode || !context || !action ||
                !answeredURL || *frame != "main" || *answeredURL != url) {
                self->invalidate("", false);
                return finish();
            }
            // A search without a point must find a final action on a bid confirmation, recognised
            // by meaning. An inspection at a point skips this test, so its control may carry
            // another action; beginAttemptObservation() checks the action again.
            if (findFinal &&
                (*mode != "semantic" || *context != "bid-confirmation" || !ObservedControl::isFinalAction(*action))) {
                self->invalidate("", false);
                return finish();
            }
            // Filled by position, so this order must follow ObservedControl's fields. The captured
            // url and item are stored; they were just confirmed equal to the tab's own.
            self->control = ObservedControl{self->id,  self->generation, *nonce, url,      item,
                                            *document, *frame,           *mode,  *context, *action};
            self->publish();
            self->emit("manualControlObserved", {{"item", item},
                                                 {"tag", stringField(*value, "tag").value_or("")},
                                                 {"mode", *mode},
                                                 {"context", *context},
                                                 {"action", *action},
                                                 {"frame", *frame}});
            finish();
        });
}

// Unlike inspect(), this path explains a refusal in the notice. The tab must be shown in the
// active window given, on a settled https page of exactly this item.
void ObservationTab::inspectUnderPointer(const Gtk::Window* window, const std::string& item) {
    const auto u = registrationURL();
    if (!window || !web_->windowIsActive() || !web_->isShownIn(window) || !u || loading || !isSecureDefaultPort(*u) ||
        ManualBrowserPolicy::item(*u) != std::optional<std::string>(item)) {
        invalidate(pointerItemMismatch, false);
        return;
    }
    const auto pointer = web_->pointer();
    const web::Size size = web_->size();
    // The right and bottom edges are excluded: in a view 800 wide, x may be 0 up to just under
    // 800.
    if (!pointer || !(pointer->x >= 0 && pointer->y >= 0 && pointer->x < size.width && pointer->y < size.height)) {
        invalidate(pointerOutside, false);
        return;
    }
    if (associatedItem != item || auctionURL != u) associate();
    // associate() can be refused by the coordinator, and then nothing is inspected.
    if (associatedItem != item) return;
    // View coordinates have their origin at the top left already; the page counts CSS
    // pixels, which the zoom level scales.
    const double zoom = web_->zoomLevel() > 0 ? web_->zoomLevel() : 1.0;
    // At zoom 1.5 a pointer at x 300 becomes page x 200. A zoom level of zero or less is treated
    // as 1, which avoids dividing by it.
    const web::Point page{pointer->x / zoom, pointer->y / zoom};
    std::weak_ptr<ObservationTab> weak = weak_from_this();
    // The inspection runs on a later turn of the main loop, when the page may have changed;
    // inspect() tests mayInspect() again for that reason.
    platform::postToMain([weak, page] {
        if (auto self = weak.lock()) self->inspect(page, {});
    });
}

// Checks that the page shows the requested item, associates the tab if needed, then inspects
// without a point. done also runs when the page is refused or the association fails, so a caller
// can wait on it.
void ObservationTab::findFinalControl(const std::string& item, std::function<void()> done) {
    auto finish = [&] {
        if (done) done();
    };
    const auto u = registrationURL();
    const bool acceptable = u &&
                            (isSecureDefaultPort(*u) || (u->scheme() == "http" && testServer::isTestServerHost(*u))) &&
                            inspectableItem(*u) == std::optional<std::string>(item);
    if (!acceptable) {
        invalidate(identityMismatch, false);
        return finish();
    }
    // A changed URL triggers a new association even for the same item, since mayInspect() compares
    // the page against auctionURL.
    if (associatedItem != item || auctionURL != u) {
        if (testServer::isTestServerHost(*u)) {
            qaAssociate(item);
        } else {
            associate();
        }
    }
    if (associatedItem != item) return finish();
    // done is moved away here, so finish must not be used after this call.
    inspect(std::nullopt, std::move(done));
}

}  // namespace lotmark
