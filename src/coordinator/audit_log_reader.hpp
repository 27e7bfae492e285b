#pragma once

#include "coordinator/audit_facts.hpp"

#include <cstddef>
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
std::optional<WrittenLog> readWrittenForm(std::string_view text, Unread* unread = nullptr);

}  // namespace lotmark::audit
