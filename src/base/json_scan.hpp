#pragma once

#include "base/json_codec.hpp"

#include <string_view>

namespace lotmark::json {

// Reads a whole text as parse() does, handing its tokens to `handler` in order (the
// library's SAX interface) instead of building a value: the same errors, with the same
// words, for the same texts. The handler's own parse_error() is never called.
void scan(std::string_view text, nlohmann::json_sax<Json>& handler);
// As scan() for the text `opening` followed by `rest`, without joining them. `opening` holds
// brackets, braces and commas only: the state a reader resumes in after a part of a text
// known to be good. An error's line and column are counted from the start of `opening`.
void scan(std::string_view opening, std::string_view rest, nlohmann::json_sax<Json>& handler);

}  // namespace lotmark::json
