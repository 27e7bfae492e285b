/*
 * Reads typed item numbers and dollar amounts strictly, throwing a SafetyError instead of
 * correcting what was typed. Both functions cut the text with split() and check the pieces;
 * amounts are computed in integers, so no rounding occurs.
 */
#include "rules/manual_input.hpp"

#include "base/errors.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "rules/limits.hpp"

#include <vector>

namespace lotmark {

namespace {

// With keepEmpty, ".5" gives an empty piece and "5", so a missing part stays visible; without it,
// leading and doubled separators vanish. At least one piece results when keepEmpty is set.
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (keepEmpty || !piece.empty()) pieces.push_back(piece);
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

}  // namespace

std::string ManualInput::item(std::string_view text) {
    if (text.size() == 12 && text::isAsciiDigits(text)) return std::string(text);

    const auto url = Url::parse(text);
    if (!url || url->scheme() != "lotmark-fixture" || url->host() != "prepared" || url->query() || url->fragment())
        throw SafetyError::invalidItem();
    // A named copy, because the pieces are views into it.
    const std::string path = url->path();
    const auto pieces = split(path, '/', false);
    if (pieces.size() != 2 || pieces[0] != "item") throw SafetyError::invalidItem();
    // Only the twelve-digit form is accepted here, so this recursion stops.
    if (!(pieces[1].size() == 12 && text::isAsciiDigits(pieces[1]))) throw SafetyError::invalidItem();
    return std::string(pieces[1]);
}

std::int64_t ManualInput::cents(std::string_view text) {
    const auto pieces = split(text, '.', true);
    if (pieces.size() > 2 || pieces[0].empty()) throw SafetyError::invalidAmount();
    for (auto piece : pieces)
        if (!text::isAsciiDigits(piece)) throw SafetyError::invalidAmount();
    if (pieces.size() == 2 && pieces[1].size() > 2) throw SafetyError::invalidAmount();

    const auto dollars = numbers::parseInteger(pieces[0]);
    // Bounding the dollars before multiplying keeps the sum below from overflowing.
    if (!dollars || *dollars > limits::maximumAmountCents / 100) throw SafetyError::invalidAmount();
    std::int64_t fraction = 0;
    if (pieces.size() == 2) {
        // The first decimal is tens of cents: "12.5" gives 50 and so 1250, while "12.05" gives 0
        // plus 5 and so 1205.
        fraction = (pieces[1][0] - '0') * 10;
        if (pieces[1].size() == 2) fraction += pieces[1][1] - '0';
    }
    const std::int64_t result = *dollars * 100 + fraction;
    // Still needed after the dollar check: "1000.01" passes that with 1000 but makes 100001 cents,
    // and "0" makes 0.
    if (result < limits::minimumAmountCents || result > limits::maximumAmountCents) throw SafetyError::invalidAmount();
    return result;
}

}  // namespace lotmark
