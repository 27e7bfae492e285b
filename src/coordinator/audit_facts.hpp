#pragma once

#include "base/json_codec.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What History reads of the audit log. History classifies every finished record on every
// refresh; the log keeps, per record, what its events told about the click as they are
// logged (or loaded), so a refresh never walks the events.
namespace lotmark::audit {

// The fields of one event that History's outcome reads. A key counts only with the JSON
// type given; any other type is absent.
struct HistoryFields {
    std::optional<std::string> event;  // the event's name
    std::optional<std::string> recordID;
    std::optional<std::string> authorizationID;
    std::optional<bool> didInvoke;
    std::optional<bool> clickEventObserved;
    std::optional<std::string> phase;
    std::optional<std::string> invocationResult;
    std::optional<std::string> refusalReason;

    static HistoryFields of(const json::Json& event);
};

// What events tell about a record's click.
struct ClickFacts {
    // "liveClickInvocationEvidence" with "didInvoke" or "clickEventObserved" true.
    bool invocationEvidence = false;
    // "liveDispatchGate" at "final-control-revalidation" with "no-invocation" for "disabled-control".
    bool disabledControlRefusal = false;

    ClickFacts& operator|=(const ClickFacts& other) {
        invocationEvidence = invocationEvidence || other.invocationEvidence;
        disabledControlRefusal = disabledControlRefusal || other.disabledControlRefusal;
        return *this;
    }
    bool any() const { return invocationEvidence || disabledControlRefusal; }
    bool operator==(const ClickFacts&) const = default;
};

// What one event tells, whichever record it names.
ClickFacts clickFacts(const HistoryFields& fields);

// The click facts of every record, by its "recordID" text and the event's
// "authorizationID" text (or its absence). Only events that tell something are kept.
class RecordFacts {
public:
    void add(const HistoryFields& fields);
    // What the events of this record id under exactly this authorization id (or none) tell.
    ClickFacts of(std::string_view recordID, const std::optional<std::string>& authorizationID) const;

private:
    struct Entry {
        std::optional<std::string> authorizationID;
        ClickFacts facts;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::vector<Entry>, Hash, std::equal_to<>> records_;
};

}  // namespace lotmark::audit
