/*
 * Copies an event's entries one by one into a fresh JSON object, and only under keys named here,
 * so an unknown key cannot slip through. Tables group the keys that share one check, while keys
 * with a form of their own are handled separately. A value that fails its check is left out
 * without affecting the others, except for an unlisted refusal reason, which is replaced. The
 * input is never changed, and no state is kept between calls.
 */
#include "browser/browser_audit.hpp"

#include "base/uuid.hpp"
#include "browser/attempt_events.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace lotmark {
namespace {

namespace events = attempt_events;

// The refusal codes of the page scripts' checks.
constexpr std::array<std::string_view, 17> preflightReasons = {
    "binding-mismatch",  "control-used",          "document-changed",       "control-unavailable",
    "control-changed",   "no-confirmation",       "ambiguous-confirmation", "unsupported-confirmation",
    "ambiguous-control", events::disabledControl, "unsupported-action",     "control-detached",
    "control-hidden",    "credential-form",       "control-offscreen",      "control-not-hittable",
    "UNKNOWN",
};
constexpr std::array<std::string_view, 5> tags = {"BUTTON", "INPUT", "A", "DIV", "SPAN"};
// These keys pass on isToken alone, so a key added here lets through any short printable ASCII
// text, not just a listed word.
constexpr std::array<std::string_view, 14> tokenKeys = {
    "scope",          "controlAction",        "controlContext", "controlMode", "controlFrame", "navigationType",
    "httpMethod",     "formMethod",           "originRelation", "errorDomain", events::phase,  events::invocationResult,
    "classification", "acknowledgementState",
};
// Numbers are checked for type and finiteness, not for range: "responseStatus" may hold any
// integer here, while "httpStatus" has its own range check below.
constexpr std::array<std::string_view, 13> numberKeys = {
    "pageGeneration",           "boundPageGeneration",
    "responseStatus",           "errorCode",
    "captureWindowMs",          "clickEventCount",
    "formSubmitCount",          "targetEpochMs",
    "invocationStartedEpochMs", "invocationCompletedEpochMs",
    "clickEventEpochMs",        "invokedAtEpochMs",
    "reservationCents",
};
constexpr std::array<std::string_view, 14> booleanKeys = {
    "sourceMainFrame",         "targetMainFrame",          "mainFrame",
    events::didInvoke,         events::clickEventObserved, "clickIsTrusted",
    "clickDefaultPrevented",   "formAssociated",           "formSubmitObserved",
    "formSubmitIsTrusted",     "formSubmitMatchesControl", "formSubmitDefaultPrevented",
    "sameAuthorizationOrigin", "networkRequestObserved",
};

// Exact, case-sensitive match: "BUTTON" is in the tag table, "button" is not.
template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// At most 64 bytes from space to "~". Line breaks, tabs and non-ASCII text fail; empty text
// passes, because all_of holds for an empty range.
bool isToken(const std::string& text) {
    return text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
               // Plain char may be signed. As an unsigned value, byte 0xC3 is 195 on every
               // platform and so lies above 0x7e.
               const auto byte = static_cast<unsigned char>(c);
               return byte >= 0x20 && byte <= 0x7e;
           });
}

// Nine to fifteen ASCII digits. The text is never converted to a number, so leading zeros count
// towards the length and are kept.
bool isItem(const std::string& text) {
    return text.size() >= 9 && text.size() <= 15 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool BrowserAudit::isSafeHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    const bool allowed = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!allowed) return false;
    // front() and back() need a non-empty view, which the first check guarantees.
    if (host.front() == '.' || host.back() == '.') return false;
    return host.find("..") == std::string_view::npos;
}

json::Json BrowserAudit::fields(const json::Json& input) {
    json::Json result = json::Json::object();
    if (!input.is_object()) return result;
    // Points into the input instead of copying. A missing key gives nullptr; a JSON null gives a
    // valid pointer and then fails the type check of its block.
    const auto find = [&](std::string_view key) -> const json::Json* {
        const auto it = input.find(std::string(key));
        return it == input.end() ? nullptr : &*it;
    };

    // A reason that is not a string is dropped, but an unlisted string still leaves "UNKNOWN", so
    // the event shows that a reason was given.
    if (const auto* value = find(events::refusalReason); value && value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        result[events::refusalReason] = contains(preflightReasons, text) ? text : std::string("UNKNOWN");
    }
    if (const auto* value = find("item"); value && value->is_string() && isItem(value->get_ref<const std::string&>())) {
        result["item"] = *value;
    }
    if (const auto* value = find("tag");
        value && value->is_string() && contains(tags, value->get_ref<const std::string&>())) {
        result["tag"] = *value;
    }
    if (const auto* value = find("httpStatus"); value && value->is_number_integer()) {
        // Reading by the stored kind keeps an unsigned value above the int64_t range from turning
        // negative; both kinds then share one comparison. 404 passes, 99 and 600 do not, and 200.0
        // never gets here because it is not an integer.
        const auto status = value->is_number_unsigned() ? static_cast<long double>(value->get<std::uint64_t>())
                                                        : static_cast<long double>(value->get<std::int64_t>());
        if (status >= 100 && status <= 599) result["httpStatus"] = *value;
    }
    // Parsing serves only as a test: the text goes on as it was written, not in a normalised form.
    for (const char* key : {events::recordID, events::authorizationID}) {
        if (const auto* value = find(key);
            value && value->is_string() && Uuid::parse(value->get_ref<const std::string&>())) {
            result[key] = *value;
        }
    }
    for (const auto key : tokenKeys) {
        if (const auto* value = find(key);
            value && value->is_string() && isToken(value->get_ref<const std::string&>())) {
            result[std::string(key)] = *value;
        }
    }
    for (const auto key : numberKeys) {
        const auto* value = find(key);
        if (!value) continue;
        // Integers are copied without a detour through double, which would round values beyond
        // 2^53. Floats must be finite, since JSON has no way to write NaN or infinity.
        if (value->is_number_integer())
            result[std::string(key)] = *value;
        else if (value->is_number_float() && std::isfinite(value->get<double>()))
            result[std::string(key)] = *value;
    }
    for (const auto key : booleanKeys) {
        // Only JSON booleans count; 1 or "true" is dropped.
        if (const auto* value = find(key); value && value->is_boolean()) result[std::string(key)] = *value;
    }
    if (const auto* value = find("formActionHost");
        value && value->is_string() && isSafeHost(value->get_ref<const std::string&>())) {
        std::string host = value->get<std::string>();
        // The host is already known to be ASCII, so this simple mapping is enough: "Shop.Example"
        // is logged as "shop.example".
        std::transform(host.begin(), host.end(), host.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
        result["formActionHost"] = host;
    }
    return result;
}

}  // namespace lotmark
