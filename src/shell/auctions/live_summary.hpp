#pragma once

#include "base/date.hpp"
#include "ledger/auction_record.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lotmark {

// The texts of an armed or executing auction's summary in the workspace's detail pane, for
// one moment; the view redraws them once a second while it is mapped.
struct LiveSummary {
    LiveSummary() = delete;

    static constexpr std::string_view idleTooltip = "Idle sleep prevention is active while an action is armed";
    static constexpr std::string_view attemptLine = "One authorized attempt \u00b7 no automatic retry";
    static constexpr std::string_view estimatedPrefix = "Estimated action time \u00b7 ";

    struct Lines {
        std::string tag;  // "Armed" or "Executing", always green
        bool idleSymbol = false;
        // Only with a deadline.
        std::optional<std::string> timer;
        std::optional<std::string> estimated;
        std::string attempt;
        bool operator==(const Lines&) const = default;
    };
    // `awake`: whether the coordinator holds its idle-sleep activity now.
    static Lines lines(const AuctionRecord& record, bool awake, Date now);
    // The same with the deadline's date in the named zone.
    static Lines lines(const AuctionRecord& record, bool awake, Date now, const std::string& zone);

    // The running timer: M:SS, or H:MM:SS from one hour, counting down to the deadline and up
    // once it has passed; whole seconds of the distance, floored.
    static std::string timerText(Date deadline, Date now);
    // "Mar 8, 2026, 01:59:30" in the local zone (month name from LC_TIME, 24-hour clock).
    static std::string dateText(Date date);
    static std::string dateText(Date date, const std::string& zone);
};

}  // namespace lotmark
