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
    if (fields.event == events::invocationEvidence)
        facts.invocationEvidence = fields.didInvoke == true || fields.clickEventObserved == true;
    facts.disabledControlRefusal =
        fields.event == events::dispatchGate && fields.phase == events::finalControlRevalidation &&
        fields.invocationResult == events::noInvocation && fields.refusalReason == events::disabledControl;
    return facts;
}

void RecordFacts::add(const HistoryFields& fields) {
    if (!fields.recordID) return;
    const ClickFacts facts = clickFacts(fields);
    if (!facts.any()) return;
    std::vector<Entry>& entries = records_[*fields.recordID];
    for (Entry& entry : entries) {
        if (entry.authorizationID == fields.authorizationID) {
            entry.facts |= facts;
            return;
        }
    }
    entries.push_back({fields.authorizationID, facts});
}

ClickFacts RecordFacts::of(std::string_view recordID, const std::optional<std::string>& authorizationID) const {
    const auto found = records_.find(recordID);
    if (found == records_.end()) return {};
    for (const Entry& entry : found->second)
        if (entry.authorizationID == authorizationID) return entry.facts;
    return {};
}

}  // namespace lotmark::audit
