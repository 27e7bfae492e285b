#pragma once

#include "base/json_codec.hpp"
#include "browser/observation_tab.hpp"
#include "coordinator/auction_preview.hpp"
#include "coordinator/prototype.hpp"
#include "support/manual_clock.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/fake_web_view.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lotmark::testing {

constexpr const char* preparedItem = "123456789012";
constexpr const char* preparedItemURL = "https://www.ebay.com/itm/123456789012";
constexpr const char* otherItemURL = "https://www.ebay.com/itm/223456789012";
constexpr const char* loopbackItemURL = "http://127.0.0.1:18752/itm/123456789012";

// A real coordinator on a temporary folder and the hand-moved clock, whose manual tabs
// run on fake web views; the test answers every page script, so each wait of the
// preparation can be interleaved with other events.
class PreparationWorld {
public:
    // `previewsFile`, when given, is written as auction-previews.json before the start.
    explicit PreparationWorld(std::vector<std::string> arguments = {},
                              std::optional<std::string> previewsFile = std::nullopt);
    ~PreparationWorld();
    PreparationWorld(const PreparationWorld&) = delete;
    PreparationWorld& operator=(const PreparationWorld&) = delete;

    struct OpenTab {
        std::shared_ptr<ObservationTab> tab;
        web::FakeWebView* view = nullptr;
    };
    // Opens a manual tab through the coordinator and, unless `url` is empty, loads the page.
    OpenTab openTab(const std::string& url);
    // Loads `url` in an open tab (a full navigation).
    void load(const OpenTab& tab, const std::string& url);
    // Adds the tab's item as a preview (selecting it and the tab) and returns it.
    AuctionPreview addPreview(const OpenTab& tab);
    // The open preview of `item` as the coordinator holds it.
    std::optional<AuctionPreview> openPreview(const std::string& item = preparedItem) const;
    std::string previewsFileBytes() const;

    // The page's answers.
    static json::Json bound(const std::string& nonce = "n1", const std::string& url = preparedItemURL);
    void answerBound(const OpenTab& tab, const std::string& nonce = "n1");
    void answerRefusal(const OpenTab& tab);
    void answerVerified(const OpenTab& tab, bool valid, std::optional<std::size_t> index = std::nullopt);
    // The admission's own read-only check, which also reads the page clock.
    void answerPrepared(const OpenTab& tab, bool valid = true, std::optional<std::size_t> index = std::nullopt);
    // The body of the next unanswered script: "inspection", "verification", "prepared" or "".
    static std::string pendingKind(const OpenTab& tab);

    // Lets the main loop run its pending work (deferred tab updates, ticks).
    static void spin();

    TempFolder folder;
    // Moved by hand, with a boot session.
    ManualClock clock;
    std::shared_ptr<web::FakeNetworkSession> session;
    std::shared_ptr<Prototype> coordinator;
};

}  // namespace lotmark::testing
