/*
 * Decides whether a prepared page may be acted on in a given scope, and carries the page, the
 * close evidence and the whole grant to and from JSON. Each type has one table of keys that serves
 * both toJson and fromJson, so the two directions can't drift apart. The grant's table nests the
 * other two types. fromJson doesn't itself call valid, so a decoded identity still has to be
 * checked before use.
 */
#include "rules/live_authorization.hpp"

#include "base/numbers.hpp"
#include "base/url.hpp"
#include "rules/limits.hpp"
#include "rules/manual_browser_policy.hpp"

namespace lotmark {

bool LivePreparedIdentity::valid(LiveExecutionScope scope) const {
    const auto parsed = Url::parse(url);
    // These rules hold in either scope. An identity left at its defaults fails several of them:
    // generation 0, an empty selection, no currency and 0 cents.
    if (!parsed || generation < 1 || selection.empty() || currency != "USD" ||
        maximumCents < limits::minimumAmountCents || maximumCents > limits::maximumAmountCents ||
        !ManualBrowserPolicy::validItem(item))
        return false;
    switch (scope) {
    // The item must agree in two places, the stored field and the URL, so that one item's grant
    // can't be paired with another item's page. The host is tested before it is dereferenced to
    // build the expected origin.
    case LiveExecutionScope::ebay:
        // An explicit port, even ":443", is refused: the origin must be exactly scheme and host.
        return parsed->scheme() == "https" && !parsed->port() && ManualBrowserPolicy::permits(*parsed, true) &&
               ManualBrowserPolicy::item(*parsed) == item && parsed->host() && !parsed->host()->empty() &&
               origin == "https://" + *parsed->host() && ManualBrowserPolicy::ebayDomain(*parsed).has_value();
    case LiveExecutionScope::fixtureOnly: {
        // An absent port leaves this empty, and an empty optional never equals 18752, so the URL
        // has to name the port.
        const auto port = parsed->port() ? numbers::parseInteger(*parsed->port()) : std::nullopt;
        // For an item 123456789007 the path must be exactly "/itm/123456789007", with nothing
        // after the number.
        return parsed->scheme() == "http" && parsed->host() == "127.0.0.1" && port == 18752 &&
               parsed->percentEncodedPath() == "/itm/" + item && origin == "http://127.0.0.1:18752";
    }
    }
    // A scope value that no case handles is refused.
    return false;
}

namespace {

// Stored by raw value; an unknown one refuses the grant.
struct ScopeCodec {
    static void write(json::Writer& writer, std::string_view key, LiveExecutionScope scope) {
        writer.put(key, rawValue(scope));
    }
    static LiveExecutionScope read(const json::Reader& reader, std::string_view key) {
        const auto scope = liveExecutionScopeFromRawValue(reader.string(key));
        // Thrown rather than passed over: the grant's scope is optional, so an unknown value read
        // as empty would look the same as an absent key.
        if (!scope) throw json::DecodeError("unknown scope at key \"" + std::string(key) + "\"");
        return *scope;
    }
};

}  // namespace

// The key strings are the stored form. Renaming one would make records already written fail to
// decode, while the C++ member behind it can be renamed freely.
const json::Field<LivePreparedIdentity> LivePreparedIdentity::fields[] = {
    json::field<&LivePreparedIdentity::item>("item"),
    json::field<&LivePreparedIdentity::tab>("tab"),
    json::field<&LivePreparedIdentity::url>("url"),
    json::field<&LivePreparedIdentity::origin>("origin"),
    json::field<&LivePreparedIdentity::generation>("generation"),
    json::field<&LivePreparedIdentity::selection>("selection"),
    json::field<&LivePreparedIdentity::maximumCents>("maximumCents"),
    json::field<&LivePreparedIdentity::currency>("currency"),
};

json::OrderedJson LivePreparedIdentity::toJson() const {
    return json::encodeFields<LivePreparedIdentity>(*this, fields);
}

LivePreparedIdentity LivePreparedIdentity::fromJson(const json::Json& value) {
    return json::decodeFields<LivePreparedIdentity>(value, {}, fields);
}

// Reached from the grant's own table through its "close" key, where the whole object may be
// absent.
const json::Field<OfficialCloseEvidence> OfficialCloseEvidence::fields[] = {
    json::field<&OfficialCloseEvidence::item>("item"),
    json::field<&OfficialCloseEvidence::reference>("reference"),
    json::field<&OfficialCloseEvidence::close>("close"),
    json::field<&OfficialCloseEvidence::observedAt>("observedAt"),
    json::field<&OfficialCloseEvidence::uncertainty>("uncertainty"),
};

json::OrderedJson OfficialCloseEvidence::toJson() const {
    return json::encodeFields<OfficialCloseEvidence>(*this, fields);
}

OfficialCloseEvidence OfficialCloseEvidence::fromJson(const json::Json& value) {
    return json::decodeFields<OfficialCloseEvidence>(value, {}, fields);
}

// A member left out of this table would not survive the round trip, and the grant read back could
// then differ from the confirmed one, which admit compares field by field. estimatedClose and
// target are stored although the countdown determines them, so that admit can derive them again
// and compare.
const json::Field<LiveAuthorization> LiveAuthorization::fields[] = {
    json::field<&LiveAuthorization::id>("id"),
    json::field<&LiveAuthorization::prepared, json::NestedCodec<LivePreparedIdentity>>("prepared"),
    json::field<&LiveAuthorization::policyVersion>("policyVersion"),
    json::field<&LiveAuthorization::scope, json::OptionalCodec<ScopeCodec>>("scope"),
    json::field<&LiveAuthorization::ownerConfirmedMaximum>("ownerConfirmedMaximum"),
    json::field<&LiveAuthorization::ownerConfirmedAt>("ownerConfirmedAt"),
    json::field<&LiveAuthorization::totalExposureCents>("totalExposureCents"),
    json::field<&LiveAuthorization::hours>("hours"),
    json::field<&LiveAuthorization::minutes>("minutes"),
    json::field<&LiveAuthorization::seconds>("seconds"),
    json::field<&LiveAuthorization::synchronizedAt>("synchronizedAt"),
    json::field<&LiveAuthorization::estimatedClose>("estimatedClose"),
    json::field<&LiveAuthorization::createdAt>("createdAt"),
    json::field<&LiveAuthorization::expires>("expires"),
    json::field<&LiveAuthorization::target>("target"),
    json::field<&LiveAuthorization::close, json::OptionalCodec<json::NestedCodec<OfficialCloseEvidence>>>("close"),
};

json::OrderedJson LiveAuthorization::toJson() const { return json::encodeFields<LiveAuthorization>(*this, fields); }

LiveAuthorization LiveAuthorization::fromJson(const json::Json& value) {
    return json::decodeFields<LiveAuthorization>(value, {}, fields);
}

}  // namespace lotmark
