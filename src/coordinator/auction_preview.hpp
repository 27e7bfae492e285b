#pragma once

#include "base/date.hpp"
#include "base/json_codec.hpp"
#include "base/json_fields.hpp"
#include "base/url.hpp"
#include "base/uuid.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/preparation_clock.hpp"
#include "rules/preparation_timing.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark {

// An auction the owner has linked to a manual tab but not yet authorized: the listing,
// the maximum and countdown exactly as typed, and, once synchronized, its timing and
// dispatch target. Open while `cancelledAt` is empty; a cancelled one is a History row.
struct AuctionPreview {
    std::string item;
    Url listing;
    std::string amount;
    std::string hours;
    std::string minutes;
    std::string seconds;
    std::optional<Date> target;
    std::optional<PreparationTiming> timing;
    std::optional<Date> cancelledAt;

    // A new open preview: empty texts, nothing synchronized.
    AuctionPreview(std::string item, Url listing);

    bool isOpen() const { return !cancelledAt; }

    // The item while open; once cancelled the item, "-cancelled-" and the cancellation
    // time in seconds since 1970, shortest fixed notation with at least one decimal.
    std::string id() const;

    // The countdown texts read with SynchronizedCountdown::parse, an empty hours or
    // minutes text meaning 0. Throws QueueError or CountdownEntryError.
    CountdownEntry countdownEntry() const;
    // The typed maximum as exact hundredths of a dollar (2550 for "25.5"): 1 to 12 digits,
    // optionally a point and 1 or 2 digits, after trimming blanks, above zero; else none.
    std::optional<std::int64_t> validatedAmount() const;
    // The saved timing, when it still belongs to these texts and is valid at `at`.
    // Throws PreparationTimingError, QueueError or CountdownEntryError.
    PreparationTiming checkedTiming(const PreparationClock& at) const;

    // One object of auction-previews.json; fromJson throws json::DecodeError.
    json::Json toJson() const;
    static AuctionPreview fromJson(const json::Json& value);

    bool operator==(const AuctionPreview&) const = default;

private:
    // The keys of its object in their stored order, with their codecs.
    static const json::Field<AuctionPreview> fields[];
};

// What the workspace shows: an open preview (by item), a practice tab or a ledger record.
class AuctionSelection {
public:
    enum class Case { preview, practice, live };

    static AuctionSelection preview(std::string item) { return AuctionSelection(Case::preview, std::move(item), {}); }
    static AuctionSelection practice(const Uuid& tab) { return AuctionSelection(Case::practice, {}, tab); }
    static AuctionSelection live(const Uuid& record) { return AuctionSelection(Case::live, {}, record); }

    Case kind() const { return kind_; }
    // The payload of `preview`.
    const std::string& item() const { return item_; }
    // The payload of `practice` and `live`.
    const Uuid& id() const { return id_; }

    bool operator==(const AuctionSelection& other) const {
        if (kind_ != other.kind_) return false;
        return kind_ == Case::preview ? item_ == other.item_ : id_ == other.id_;
    }

private:
    AuctionSelection(Case kind, std::string item, Uuid id) : kind_(kind), item_(std::move(item)), id_(id) {}
    Case kind_;
    std::string item_;
    Uuid id_;
};

// The reading of the three countdown fields of a preview.
struct SynchronizedCountdown {
    // Each text trimmed of blanks (space separators and tabs, not line breaks), then an
    // optional sign and ASCII digits within int64; empty seconds mean none were entered.
    // Throws QueueError ("Enter whole hours and minutes. Seconds are optional.") or the
    // CountdownEntryError of the range checks.
    static CountdownEntry parse(std::string_view hours, std::string_view minutes, std::string_view seconds);

    static constexpr const char* wholeNumbersMessage = "Enter whole hours and minutes. Seconds are optional.";
};

}  // namespace lotmark
