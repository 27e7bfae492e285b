#include "base/json_cost.hpp"

#include "base/json_scan.hpp"

#include <algorithm>

namespace lotmark::json {

namespace {

// The library's tree on a 64-bit build, in the allocator's blocks (see heapBlock()):
constexpr std::uint64_t valueSlot = sizeof(Json);
// An array's element: its slot, in a vector grown by doubling, which while it grows holds its
// old and its new room at once (three slots an element at most).
constexpr std::uint64_t elementCost = 3 * valueSlot;
// An object's member: its map node (links, key, value).
constexpr std::uint64_t memberCost = heapBlock(32 + sizeof(std::string) + valueSlot);
constexpr std::uint64_t arrayCost = heapBlock(sizeof(Json::array_t));
constexpr std::uint64_t objectCost = heapBlock(sizeof(Json::object_t));
constexpr std::uint64_t stringCost = heapBlock(sizeof(std::string));

// What the reading holds beside the tree:
// The lexer keeps a string's or a number's value while it reads it (a string, grown by
// doubling from its short form), and the raw characters it read from the start of the last
// string or number on, brackets, commas, space and literals included (a vector, grown by
// doubling from one): each keeps the room of its longest to the end of the parse.
constexpr std::uint64_t floorPower(std::uint64_t n) { return n ? std::uint64_t(1) << (63 - __builtin_clzll(n)) : 0; }
constexpr std::uint64_t vectorRoom(std::uint64_t n) { return n <= 1 ? n : floorPower(n - 1) * 2; }
constexpr std::uint64_t stringRoom(std::uint64_t n) {
    std::uint64_t room = 15;
    while (room < n) room *= 2;
    return room;
}
constexpr std::uint64_t lexerCost(std::uint64_t token, std::uint64_t run, std::uint64_t growing) {
    return heapBlock(stringRoom(token) + 1) + heapBlock(vectorRoom(run)) + growing;
}
// Each open level: its place in the builder's stack; an object's also its set of keys seen.
constexpr std::uint64_t arrayLevelCost = 3 * 16;
constexpr std::uint64_t objectLevelCost = 3 * 16 + 3 * 112 + 64;
// The keys of an object: the first few are kept side by side (their bytes and a place each,
// in room grown by doubling); past them, each key is a node of a hash set with its bucket.
constexpr std::uint64_t fewKeys = 32;
constexpr std::uint64_t fewKeyCost(std::uint64_t length) { return 2 * 24 + 2 * length; }
constexpr std::uint64_t manyKeyCost(std::uint64_t length) {
    return heapBlock(8 + sizeof(std::string) + 8) + 3 * 8 + stringHeap(length);
}
// The first of many keys moves the few into the set.
constexpr std::uint64_t fewToMany = fewKeys * manyKeyCost(0);
// The parse's fixed parts: its builder, its lexer and its key checks when empty.
constexpr std::uint64_t parseCost = 256;
// The longest printed number: the shortest digits of a double with its exponent and sign.
constexpr std::uint64_t printedNumber = 25;

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

CostCounter::CostCounter(std::string_view text, int depth, int recordDepth, std::size_t inPlaceLength)
    : text_(text), depth_(depth), recordDepth_(recordDepth), inPlaceLength_(inPlaceLength) {}

void CostCounter::member() {
    // The value's place: a member's node or an array's slot; the root lies in the caller.
    if (nested_ == 0) return;
    const int level = nested_ - 1;
    ++members_[level];
    cost_.tree += objects_[level] ? memberCost : elementCost;
    // Its line: a line break, the indentation, and a comma after it (but the last).
    cost_.printed += 2 + 2 * static_cast<std::uint64_t>(depth_ + nested_);
}

void CostCounter::restartRun(std::size_t at, bool string, std::uint64_t length) {
    const std::uint64_t run = at - std::max(runStart_, pieceStart_);
    longestRun_ = std::max(longestRun_, run);
    // While the room grows it holds its old block too. Growing inside a string, that block is
    // less than the string, whose value then comes into the tree; past it (or in a number, whose
    // value takes no block of its own) it is extra.
    const std::uint64_t old = run > 1 ? floorPower(run - 1) : 0;
    if (!runInString_ || old >= runOwner_) growing_ = std::max(growing_, old);
    runStart_ = at;
    runInString_ = string;
    runOwner_ = length;
}

void CostCounter::scalarBefore(std::size_t end) {
    if (!valueDue_) return;
    std::size_t begin = after_;
    while (begin < end && isWhitespace(text_[begin])) ++begin;
    while (end > begin && isWhitespace(text_[end - 1])) --end;
    if (begin == end) return;
    const std::string_view token = text_.substr(begin, end - begin);
    member();
    // A literal is read into the raw characters only.
    if (token.front() != 't' && token.front() != 'f' && token.front() != 'n') {
        longestToken_ = std::max<std::uint64_t>(longestToken_, token.size());
        restartRun(begin, false, token.size());
        // The value's room, growing, holds its old block too.
        growing_ = std::max<std::uint64_t>(growing_, token.size());
    }
    // An integer prints as it is written; a number with a fraction or an exponent, or too long
    // for an integer, prints as a double.
    const bool real = token.size() > 20 || token.find_first_of(".eE") != std::string_view::npos;
    cost_.printed += real ? std::max<std::uint64_t>(token.size(), printedNumber) : token.size();
    valueDue_ = false;
}

bool CostCounter::operator()(std::size_t i, char c) {
    switch (c) {
    case '"': {
        if (!inString_) {
            inString_ = true;
            stringStart_ = i;
            restartRun(i, true, 0);
            stringIsKey_ = nested_ > 0 && objects_[nested_ - 1] && expectKey_;
            if (!stringIsKey_) member();
            return true;
        }
        inString_ = false;
        // The raw length bounds the decoded one, and what the writer escapes it to.
        const std::uint64_t length = i - stringStart_ - 1;
        longestToken_ = std::max(longestToken_, length);
        runOwner_ = length + 2;
        cost_.printed += length + 2;
        if (stringIsKey_) {
            const int level = nested_ - 1;
            cost_.tree += stringHeap(length);
            cost_.printed += 2;  // ": "
            const std::uint64_t index = members_[level];
            const std::uint64_t check =
                index < fewKeys ? fewKeyCost(length) : manyKeyCost(length) + (index == fewKeys ? fewToMany : 0);
            checks_[level] += check;
            openChecks_ += check;
            mostChecks_ = std::max(mostChecks_, openChecks_);
        } else {
            cost_.tree += stringCost + stringHeap(length);
            if (length != inPlaceLength_) cost_.strings += stringHeap(length);
        }
        valueDue_ = false;
        after_ = i + 1;
        return true;
    }
    case ':':
        expectKey_ = false;
        valueDue_ = true;
        after_ = i + 1;
        return true;
    case '{':
    case '[':
        if (depth_ + nested_ + 1 > maximumDepth) return false;
        member();
        if (c == '{' && depth_ + nested_ == recordDepth_ && nested_ > 0 && !objects_[nested_ - 1]) {
            ++cost_.records;
            recordLevel_ = nested_ + 1;
            recordFrom_ = cost_.tree + cost_.strings;
            recordStart_ = i;
        }
        cost_.tree += c == '{' ? objectCost : arrayCost;
        cost_.printed += 1;
        objects_[nested_] = c == '{';
        members_[nested_] = 0;
        checks_[nested_] = 0;
        ++nested_;
        openLevels_ += c == '{' ? objectLevelCost : arrayLevelCost;
        mostLevels_ = std::max(mostLevels_, openLevels_);
        expectKey_ = c == '{';
        valueDue_ = c == '[';
        after_ = i + 1;
        return true;
    case ',':
        scalarBefore(i);
        if (nested_ > 0) {
            expectKey_ = objects_[nested_ - 1];
            valueDue_ = !expectKey_;
        } else {
            valueDue_ = true;
        }
        after_ = i + 1;
        return true;
    default:  // '}' or ']'
        scalarBefore(i);
        if (nested_ > 0) {
            --nested_;
            openChecks_ -= checks_[nested_];
            openLevels_ -= objects_[nested_] ? objectLevelCost : arrayLevelCost;
            if (nested_ + 1 == recordLevel_) {
                recordLevel_ = 0;
                cost_.largestRecord = std::max(cost_.largestRecord, cost_.tree + cost_.strings - recordFrom_);
                cost_.longestRecord = std::max<std::uint64_t>(cost_.longestRecord, i + 1 - recordStart_);
            }
            // A container with values closes on a line of its own; an empty one right after it opens.
            cost_.printed += members_[nested_] ? 2 + 2 * static_cast<std::uint64_t>(depth_ + nested_) : 1;
        }
        expectKey_ = false;
        valueDue_ = false;
        after_ = i + 1;
        return true;
    }
}

void CostCounter::finish() {
    if (nested_ == 0 && !inString_) scalarBefore(text_.size());
}

TextCost CostCounter::take(std::size_t end) {
    restartRun(end, false, 0);
    TextCost taken = cost_;
    taken.reading = parseCost + lexerCost(longestToken_, longestRun_, growing_) + mostChecks_ + mostLevels_;
    cost_ = {};
    longestToken_ = 0;
    longestRun_ = 0;
    growing_ = 0;
    pieceStart_ = end;
    mostChecks_ = openChecks_;
    mostLevels_ = openLevels_;
    return taken;
}

TextCost countCost(std::string_view text, int depth, int recordDepth, std::size_t inPlaceLength) {
    CostCounter counter(text, depth, recordDepth, inPlaceLength);
    if (walkTokens(text, counter) == Walk::end) counter.finish();
    return counter.take(text.size());
}

}  // namespace lotmark::json
