#pragma once

#include "base/url.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark {

// The practice items of the test mode and their "lotmark-fixture" URLs.
struct FixtureDestination {
    FixtureDestination() = delete;

    // "123456789001" up to "123456789025".
    static const std::vector<std::string>& items();

    // "lotmark-fixture://prepared/item/<item>" for one of the practice items, exactly as given.
    static std::optional<Url> url(std::string_view item);
    // The practice item whose URL has exactly this absolute string.
    static std::optional<std::string> item(const Url& url);
    // A practice item number or a practice URL typed in full, used as typed (no trimming).
    static std::optional<Url> destination(std::string_view typed);
};

}  // namespace lotmark
