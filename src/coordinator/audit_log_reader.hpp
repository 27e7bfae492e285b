#pragma once

#include "base/json_codec.hpp"
#include "coordinator/audit_facts.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Start-up's fast reading of events.json: a log in the form the writer gives it is read
// without building a value per event, keeping each event's text where it stands.
namespace lotmark::audit {

struct WrittenLog {
    // Each event's text in the file (exactly what serializeEvent() makes of it), or an
    // empty view without data for one that was not in that form and is in `serialized`.
    std::vector<std::string_view> events;
    std::vector<std::string> serialized;  // in order, one per event serialized afresh
    RecordFacts facts;
};

// The events of a log text that is a JSON array of objects whose syntax is beyond doubt.
// An event in the writer's form stays as text; any other is read on its own by the strict
// reader and serialized afresh. Nothing when the text must go through the strict reader
// whole (which then gives its verdict and its errors): not an array of objects, any
// syntax error, nesting deeper than the reader allows. An event holding an object with a key
// twice, after events beyond doubt, is damage: it throws json::DecodeError naming the key.
//
// Then `unread`, when given, tells how much of the text is beyond doubt all the same: its
// first `bytes` open an array (an optional byte-order mark, space, "[") and hold whole
// objects each followed by a comma (`afterElement`), so a strict reading may resume there.
struct Unread {
    std::size_t bytes = 0;
    bool afterElement = false;
};
//
// With `budget`, an event that must be read as a value is first counted (costOf()) and
// charged to it, so a log whose values would not fit is refused before their tree is built.
class ReadingBudget;
std::optional<WrittenLog> readWrittenForm(std::string_view text, Unread* unread = nullptr,
                                          ReadingBudget* budget = nullptr);

// The cost of one event's text read as a value and serialized afresh (json::CostCounter's
// count, with the texts serializing makes).
struct EventCost {
    std::uint64_t whileRead = 0;  // its tree, its reading and the texts serializing it makes
    std::uint64_t kept = 0;       // its new text, kept
};
EventCost costOf(std::string_view event);
// The same for a whole log's text read as one tree, each event then serialized afresh.
EventCost costOfLog(std::string_view log);

// The memory a reading may still take, asked for when it first needs to know: each value it
// reads is charged before it is built, and one that would not fit throws std::bad_alloc, as
// running out would (the caller says so in memory's words).
class ReadingBudget {
public:
    explicit ReadingBudget(std::function<std::uint64_t()> room) : room_(std::move(room)) {}
    // Takes `whileRead` for a moment and keeps `kept` of it.
    void charge(std::uint64_t whileRead, std::uint64_t kept);

private:
    std::function<std::uint64_t()> room_;
    std::optional<std::uint64_t> left_;
};

}  // namespace lotmark::audit
