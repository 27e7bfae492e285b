#include "rules/live_authorization.hpp"

#include "base/numbers.hpp"
#include "base/url.hpp"
#include "rules/limits.hpp"
#include "rules/manual_browser_policy.hpp"

namespace lotmark {

bool LivePreparedIdentity::valid(LiveExecutionScope scope) const {
    const auto parsed = Url::parse(url);
    if (!parsed || generation < 1 || selection.empty() || currency != "USD" ||
        maximumCents < limits::minimumAmountCents || maximumCents > limits::maximumAmountCents ||
        !ManualBrowserPolicy::validItem(item))
        return false;
    switch (scope) {
    case LiveExecutionScope::ebay:
        // An explicit port, even ":443", is refused: the origin must be exactly scheme and host.
        return parsed->scheme() == "https" && !parsed->port() && ManualBrowserPolicy::permits(*parsed, true) &&
               ManualBrowserPolicy::item(*parsed) == item && parsed->host() && !parsed->host()->empty() &&
               origin == "https://" + *parsed->host() && ManualBrowserPolicy::ebayDomain(*parsed).has_value();
    case LiveExecutionScope::fixtureOnly: {
        const auto port = parsed->port() ? numbers::parseInteger(*parsed->port()) : std::nullopt;
        return parsed->scheme() == "http" && parsed->host() == "127.0.0.1" && port == 18752 &&
               parsed->percentEncodedPath() == "/itm/" + item && origin == "http://127.0.0.1:18752";
    }
    }
    return false;
}

json::OrderedJson LivePreparedIdentity::toJson() const {
    return json::Writer()
        .put("item", item)
        .put("tab", tab)
        .put("url", url)
        .put("origin", origin)
        .put("generation", generation)
        .put("selection", selection)
        .put("maximumCents", maximumCents)
        .put("currency", currency)
        .take();
}

LivePreparedIdentity LivePreparedIdentity::fromJson(const json::Json& value) {
    const json::Reader reader(value);
    LivePreparedIdentity identity;
    identity.item = reader.string("item");
    identity.tab = reader.uuid("tab");
    identity.url = reader.string("url");
    identity.origin = reader.string("origin");
    identity.generation = reader.integer("generation");
    identity.selection = reader.string("selection");
    identity.maximumCents = reader.integer("maximumCents");
    identity.currency = reader.string("currency");
    return identity;
}

json::OrderedJson OfficialCloseEvidence::toJson() const {
    return json::Writer()
        .put("item", item)
        .put("reference", reference)
        .put("close", close)
        .put("observedAt", observedAt)
        .put("uncertainty", uncertainty)
        .take();
}

OfficialCloseEvidence OfficialCloseEvidence::fromJson(const json::Json& value) {
    const json::Reader reader(value);
    OfficialCloseEvidence evidence;
    evidence.item = reader.string("item");
    evidence.reference = reader.string("reference");
    evidence.close = reader.date("close");
    evidence.observedAt = reader.date("observedAt");
    evidence.uncertainty = reader.number("uncertainty");
    return evidence;
}

json::OrderedJson LiveAuthorization::toJson() const {
    json::Writer writer;
    writer.put("id", id).put("prepared", prepared.toJson()).putOptional("policyVersion", policyVersion);
    if (scope) writer.put("scope", rawValue(*scope));
    writer.putOptional("ownerConfirmedMaximum", ownerConfirmedMaximum)
        .putOptional("ownerConfirmedAt", ownerConfirmedAt)
        .put("totalExposureCents", totalExposureCents)
        .put("hours", hours)
        .put("minutes", minutes)
        .putOptional("seconds", seconds)
        .put("synchronizedAt", synchronizedAt)
        .putOptional("estimatedClose", estimatedClose)
        .put("createdAt", createdAt)
        .put("expires", expires)
        .put("target", target);
    if (close) writer.put("close", close->toJson());
    return writer.take();
}

LiveAuthorization LiveAuthorization::fromJson(const json::Json& value) {
    const json::Reader reader(value);
    LiveAuthorization grant;
    grant.id = reader.uuid("id");
    try {
        grant.prepared = LivePreparedIdentity::fromJson(reader.object("prepared"));
    } catch (const json::DecodeError& error) {
        throw json::DecodeError(std::string(error.what()) + " in \"prepared\"");
    }
    grant.policyVersion = reader.optionalString("policyVersion");
    if (const auto raw = reader.optionalString("scope")) {
        grant.scope = liveExecutionScopeFromRawValue(*raw);
        if (!grant.scope) throw json::DecodeError("unknown scope at key \"scope\"");
    }
    grant.ownerConfirmedMaximum = reader.optionalBoolean("ownerConfirmedMaximum");
    grant.ownerConfirmedAt = reader.optionalDate("ownerConfirmedAt");
    grant.totalExposureCents = reader.integer("totalExposureCents");
    grant.hours = reader.integer("hours");
    grant.minutes = reader.integer("minutes");
    grant.seconds = reader.optionalInteger("seconds");
    grant.synchronizedAt = reader.date("synchronizedAt");
    grant.estimatedClose = reader.optionalDate("estimatedClose");
    grant.createdAt = reader.date("createdAt");
    grant.expires = reader.date("expires");
    grant.target = reader.date("target");
    if (const json::Json* close = reader.optionalObject("close")) {
        try {
            grant.close = OfficialCloseEvidence::fromJson(*close);
        } catch (const json::DecodeError& error) {
            throw json::DecodeError(std::string(error.what()) + " in \"close\"");
        }
    }
    return grant;
}

}  // namespace lotmark
