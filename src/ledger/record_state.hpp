#pragma once

#include <string_view>

namespace lotmark {

// The state an auction record is in. Stored by name in queue.json, the History archive
// and the audit events; the names convert only through the two functions below.
enum class RecordState {
    ready,
    armed,
    claimed,
    attempting,
    attempted,
    executed,
    settled,
    rejected,
    cancelled,
    expired,
    interrupted,
    invalid,
    unknown,
    accepted,
    // A stored name this version does not know. Decoding keeps it so that the load rules,
    // not the decoder, refuse the file; nothing assigns it otherwise.
    unrecognized,
};

// The stored name of `state` ("unrecognized" for the placeholder).
std::string_view recordStateName(RecordState state);
// The state stored as `name`, case-sensitive; `unrecognized` for any other name.
RecordState recordStateNamed(std::string_view name);

}  // namespace lotmark
