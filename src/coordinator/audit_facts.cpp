#include "coordinator/audit_facts.hpp"

namespace lotmark::audit {

namespace {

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
    fields.event = text(event, "event");
    fields.recordID = text(event, "recordID");
    fields.authorizationID = text(event, "authorizationID");
    fields.didInvoke = boolean(event, "didInvoke");
    fields.clickEventObserved = boolean(event, "clickEventObserved");
    fields.phase = text(event, "phase");
    fields.invocationResult = text(event, "invocationResult");
    fields.refusalReason = text(event, "refusalReason");
    return fields;
}

ClickFacts clickFacts(const HistoryFields& fields) {
    ClickFacts facts;
    if (fields.event == "liveClickInvocationEvidence")
        facts.invocationEvidence = fields.didInvoke == true || fields.clickEventObserved == true;
    facts.disabledControlRefusal = fields.event == "liveDispatchGate" && fields.phase == "final-control-revalidation" &&
                                   fields.invocationResult == "no-invocation" &&
                                   fields.refusalReason == "disabled-control";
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
