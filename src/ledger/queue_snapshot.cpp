#include "ledger/queue_snapshot.hpp"

#include "base/json_scan.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"

#include <charconv>
#include <optional>

namespace lotmark {

namespace {

bool isJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The elements of the array whose content is `body`, cut at its commas (those inside strings
// or nested values not counted); none when the cut is in doubt: the array closes before the
// end, a string or value does not close, an element is empty, or the nesting, counted from
// `depth`, is deeper than the reader allows.
std::optional<std::vector<std::string_view>> arrayElements(std::string_view body, int depth) {
    std::vector<std::string_view> elements;
    if (body.empty()) return elements;
    int level = 0;
    std::size_t start = 0;
    const json::Walk walked = json::walkStructure(body, [&](std::size_t i, char c) {
        if (c == '[' || c == '{') return depth + ++level <= json::maximumDepth;
        if (c == ']' || c == '}') return --level >= 0;
        if (level == 0) {
            if (i == start) return false;
            elements.push_back(body.substr(start, i - start));
            start = i + 1;
        }
        return true;
    });
    if (walked != json::Walk::end || level != 0 || start == body.size()) return std::nullopt;
    elements.push_back(body.substr(start));
    return elements;
}

// A text in the ledger's own form, {"capCents":N,"records":[...]} and nothing around it, with
// each record read on its own, spread over the CPUs; the result is what the whole reading
// gives, with each record's slice of `text`. None when the text is in any other form or
// anything in it does not decode: the whole reading then gives its verdict and its error.
std::optional<QueueReading> decodeWrittenForm(std::string_view text) {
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
    auto elements = arrayElements(text.substr(bodyStart, text.size() - tail.size() - bodyStart), 2);
    if (!elements) return std::nullopt;
    // Read alone, an element may open with a byte order mark, which the library skips at the
    // start of what it reads; inside the document it is an error. A record opens with its brace.
    for (const std::string_view element : *elements)
        if (element.front() != '{' && !isJsonWhitespace(element.front())) return std::nullopt;
    // Each record is decoded into its place: a record is large, and a second array of them
    // to gather the decoded ones in would cost about as much as the text. The places start
    // as empty records that allocate nothing.
    AuctionRecord blank(Uuid(), {}, Uuid(), {}, {}, {}, 0);
    blank.outcome.clear();
    snapshot.records.assign(elements->size(), blank);
    try {
        parallel::forRanges(elements->size(), recordsPerThread, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                snapshot.records[i] = AuctionRecord::fromJson(json::parse((*elements)[i]));
        });
    } catch (const std::exception&) {
        // Whatever failed, and wherever: the verdict given is the whole reading's.
        return std::nullopt;
    }
    return QueueReading{std::move(snapshot), std::move(*elements)};
}

}  // namespace

QueueSnapshot QueueSnapshot::decode(std::string_view text) { return read(text).snapshot; }

QueueReading QueueSnapshot::read(std::string_view text, const std::function<void()>& beforeWholeReading) {
    if (auto written = decodeWrittenForm(text)) return std::move(*written);
    if (beforeWholeReading) beforeWholeReading();
    json::Json document = json::parse(text);
    // Taken apart without allocating should decoding it run out of memory.
    const json::DismantleOnExit dismantled(document);
    return {fromJson(document), {}};
}

}  // namespace lotmark
