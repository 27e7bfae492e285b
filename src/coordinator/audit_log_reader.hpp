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

// What reading JSON values and serializing them afresh as events costs, counted from their
// tokens without building them: the bytes their trees take while they are read,
// and the bytes their new texts keep, each an upper bound close to the allocator's own figure.
class ValueCost : public nlohmann::json_sax<json::Json> {
public:
    // `depth`: the nesting the first value starts in (1 for an event inside the log's array).
    explicit ValueCost(int depth = 0) : depth_(depth) {}

    bool null() override { return scalar(4); }
    bool boolean(bool value) override { return scalar(value ? 4 : 5); }
    bool number_integer(number_integer_t value) override;
    bool number_unsigned(number_unsigned_t value) override;
    bool number_float(number_float_t value, const string_t&) override;
    bool string(string_t& value) override;
    bool binary(binary_t&) override { return scalar(0); }
    bool start_object(std::size_t) override { return open(64); }
    bool key(string_t& value) override;
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(48); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // The trees of all values counted so far, as read whole at once.
    std::uint64_t tree() const { return tree_; }
    // Their texts as serializeEvent() writes them (the indentation of `depth` included).
    std::uint64_t text() const { return text_; }

private:
    bool scalar(std::uint64_t token);
    bool open(std::uint64_t container);
    bool close();
    // One value's place: a slot in its array (room for the array's growth included), a member
    // of its object (the map's node with its key), or the root.
    void place();

    int depth_;
    std::vector<bool> inObject_;  // per open container
    std::uint64_t tree_ = 0;
    std::uint64_t text_ = 0;
    std::uint64_t pendingKey_ = 0;  // a member's key, charged with its value
    bool first_ = true;             // no value yet in the innermost open container
};

// The cost of one event's text read as a value and serialized afresh.
struct EventCost {
    std::uint64_t whileRead = 0;  // its tree and the texts serializing it makes
    std::uint64_t kept = 0;       // its new text, kept
};
EventCost costOf(std::string_view event);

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
