#pragma once

#include "base/json_codec.hpp"

#include <string_view>

namespace lotmark::json {

// Reads a whole text as parse() does, handing its tokens to `handler` in order (the
// library's SAX interface) instead of building a value: the same errors, with the same
// words, for the same texts. The handler's own parse_error() is never called.
void scan(std::string_view text, nlohmann::json_sax<Json>& handler);

}  // namespace lotmark::json
