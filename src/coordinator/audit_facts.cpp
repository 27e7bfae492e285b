/*
 * Reduces audit events to two click facts and gathers them by record and authorization, so a
 * lookup reads results instead of events. An event is first read into HistoryFields, then add
 * derives its facts and merges them into the matching entry. Facts are switched on and never off,
 * and each growth also appends the record to a change list that readers follow by position.
 */
#include "coordinator/audit_facts.hpp"

#include "browser/attempt_events.hpp"

namespace lotmark::audit {

namespace {

namespace events = attempt_events;

std::optional<std::string> text(const json::Json& event, const char* key) {
    const auto found = event.find(key);
    if (found == event.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> boolean(const json::Json& event, const char* key) {
    const auto found = event.find(key);
    if (found == event.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

}  // namespace

HistoryFields HistoryFields::of(const json::Json& event) {
    HistoryFields fields;
    if (!event.is_object()) return fields;
    fields.event = text(event, events::nameKey);
    fields.recordID = text(event, events::recordID);
    fields.authorizationID = text(event, events::authorizationID);
    fields.didInvoke = boolean(event, events::didInvoke);
    fields.clickEventObserved = boolean(event, events::clickEventObserved);
    fields.phase = text(event, events::phase);
    fields.invocationResult = text(event, events::invocationResult);
    fields.refusalReason = text(event, events::refusalReason);
    return fields;
}

ClickFacts clickFacts(const HistoryFields& fields) {
    ClickFacts facts;
    // An absent flag compares unequal to true, so it counts the same as false.
    if (fields.event == events::invocationEvidence)
        facts.invocationEvidence = fields.didInvoke == true || fields.clickEventObserved == true;
    facts.disabledControlRefusal =
        fields.event == events::dispatchGate && fields.phase == events::finalControlRevalidation &&
        fields.invocationResult == events::noInvocation && fields.refusalReason == events::disabledControl;
    return facts;
}

namespace {

// The id an event's text names: only the form the writer gives ids, upper-case hex.
std::optional<Uuid> writtenID(const std::string& text) {
    for (const char c : text)
        if (c >= 'a' && c <= 'f') return std::nullopt;
    return Uuid::parse(text);
}

}  // namespace

void RecordFacts::add(const HistoryFields& fields) {
    if (!fields.recordID) return;
    const ClickFacts facts = clickFacts(fields);
    // Checked before the ids are parsed, so an event that tells nothing leaves no entry behind.
    if (!facts.any()) return;
    const std::optional<Uuid> record = writtenID(*fields.recordID);
    if (!record) return;
    std::optional<Uuid> authorization;
    if (fields.authorizationID) {
        authorization = writtenID(*fields.authorizationID);
        // An unreadable authorization id drops the event. Filing it as absent would credit the
        // click to the record's key without an authorization.
        if (!authorization) return;
    }
    std::vector<Entry>& entries = records_[*record];
    for (Entry& entry : entries) {
        if (entry.authorization == authorization) {
            // Compared before and after the merge, so repeated evidence does not lengthen the
            // change list.
            const ClickFacts before = entry.facts;
            entry.facts |= facts;
            if (entry.facts != before) changed_.push_back(*record);
            return;
        }
    }
    entries.push_back({authorization, facts});
    // A new entry holds at least one fact, so it counts as growth.
    changed_.push_back(*record);
}

ClickFacts RecordFacts::of(const RecordKey& key) const {
    const auto found = records_.find(key.record);
    if (found == records_.end()) return {};
    for (const Entry& entry : found->second)
        if (entry.authorization == key.authorization) return entry.facts;
    return {};
}

std::span<const Uuid> RecordFacts::changedSince(std::size_t since) const {
    // With 5 changes, a `since` of 3 gives the last two and 5 gives none. The span points into the
    // change list, so a later add may invalidate it.
    if (since >= changed_.size()) return {};
    return std::span<const Uuid>(changed_).subspan(since);
}

}  // namespace lotmark::audit
