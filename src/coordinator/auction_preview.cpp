/*
 * Reads the typed texts of a preview as numbers, checks them against its saved timing and carries
 * the preview to and from JSON. The texts stay as typed and are parsed again on each call, so a
 * result follows their present content. A timing is handed out once target, amount and countdown
 * have all passed. Saving and loading run over the same field table.
 */
#include "coordinator/auction_preview.hpp"

#include "base/errors.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

#include <charconv>
#include <limits>

namespace lotmark {

namespace {

// An optional single sign, then ASCII digits, within int64.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // The plus is taken off here and digits must follow, so "+-5" gives none instead of being
    // parsed as "-5".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text::isAsciiDigits(text)) return std::nullopt;
    }
    return numbers::parseInteger(text);
}

std::int64_t requiredWholeNumber(std::string_view text) {
    auto value = wholeNumber(text::trimWhitespace(text));
    if (!value) throw QueueError::rejected(SynchronizedCountdown::wholeNumbersMessage);
    return *value;
}

// Epoch seconds in the shortest fixed notation that reads back the same, always with a
// fraction: 1700000000.0, 1700000000.25.
std::string epochText(double seconds) {
    // Room for a finite double in fixed notation: up to 309 digits before the point, or about 325
    // places after it for the tiniest ones.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (ec != std::errc()) return numbers::formatDouble(seconds);
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

AuctionPreview::AuctionPreview(std::string item, Url listing) : item(std::move(item)), listing(std::move(listing)) {}

std::string AuctionPreview::id() const {
    if (!cancelledAt) return item;
    return item + "-cancelled-" + epochText(cancelledAt->epochSeconds());
}

CountdownEntry AuctionPreview::countdownEntry() const {
    // Only a truly empty text becomes "0"; one of blanks goes on as typed. Seconds need no
    // default, since parse takes empty ones as not entered.
    return SynchronizedCountdown::parse(hours.empty() ? "0" : hours, minutes.empty() ? "0" : minutes, seconds);
}

std::optional<std::int64_t> AuctionPreview::validatedAmount() const {
    const std::string_view text = text::trimWhitespace(amount);
    const std::size_t point = text.find('.');
    // Without a point this takes the whole text. With two, as in "1.2.3", the fraction is "2.3"
    // and fails the digit test.
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.size() < 1 || whole.size() > 12 || !text::isAsciiDigits(whole)) return std::nullopt;
    // Tested by the point, not by an empty fraction, so "25." is refused while "25" passes.
    if (point != std::string_view::npos &&
        (fraction.size() < 1 || fraction.size() > 2 || !text::isAsciiDigits(fraction)))
        return std::nullopt;
    // At most 12 + 2 digits: far inside int64.
    std::int64_t hundredths = *numbers::parseInteger(whole) * 100;
    if (!fraction.empty()) {
        const std::int64_t digits = *numbers::parseInteger(fraction);
        // A single digit stands for tenths: "25.5" gives 2500 + 50, "25.05" gives 2500 + 5.
        hundredths += fraction.size() == 1 ? digits * 10 : digits;
    }
    if (hundredths <= 0) return std::nullopt;
    return hundredths;
}

PreparationTiming AuctionPreview::checkedTiming(const PreparationClock& at) const {
    if (!timing) throw PreparationTimingError::missing();
    if (!target || *target != timing->target) throw PreparationTimingError::inconsistent();
    if (!validatedAmount()) throw PreparationTimingError::inconsistent();
    const CountdownEntry entry = countdownEntry();
    // Called for its exceptions: a countdown or clock it refuses leaves by a throw before the
    // timing is returned.
    timing->checkedElapsed(entry, at);
    return *timing;
}

namespace {

// The listing as its text; a text that is not a URL refuses the file.
struct ListingCodec {
    static void write(json::Writer& writer, std::string_view key, const Url& listing) {
        writer.put(key, listing.absoluteString());
    }
    static Url read(const json::Reader& reader, std::string_view key) {
        auto listing = Url::parse(reader.string(key));
        if (!listing) throw json::DecodeError("The listing of a saved preview is not a URL.");
        return std::move(*listing);
    }
};

}  // namespace

// A member missing from this table would be neither saved nor restored, and would come back with
// the placeholder's value.
const json::Field<AuctionPreview> AuctionPreview::fields[] = {
    json::field<&AuctionPreview::item>("item"),
    json::field<&AuctionPreview::listing, ListingCodec>("listing"),
    json::field<&AuctionPreview::amount>("amount"),
    json::field<&AuctionPreview::hours>("hours"),
    json::field<&AuctionPreview::minutes>("minutes"),
    json::field<&AuctionPreview::seconds>("seconds"),
    json::field<&AuctionPreview::target>("target"),
    json::field<&AuctionPreview::timing>("timing"),
    json::field<&AuctionPreview::cancelledAt>("cancelledAt"),
};

json::Json AuctionPreview::toJson() const {
    json::OrderedJson encoded = json::encodeFields<AuctionPreview>(*this, fields);
    // Declared after `encoded` and so destroyed before it, while the object it was given still
    // exists.
    const json::DismantleOnExit dismantled(encoded);
    return json::unordered(encoded);
}

AuctionPreview AuctionPreview::fromJson(const json::Json& value) {
    // Every field is read over this placeholder, the listing included.
    static const AuctionPreview blank({}, *Url::parse("about:blank"));
    return json::decodeFields<AuctionPreview>(value, blank, fields);
}

CountdownEntry SynchronizedCountdown::parse(std::string_view hours, std::string_view minutes,
                                            std::string_view seconds) {
    const std::int64_t h = requiredWholeNumber(hours);
    const std::int64_t m = requiredWholeNumber(minutes);
    std::optional<std::int64_t> s;
    // Blank seconds stay unset, which the entry receives as distinct from a typed 0.
    if (!text::trimWhitespace(seconds).empty()) s = requiredWholeNumber(seconds);
    return CountdownEntry(h, m, s);
}

}  // namespace lotmark
