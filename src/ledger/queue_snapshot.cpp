#include "ledger/queue_snapshot.hpp"

#include "base/file_io.hpp"
#include "base/json_scan.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>

namespace lotmark {

namespace {

bool isJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What the JSON library's tree of a text costs once parsed, counted from the text's tokens
// without building it. The figures are the library's layout on a 64-bit build, each rounded
// up to what the reading was measured to take at its peak:
constexpr std::uint64_t memberCost = 104;      // an object's member: its map node, the key in place
constexpr std::uint64_t elementCost = 64;      // an array's element, more than once while it grows
constexpr std::uint64_t containerCost = 64;    // each object's map and each array's vector
constexpr std::uint64_t stringValueCost = 48;  // each string value's string
constexpr std::size_t inPlaceLength = 15;      // a longer string's characters take a block of their own
constexpr std::uint64_t longStringCost(std::size_t length) { return length > inPlaceLength ? length + 32 : 0; }
constexpr std::size_t uuidLength = 36;  // an id's text
// What each record read costs beside its tree: its place in the arrays of records, room
// included (the record, its text, its slice of the file).
constexpr std::uint64_t recordSlotCost = sizeof(AuctionRecord) + sizeof(std::string) + 2 * sizeof(std::string_view);

struct TreeCost {
    std::uint64_t tree = 0;
    // The long strings' characters: what the records decoded from the tree copy of it.
    std::uint64_t strings = 0;
};

// Counts a tree's cost token by token, as walkTokens hands them over. `depth` is the nesting
// the text starts at; past the deepest the reader allows it stops (the reading then refuses
// the text for its depth). Only objects directly in an array `recordDepth` deep count as
// records.
class TreeCounter {
public:
    TreeCounter(std::string_view text, int depth, int recordDepth = -1)
        : text_(text), depth_(depth), recordDepth_(recordDepth) {}

    bool operator()(std::size_t i, char c) {
        switch (c) {
        case '"':
            if (!inString_) {
                inString_ = true;
                stringStart_ = i;
                stringIsKey_ = nested_ > 0 && objects_[nested_ - 1] && expectKey_;
                return true;
            }
            inString_ = false;
            if (const std::uint64_t characters = longStringCost(i - stringStart_ - 1)) {
                cost.tree += characters;
                // An id's text decodes into 16 bytes in place.
                if (!stringIsKey_ && i - stringStart_ - 1 != uuidLength) cost.strings += characters;
            }
            if (!stringIsKey_) cost.tree += stringValueCost;
            return true;
        case ':': expectKey_ = false; return true;
        case '{':
        case '[':
            if (depth_ + nested_ + 1 > json::maximumDepth) return false;
            if (c == '{' && depth_ + nested_ == recordDepth_ && nested_ > 0 && !objects_[nested_ - 1]) ++records;
            cost.tree += containerCost;
            objects_[nested_++] = c == '{';
            expectKey_ = c == '{';
            if (!closesAt(i + 1)) cost.tree += c == '{' ? memberCost : elementCost;
            return true;
        case ',':
            if (nested_ == 0) return true;
            cost.tree += objects_[nested_ - 1] ? memberCost : elementCost;
            expectKey_ = objects_[nested_ - 1];
            return true;
        default:  // '}' or ']'
            if (nested_ > 0) --nested_;
            expectKey_ = false;
            return true;
        }
    }

    TreeCost cost;
    std::uint64_t records = 0;

private:
    // Whether the container opened before `at` closes with nothing in it.
    bool closesAt(std::size_t at) const {
        while (at < text_.size() && isJsonWhitespace(text_[at])) ++at;
        return at < text_.size() && (text_[at] == '}' || text_[at] == ']');
    }

    std::string_view text_;
    int depth_;
    int recordDepth_;
    int nested_ = 0;
    bool objects_[json::maximumDepth + 1] = {};
    bool expectKey_ = false;
    bool inString_ = false;
    bool stringIsKey_ = false;
    std::size_t stringStart_ = 0;
};

// What the elements of the records' array cost once parsed.
struct ArrayCost {
    std::size_t elements = 0;
    // The costliest element's tree: a few are parsed side by side, one per thread.
    std::uint64_t largestTree = 0;
    std::uint64_t strings = 0;
};

// The cost of the elements of the array whose content is `body`, cut at its commas (those
// inside strings or nested values not counted); none when the cut is in doubt: the array
// closes before the end, a string or value does not close, an element is empty, or the
// nesting, counted from `depth`, is deeper than the reader allows. The elements go into
// `kept` as long as they are few for the text's size, as records the ledger writes are; past
// that `kept` is left empty, so that a text of many tiny elements costs nothing before its
// verdict.
std::optional<ArrayCost> arrayCost(std::string_view body, int depth, std::vector<std::string_view>& kept) {
    ArrayCost cost;
    kept.clear();
    if (body.empty()) return cost;
    const std::size_t keepable = body.size() / 256 + 16;
    bool keeping = true;
    int level = 0;
    std::size_t start = 0;
    TreeCounter counter(body, depth);
    const auto cut = [&](std::size_t end) {
        ++cost.elements;
        cost.largestTree = std::max(cost.largestTree, counter.cost.tree);
        cost.strings += counter.cost.strings;
        counter.cost = {};
        if (!keeping) return;
        if (kept.size() == keepable) {
            keeping = false;
            std::vector<std::string_view>().swap(kept);
            return;
        }
        kept.push_back(body.substr(start, end - start));
    };
    const json::Walk walked = json::walkTokens(body, [&](std::size_t i, char c) {
        if (!counter(i, c)) return false;
        if (c == '[' || c == '{') return depth + ++level <= json::maximumDepth;
        if (c == ']' || c == '}') return --level >= 0;
        if (c == ',' && level == 0) {
            if (i == start) return false;
            cut(i);
            start = i + 1;
        }
        return true;
    });
    if (walked != json::Walk::end || level != 0 || start == body.size()) return std::nullopt;
    cut(body.size());
    return cost;
}

// The `count` elements of an array that arrayCost() measured without keeping them.
std::vector<std::string_view> arrayElements(std::string_view body, std::size_t count) {
    std::vector<std::string_view> elements;
    if (body.empty()) return elements;
    elements.reserve(count);
    int level = 0;
    std::size_t start = 0;
    json::walkStructure(body, [&](std::size_t i, char c) {
        if (c == '[' || c == '{')
            ++level;
        else if (c == ']' || c == '}')
            --level;
        else if (level == 0) {
            elements.push_back(body.substr(start, i - start));
            start = i + 1;
        }
        return true;
    });
    elements.push_back(body.substr(start));
    return elements;
}

// The places the arrays of `count` records take, their room included but for its few fixed
// places, which cost the same beside any file.
std::uint64_t recordSlots(std::uint64_t count) { return count + recordRoom(count) - recordRoom(0); }

// What the reading of a text in the ledger's own form costs at its peak, the text included:
// the arrays of records, the records' strings, and a record's tree on each thread that
// decodes them.
std::uint64_t writtenFormCost(std::size_t size, const ArrayCost& cost) {
    const std::size_t count = cost.elements;
    const std::size_t threads = std::clamp<std::size_t>(count / recordsPerThread, 1, parallel::usableCpus());
    return size + recordSlots(count) * recordSlotCost + cost.strings + threads * cost.largestTree;
}

// A text in the ledger's own form, {"capCents":N,"records":[...]} and nothing around it, with
// each record read on its own, spread over the CPUs; the result is what the whole reading
// gives, with each record's slice of `text`. None when the text is in any other form or
// anything in it does not decode: the whole reading then gives its verdict and its error.
std::optional<QueueReading> decodeWrittenForm(std::string_view text, const QueueSnapshot::Admit& admit) {
    constexpr std::string_view head = R"({"capCents":)", middle = R"(,"records":[)", tail = "]}";
    if (!text.starts_with(head) || !text.ends_with(tail)) return std::nullopt;
    const std::size_t capEnd = text.find(',', head.size());
    if (capEnd == std::string_view::npos || text.substr(capEnd, middle.size()) != middle) return std::nullopt;
    // A plain JSON integer: digits, no leading zero, an optional minus.
    std::string_view cap = text.substr(head.size(), capEnd - head.size());
    const std::string_view digits = cap.starts_with('-') ? cap.substr(1) : cap;
    if (!text::isAsciiDigits(digits) || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    // Out of range is an error here, never the default left in place.
    QueueSnapshot snapshot;
    const auto [stop, error] = std::from_chars(cap.data(), cap.data() + cap.size(), snapshot.capCents);
    if (error != std::errc() || stop != cap.data() + cap.size()) return std::nullopt;

    const std::size_t bodyStart = capEnd + middle.size();
    // The records' array sits two levels deep: in the document's object, in its own brackets.
    // Its content never closes below its own level, so the array ends only at the tail and the
    // object holds each of its two keys once.
    const std::string_view body = text.substr(bodyStart, text.size() - tail.size() - bodyStart);
    std::vector<std::string_view> elements;
    const auto cost = arrayCost(body, 2, elements);
    if (!cost) return std::nullopt;
    // A file the ledger wrote costs what its bound says; only one that costs more is asked
    // about, before the records are cut out.
    if (admit) {
        const double peak = static_cast<double>(writtenFormCost(text.size(), *cost)) / static_cast<double>(text.size());
        if (peak > fileio::decodedJsonReading.peak) admit(peak);
    }
    if (elements.size() != cost->elements) elements = arrayElements(body, cost->elements);
    // Read alone, an element may open with a byte order mark, which the library skips at the
    // start of what it reads; inside the document it is an error. A record opens with its brace.
    for (const std::string_view element : elements)
        if (element.front() != '{' && !isJsonWhitespace(element.front())) return std::nullopt;
    // Each record is decoded into its place: a record is large, and a second array of them
    // to gather the decoded ones in would cost about as much as the text. The places start
    // as empty records that allocate nothing.
    AuctionRecord blank(Uuid(), {}, Uuid(), {}, {}, {}, 0);
    blank.outcome.clear();
    snapshot.records.reserve(elements.size() + recordRoom(elements.size()));
    snapshot.records.assign(elements.size(), blank);
    try {
        parallel::forRanges(elements.size(), recordsPerThread, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                json::Json element = json::parse(elements[i]);
                const json::DismantleOnExit dismantled(element);
                snapshot.records[i] = AuctionRecord::fromJson(element);
            }
        });
    } catch (const std::bad_alloc&) {
        // Memory that ran out is no verdict on the text: the whole reading would need more.
        throw;
    } catch (const std::exception&) {
        // Whatever failed, and wherever: the verdict given is the whole reading's.
        return std::nullopt;
    }
    return QueueReading{std::move(snapshot), std::move(elements)};
}

}  // namespace

QueueSnapshot QueueSnapshot::decode(std::string_view text) { return read(text).snapshot; }

QueueReading QueueSnapshot::read(std::string_view text, const Admit& admit) {
    if (auto written = decodeWrittenForm(text, admit)) return std::move(*written);
    if (admit) {
        // The tree, and beside it the records decoded from it; never less than the bound of
        // that reading.
        TreeCounter counter(text, 0, 2);
        json::walkTokens(text, counter);
        const auto size = static_cast<double>(text.size());
        const double cost = size + static_cast<double>(counter.cost.tree + counter.cost.strings) +
                            static_cast<double>(recordSlots(counter.records) * recordSlotCost);
        admit(std::max(cost / std::max(size, 1.0), fileio::wholeJsonReading.peak));
    }
    json::Json document = json::parse(text);
    // Taken apart without allocating should decoding it run out of memory.
    const json::DismantleOnExit dismantled(document);
    return {fromJson(document), {}};
}

}  // namespace lotmark
