#pragma once

#include "base/json_codec.hpp"
#include "browser/web_view.hpp"
#include "rules/live_authorization.hpp"
#include "rules/live_release_policy.hpp"
#include "support/manual_clock.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace lotmark::testing {

// The item page of the loopback test server that fixture-scope authorizations act on.
constexpr const char* fixtureItem = "123456789012";
constexpr const char* fixtureOrigin = "http://127.0.0.1:18752";
constexpr const char* fixtureItemURL = "http://127.0.0.1:18752/itm/123456789012";

// The item page that the loopback test servers serve: the marketplace's bid confirmation of
// `item` for a maximum of `cents`, one form that POSTs "amount=<cents>" to /bid through its
// "Confirm bid" button.
std::string bidConfirmationPage(const std::string& item = fixtureItem, std::int64_t cents = 1500);

// A live authorization of scope fixtureOnly for `prepared`, confirmed and created at
// `synchronizedAt`, with the countdown 0 h 0 min `seconds` s (target = synchronizedAt +
// seconds - 10) and the practice policy's lateness.
LiveAuthorization fixtureAuthorization(const LivePreparedIdentity& prepared, Date synchronizedAt,
                                       std::int64_t seconds = 12,
                                       const LiveReleasePolicy& policy = LiveReleasePolicy::practice());

// A number argument of a page-script call, if the call has it as a number.
std::optional<double> numberArgument(const web::ScriptArguments& arguments, const std::string& key);

// The page's report of a final click it made inside its window, for the click call made
// with `arguments`: invoked at `wall`, 5 ms past the page-clock bound it was granted, one
// trusted click and one POST submission of its form.
json::Json invokedClickReport(const web::ScriptArguments& arguments, Date wall);

}  // namespace lotmark::testing
