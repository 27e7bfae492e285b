#pragma once

// Wide JSON texts for the reading-cost checks: the same number of small values, once as
// members of one object (each a distinct key) and once as elements of one array, with
// every member and element the same length, so the two texts differ only in how many
// keys an object gets.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace lotmark::testing {

// `count` members "k0000000":0 joined by commas, without braces (12 bytes each with its comma).
inline std::string wideMembers(std::size_t count) {
    std::string text;
    text.reserve(count * 13);
    char member[32];
    for (std::size_t n = 0; n < count; ++n) {
        std::snprintf(member, sizeof member, "%s\"k%07zu\":0", n ? "," : "", n);
        text += member;
    }
    return text;
}

// `count` elements "k0000000__" of the same length, joined by commas, without brackets.
inline std::string narrowElements(std::size_t count) {
    std::string text;
    text.reserve(count * 13);
    char element[32];
    for (std::size_t n = 0; n < count; ++n) {
        std::snprintf(element, sizeof element, "%s\"k%07zu__\"", n ? "," : "", n);
        text += element;
    }
    return text;
}

// The best time of `wide` over the best time of `narrow`, runs interleaved so that a busy
// machine slows both alike; the best of several runs leaves out a run that was interrupted.
inline double bestTimeRatio(const std::function<void()>& wide, const std::function<void()>& narrow, int runs = 5) {
    auto seconds = [](const std::function<void()>& step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double bestWide = 1e9, bestNarrow = 1e9;
    for (int run = 0; run < runs; ++run) {
        bestWide = std::min(bestWide, seconds(wide));
        bestNarrow = std::min(bestNarrow, seconds(narrow));
    }
    return bestWide / bestNarrow;
}

}  // namespace lotmark::testing
