#pragma once

#include "base/json_codec.hpp"

#include <string>
#include <string_view>
#include <vector>

// The form of events.json: a pretty-printed array of objects with sorted keys. Each
// event is serialized once, when it is logged, so writing the log only joins texts.
namespace lotmark::audit {

// The events of a log file. Throws json::DecodeError for a text that is not one JSON
// value or is a bare scalar, SafetyError::storageFailure for anything but an array of
// objects.
std::vector<json::Json> parseLog(std::string_view text);

// Replaces what the strict codec cannot write: a string (or key) that is not UTF-8 gets
// U+FFFD for each bad byte, a non-finite number becomes null.
void sanitize(json::Json& value);

// One event as an element of the log's array: sorted keys, indented one level.
// Throws json::EncodeError for a value sanitize() would have replaced.
std::string serializeEvent(const json::Json& event);

// The whole file from the serialized events, in order.
std::string joinLog(const std::vector<std::string>& events);
// The same into `out`, whose capacity is reused (a large log is not faulted in afresh).
void joinLog(const std::vector<std::string>& events, std::string& out);

}  // namespace lotmark::audit
