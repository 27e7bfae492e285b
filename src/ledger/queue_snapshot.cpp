#include "ledger/queue_snapshot.hpp"

#include "base/file_io.hpp"
#include "base/json_cost.hpp"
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

constexpr std::size_t uuidLength = 36;  // an id's text, which decodes into a value of its own
// What each record read costs beside its tree: its place in the arrays of records, room
// included (the record, its text, its slice of the file).
constexpr std::uint64_t recordSlotCost = sizeof(AuctionRecord) + sizeof(std::string) + 2 * sizeof(std::string_view);
// A record's text as the ledger encodes it (to keep it, or to compare it with its slice of the
// file): a tree of the record's fields with its strings copied, then its text printed into a
// string grown by doubling, which holds its old room beside its new one while it grows (the new
// one is the text kept). `length` bounds the encoded text's length but for the fields a record
// has in any form.
constexpr std::uint64_t recordFields = 512;
constexpr std::uint64_t recordTree = 16384;
std::uint64_t keptText(std::uint64_t length) {
    std::uint64_t room = 15;
    while (room < length + recordFields) room *= 2;
    return json::heapBlock(room + 1);
}
std::uint64_t encodingCost(const json::TextCost& record, std::uint64_t length) {
    return recordTree + record.strings + keptText(length) * 3 / 2;
}

// What the elements of the records' array cost once parsed.
struct ArrayCost {
    std::size_t elements = 0;
    // The costliest element's decoding, and its encoding (the last record's text kept
    // included): a few are handled side by side, one per thread.
    std::uint64_t decoding = 0;
    std::uint64_t encoding = 0;
    // The records' long strings, which the records keep.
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
    json::CostCounter counter(body, depth, -1, uuidLength);
    const auto cut = [&](std::size_t end) {
        ++cost.elements;
        const json::TextCost element = counter.take(end);
        // Its parse (the record decoded from its tree copies its strings, counted with every
        // record's); later the record encoded.
        cost.decoding = std::max(cost.decoding, element.parse());
        cost.encoding = std::max(cost.encoding, encodingCost(element, end - start));
        cost.strings += element.strings;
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
    counter.finish();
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

std::size_t threadsFor(std::size_t records) {
    return std::clamp<std::size_t>(records / recordsPerThread, 1, parallel::usableCpus());
}

// What the reading of a text in the ledger's own form costs at its peak, the text included:
// the arrays of records and the records' strings, beside a record decoded on each thread that
// decodes them, and later beside a record encoded on each thread.
std::uint64_t writtenFormCost(std::size_t size, const ArrayCost& cost) {
    const std::size_t count = cost.elements;
    return size + recordSlots(count) * recordSlotCost + cost.strings +
           threadsFor(count) * std::max(cost.decoding, cost.encoding);
}

// The same for a text in any other form, read as one tree: the tree beside the records decoded
// from it; then, the tree gone, the records beside their texts, each encoded and kept (the
// records being encoded at once are distinct parts of the text).
std::uint64_t wholeFormCost(std::size_t size, const json::TextCost& cost) {
    const std::uint64_t records = size + recordSlots(cost.records) * recordSlotCost + cost.strings;
    // A record's encoded text is no longer than its own but for its fields, and is kept in up to
    // twice its room; a record being encoded on each thread holds its tree and strings, and half
    // its text's room once more.
    const std::uint64_t texts = 2 * (size + cost.records * recordFields);
    const std::uint64_t encoding =
        threadsFor(cost.records) * (recordTree + cost.largestRecord + keptText(cost.longestRecord) / 2);
    return records + std::max(cost.parse(), texts + encoding);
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
    const std::uint64_t held = text.size() + recordSlots(cost->elements) * recordSlotCost + cost->strings;
    return QueueReading{std::move(snapshot), std::move(elements), held};
}

}  // namespace

QueueSnapshot QueueSnapshot::decode(std::string_view text) { return read(text).snapshot; }

QueueReading QueueSnapshot::read(std::string_view text, const Admit& admit) {
    if (auto written = decodeWrittenForm(text, admit)) return std::move(*written);
    if (admit) {
        // Never less than the bound of that reading.
        const auto size = static_cast<double>(text.size());
        const auto cost = static_cast<double>(wholeFormCost(text.size(), json::countCost(text, 0, 2, uuidLength)));
        admit(std::max(cost / std::max(size, 1.0), fileio::wholeJsonReading.peak));
    }
    json::Json document = json::parse(text);
    // Taken apart without allocating should decoding it run out of memory.
    const json::DismantleOnExit dismantled(document);
    return {fromJson(document), {}};
}

}  // namespace lotmark
