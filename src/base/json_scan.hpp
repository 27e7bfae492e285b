#pragma once

#include "base/json_codec.hpp"

#include <cstring>
#include <string_view>
#include <utility>

namespace lotmark::json {

// Reads a whole text as parse() does, handing its tokens to `handler` in order (the
// library's SAX interface) instead of building a value: the same errors, with the same
// words, for the same texts, a key twice in one object included (only the keys of the
// objects still open are kept). The handler's own parse_error() is never called.
void scan(std::string_view text, nlohmann::json_sax<Json>& handler);
// As scan() for the text `opening` followed by `rest`, without joining them. `opening` holds
// brackets, braces and commas only: the state a reader resumes in after a part of a text
// known to be good. An error's line and column are counted from the start of `opening`.
void scan(std::string_view opening, std::string_view rest, nlohmann::json_sax<Json>& handler);

// How walkStructure() ended: at the end of the text, there inside an open string, or where
// its visitor said to stop.
enum class Walk { end, endInString, stopped };

namespace detail {

template <bool tokens, typename Visit>
Walk walk(std::string_view text, Visit&& visit) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* at = begin; at < end; ++at) {
        const char c = *at;
        if (c == '"') {
            if constexpr (tokens)
                if (!visit(static_cast<std::size_t>(at - begin), c)) return Walk::stopped;
            // To the closing quote: the next one that no backslash escapes, which is one after
            // an even run of backslashes.
            for (const char* from = at + 1;;) {
                const void* quote = std::memchr(from, '"', static_cast<std::size_t>(end - from));
                if (!quote) return Walk::endInString;
                const char* const close = static_cast<const char*>(quote);
                const char* run = close;
                while (run > at + 1 && run[-1] == '\\') --run;
                if ((close - run) % 2 == 0) {
                    at = close;
                    break;
                }
                from = close + 1;
            }
            if constexpr (tokens)
                if (!visit(static_cast<std::size_t>(at - begin), '"')) return Walk::stopped;
        } else if (c == '[' || c == '{' || c == ']' || c == '}' || c == ',' || (tokens && c == ':')) {
            if (!visit(static_cast<std::size_t>(at - begin), c)) return Walk::stopped;
        }
    }
    return Walk::end;
}

}  // namespace detail

// Hands `visit(index, c)` each bracket, brace and comma of `text` outside strings, in order,
// until it returns false. Nothing is checked but the strings' ends: a backslash in a string
// escapes the character after it.
template <typename Visit>
Walk walkStructure(std::string_view text, Visit&& visit) {
    return detail::walk<false>(text, std::forward<Visit>(visit));
}

// walkStructure() that also hands `visit` each colon outside strings and each string's opening
// and closing quote: enough to tell keys from values and to know each string's length.
template <typename Visit>
Walk walkTokens(std::string_view text, Visit&& visit) {
    return detail::walk<true>(text, std::forward<Visit>(visit));
}

}  // namespace lotmark::json
