#pragma once

#include "rules/limits.hpp"
#include "update/update_discovery.hpp"
#include "update/verified_update.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark {

// What the Settings page shows, decided without widgets: the bid-limit texts, the version
// line, the update button and rows, and the only way a link address reaches the desktop.
class SettingsModel {
public:
    static constexpr const char* title = "Settings";
    static constexpr const char* bidLimitTitle = "Bid limit";
    static constexpr const char* bidLimitCaption =
        "Bid amounts count toward this limit; shipping and tax are separate.";
    static constexpr const char* bidLimitPlaceholder = limits::defaultCapText;
    static constexpr const char* bidLimitAccessibleLabel = "Bid limit in USD";
    static constexpr const char* saveTitle = "Save";
    static constexpr const char* inUseTitle = "In use";
    static constexpr const char* inUseTooltip = "Includes active and unresolved auction bids.";
    static constexpr const char* detailsTitle = "Timing and safety details";
    static constexpr const char* timingDetail =
        "The timer uses your estimate: with seconds, about 10 seconds before the estimated close; with seconds "
        "blank, about 60 seconds before.";
    static constexpr const char* awakeDetail =
        "Keep Lotmark running and the computer awake. Manual sleep or closing a laptop lid interrupts pending "
        "actions.";
    static constexpr const char* endorsementNote = "Not endorsed by eBay";
    static constexpr const char* replaceNote =
        "Quit Lotmark and replace it in your file manager after scheduled actions finish. The update will not "
        "install or restart automatically.";

    // "$" + reserved + " of $" + cap, each with two decimals and no grouping.
    static std::string amountsText(std::int64_t reservedCents, std::int64_t capCents);

    // "Version " + version + " · Build " + build; an absent value reads "Development" or "—".
    static std::string versionLine(const std::optional<std::string>& version, const std::optional<std::string>& build);
    // The same from this build's settings, where an empty setting is absent.
    static std::string versionLine();

    static std::string updateButtonTitle(bool checking);
    static bool updateButtonEnabled(bool checking) { return !checking; }

    // The three rows of an available release. The download link is there only when the
    // release's address may be opened.
    struct UpdateRows {
        std::string headline;       // "Update available · " + version
        std::string downloadTitle;  // "Download Build " + build
        std::optional<std::string> downloadAddress;
        std::string note;
    };
    // What stands under the links row, top to bottom: the release rows, then the message.
    struct UpdateArea {
        std::optional<UpdateRows> rows;
        std::optional<std::string> message;
        bool empty() const { return !rows && !message; }
    };
    static UpdateArea updateArea(const std::optional<VerifiedUpdate>& availableUpdate, const std::string& message);
    static UpdateArea updateArea(const UpdateDiscovery& discovery) {
        return updateArea(discovery.availableUpdate(), discovery.message());
    }

    // The links row: title and address, in order.
    struct Link {
        std::string title;
        std::string address;
    };
    static std::vector<Link> links();

    // An address the desktop may open: an absolute https URL with a host and no user
    // information. Anything else (file:, a custom scheme, plain http) is never handed on.
    static bool isOpenableAddress(std::string_view address);

    // Hands the address to the desktop (the default browser) only when it may be opened;
    // answers whether it did.
    using Opener = std::function<void(const std::string& address)>;
    static bool openLink(const std::string& address, const Opener& opener);
};

}  // namespace lotmark
