#pragma once

#include "base/json_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lotmark::json {

// What parse() of a text costs on the heap, counted from its tokens without building anything.
// Each figure is an upper bound, in the allocator's blocks, of what the library takes on a
// 64-bit build; the constants in json_cost.cpp were measured against the allocator's own figures.
struct TextCost {
    // The tree parse() gives, with the room its arrays grow into.
    std::uint64_t tree = 0;
    // What the parse holds beside the tree while it runs: the lexer's buffers, grown to the
    // longest token and kept to the end, and the check for a key twice in each open object.
    std::uint64_t reading = 0;
    // The blocks of the long strings among the values (keys not included): what a reader that
    // copies its strings out of the tree takes once more.
    std::uint64_t strings = 0;
    // The text's length as the serializer prints it indented by two spaces a level.
    std::uint64_t printed = 0;
    // Objects directly inside an array `recordDepth` deep (see CostCounter), the largest tree
    // with strings among them, and the longest text.
    std::uint64_t records = 0;
    std::uint64_t largestRecord = 0;
    std::uint64_t longestRecord = 0;

    // The parse's peak, the tree it leaves included.
    std::uint64_t parse() const { return tree + reading; }
};

// Counts a text's cost token by token, as walkTokens() hands them over (it is the visitor).
// `depth` is the nesting the text starts in; past the deepest the reader allows it stops (the
// reading then refuses the text for its depth). Only objects directly in an array, their brace
// inside `recordDepth` open brackets and braces, count as records. Strings `inPlaceLength` long (such as an id's text,
// which decodes into a value of its own) are left out of `strings`.
class CostCounter {
public:
    explicit CostCounter(std::string_view text, int depth = 0, int recordDepth = -1, std::size_t inPlaceLength = 0);

    bool operator()(std::size_t i, char c);

    // Counts the scalar that ends the text, if one does (a text that is one number).
    void finish();
    // The cost counted since the last take(), for the text up to `end` read as one parse; the
    // counting goes on from there, as the parse of what follows (a cut text's next piece).
    TextCost take(std::size_t end);

private:
    void value(std::size_t tokenEnd);
    void scalarBefore(std::size_t end);
    void member();
    void restartRun(std::size_t at, bool string, std::uint64_t length);

    std::string_view text_;
    int depth_;
    int recordDepth_;
    std::size_t inPlaceLength_;
    TextCost cost_;
    int nested_ = 0;
    std::uint64_t openLevels_ = 0, mostLevels_ = 0;
    bool objects_[maximumDepth + 1] = {};
    // Each open object's members and what checking its keys holds.
    std::uint64_t members_[maximumDepth + 1] = {};
    std::uint64_t checks_[maximumDepth + 1] = {};
    std::uint64_t openChecks_ = 0, mostChecks_ = 0;
    std::uint64_t longestToken_ = 0;  // a string's or a number's
    // The lexer's raw characters: from the start of the last string or number on.
    std::uint64_t longestRun_ = 0;
    std::size_t runStart_ = 0;
    bool runInString_ = false;    // the run began with a string
    std::uint64_t runOwner_ = 0;  // that string's raw length, quotes included
    std::uint64_t growing_ = 0;   // the largest old block a growing room holds beside the count
    std::size_t pieceStart_ = 0;  // where the text after the last take() begins
    int recordLevel_ = 0;  // the open record's nesting, 0 for none
    std::uint64_t recordFrom_ = 0;
    std::size_t recordStart_ = 0;
    bool expectKey_ = false;
    bool inString_ = false;
    bool stringIsKey_ = false;
    // Where the text after the last token begins: a scalar value lies there.
    std::size_t after_ = 0;
    bool valueDue_ = true;  // a value may stand after the last token
    std::size_t stringStart_ = 0;
};

// The cost of a whole text read as one parse (TextCost::records counted as CostCounter does).
// Stops at nesting deeper than the reader allows, as the reading then does.
TextCost countCost(std::string_view text, int depth = 0, int recordDepth = -1, std::size_t inPlaceLength = 0);

// The heap block the allocator gives for `bytes`: its header and its rounding to 16 bytes.
constexpr std::uint64_t heapBlock(std::uint64_t bytes) {
    return bytes + 8 <= 32 ? 32 : (bytes + 8 + 15) / 16 * 16;
}
// The heap a string of `size` characters takes beyond its object (a short one is kept inside it).
constexpr std::uint64_t stringHeap(std::uint64_t size) { return size > 15 ? heapBlock(size + 1) : 0; }

}  // namespace lotmark::json
