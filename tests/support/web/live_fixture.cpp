/*
 * Builds the pieces that live-bid tests share: the confirmation page a loopback server hands out,
 * an authorization limited to the fixture scope, and the report a page script would return after
 * its final click. The three join up through plain values: the page carries the amount in cents,
 * the authorization takes its maximum from the prepared identity, and the report is computed from
 * the arguments of the click call it answers. Nothing here keeps state between calls.
 */
#include "support/web/live_fixture.hpp"

#include "rules/countdown_entry.hpp"

#include <cstdio>

namespace lotmark::testing {

std::string bidConfirmationPage(const std::string& item, std::int64_t cents) {
    char dollars[32];
    // Integer division and remainder avoid floating-point rounding, and %02lld keeps the leading
    // zero: 1505 cents gives 15 and 5, printed as "15.05". The form field below carries the
    // undivided cents instead.
    std::snprintf(dollars, sizeof dollars, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Review and confirm your bid</title></head>"
           "<body><h1>Review your bid</h1><p>Item " +
           item + " · Your max bid: US $" + dollars +
           "</p>"
           "<form method=\"post\" action=\"/bid\"><input type=\"hidden\" name=\"amount\" value=\"" +
           std::to_string(cents) +
           "\">"
           "<button type=\"submit\" id=\"confirm\">Confirm bid</button></form></body></html>";
}

LiveAuthorization fixtureAuthorization(const LivePreparedIdentity& prepared, Date synchronizedAt, std::int64_t seconds,
                                       const LiveReleasePolicy& policy) {
    const CountdownEntry countdown(0, 0, seconds);
    const Date target = synchronizedAt + static_cast<double>(countdown.delayAfterArmingSeconds());
    // The last instant passed is the target plus the policy's lateness, so another policy moves it
    // while the target stays put.
    return LiveAuthorization(Uuid::random(), prepared, policy, LiveExecutionScope::fixtureOnly, true, synchronizedAt,
                             prepared.maximumCents, countdown, synchronizedAt, synchronizedAt,
                             target + policy.latenessSeconds());
}

std::optional<double> numberArgument(const web::ScriptArguments& arguments, const std::string& key) {
    for (const auto& [name, value] : arguments) {
        // The type is tested before std::get, which would throw on a string argument; such an
        // entry is passed over like a missing one.
        if (name == key && std::holds_alternative<double>(value)) return std::get<double>(value);
    }
    return std::nullopt;
}

json::Json invokedClickReport(const web::ScriptArguments& arguments, Date wall) {
    // Without a numeric performanceEarliest the bound counts as 0, and the report then says 5.
    const double earliest = numberArgument(arguments, "performanceEarliest").value_or(0);
    return {{"didInvoke", true},
            {"invokedAt", wall.epochMilliseconds()},
            {"invokedPerformance", earliest + 5},
            {"preflightPassed", true},
            {"refusal", nullptr},
            {"clickEventObserved", true},
            {"clickEventCount", 1},
            {"formSubmitCount", 1},
            {"formSubmitObserved", true},
            {"formMethod", "POST"}};
}

}  // namespace lotmark::testing
