#pragma once

#include "base/json_codec.hpp"
#include "base/uuid.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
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

// Which events belong to a record: those naming its id and exactly its live authorization's id,
// or no authorization id when it has none. Events carry ids as upper-case text; one in any other
// form names no record.
struct RecordKey {
    Uuid record;
    std::optional<Uuid> authorization;
    bool operator==(const RecordKey&) const = default;
};

// The click facts of every record, by the event's record id and authorization id (or its
// absence). Only events that tell something are kept.
class RecordFacts {
public:
    void add(const HistoryFields& fields);
    // What the events under exactly this key tell.
    ClickFacts of(const RecordKey& key) const;

    // How many times some record's facts have grown; the records whose facts grew after the
    // first `since` of those times, in order (a record may come more than once).
    std::size_t changes() const { return changed_.size(); }
    std::span<const Uuid> changedSince(std::size_t since) const;

private:
    struct Entry {
        std::optional<Uuid> authorization;
        ClickFacts facts;
    };
    std::unordered_map<Uuid, std::vector<Entry>> records_;
    std::vector<Uuid> changed_;
};

}  // namespace lotmark::audit
