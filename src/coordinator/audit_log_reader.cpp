#include "coordinator/audit_log_reader.hpp"

#include "coordinator/audit_log.hpp"

#include "base/json_codec.hpp"
#include "base/json_cost.hpp"
#include "base/json_scan.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "browser/attempt_events.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>

namespace lotmark::audit {

namespace {

namespace events = attempt_events;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes a string holds as they stand: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> plain = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
    return table;
}();

int lowerHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The content of a string in the writer's escaping, decoded.
std::string unescaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':  // \u00XX
            out += static_cast<char>(lowerHex(raw[i + 3]) * 16 + lowerHex(raw[i + 4]));
            i += 4;
            break;
        default: out += raw[i]; break;  // '"' or '\\'
        }
    }
    return out;
}

// History's fields of one event as they stand in the text: string contents (still escaped
// where `escaped` says so) and Booleans, by the key's place in `textKeys`.
struct Captured {
    static constexpr std::array<std::string_view, 6> textKeys = {events::authorizationID,  events::nameKey,
                                                                 events::invocationResult, events::phase,
                                                                 events::recordID,         events::refusalReason};
    // Most keys are none of these: their length alone tells.
    static constexpr std::array<bool, 32> keyLength = [] {
        std::array<bool, 32> lengths{};
        for (const std::string_view key : textKeys) lengths[key.size()] = true;
        for (const std::string_view key : {events::didInvoke, events::clickEventObserved}) lengths[key.size()] = true;
        return lengths;
    }();
    std::array<std::optional<std::string_view>, 6> texts;
    std::array<bool, 6> escaped{};
    std::optional<bool> didInvoke;
    std::optional<bool> clickEventObserved;

    void capture(std::string_view key, const char* start, const char* end) {
        if (key.size() >= keyLength.size() || !keyLength[key.size()]) return;
        if (*start == '"') {
            for (std::size_t i = 0; i < textKeys.size(); ++i) {
                if (textKeys[i] != key) continue;
                const std::string_view raw(start + 1, static_cast<std::size_t>(end - start - 2));
                texts[i] = raw;
                escaped[i] = raw.find('\\') != std::string_view::npos;
            }
        } else if (*start == 't' || *start == 'f') {
            if (key == events::didInvoke) didInvoke = *start == 't';
            if (key == events::clickEventObserved) clickEventObserved = *start == 't';
        }
    }

    // Only an event with a text "recordID" can tell History anything.
    std::optional<HistoryFields> fields() const {
        if (!texts[4]) return std::nullopt;
        const auto text = [&](std::size_t i) -> std::optional<std::string> {
            if (!texts[i]) return std::nullopt;
            return escaped[i] ? unescaped(*texts[i]) : std::string(*texts[i]);
        };
        HistoryFields fields;
        fields.authorizationID = text(0);
        fields.event = text(1);
        fields.invocationResult = text(2);
        fields.phase = text(3);
        fields.recordID = text(4);
        fields.refusalReason = text(5);
        fields.didInvoke = didInvoke;
        fields.clickEventObserved = clickEventObserved;
        return fields;
    }
};

// Checks that one event's text is exactly what serializeEvent() makes of its value (the
// layout of the pretty printer, keys strictly ascending, the writer's escapes and number
// forms), so the value read from it would be written back byte for byte; and collects
// the fields History reads. Each check returns the end of what it read, or null.
class WrittenEvent {
public:
    explicit WrittenEvent(const char* end) : end_(end) {}

    // The event's text begins with the two spaces of its indentation.
    const char* event(const char* p, Captured& fields) {
        if (!has(p, 3) || p[0] != ' ' || p[1] != ' ' || p[2] != '{') return nullptr;
        // The log's array is the first level, the event the second.
        return object(p + 2, 2, 2, &fields);
    }

private:
    bool has(const char* p, std::size_t n) const { return static_cast<std::size_t>(end_ - p) >= n; }

    // A line break and `indent` spaces.
    const char* newline(const char* p, int indent) const {
        if (!has(p, 1 + static_cast<std::size_t>(indent)) || *p != '\n') return nullptr;
        for (int i = 1; i <= indent; ++i)
            if (p[i] != ' ') return nullptr;
        return p + 1 + indent;
    }

    const char* value(const char* p, int indent, int depth) {
        if (p == end_) return nullptr;
        switch (*p) {
        case '{': return object(p, indent, depth + 1, nullptr);
        case '[': return array(p, indent, depth + 1);
        case '"': {
            std::string_view raw;
            bool escaped = false;
            return string(p, raw, escaped);
        }
        case 't': return word(p, "true");
        case 'f': return word(p, "false");
        case 'n': return word(p, "null");
        default: return number(p);
        }
    }

    const char* object(const char* p, int indent, int depth, Captured* fields) {
        if (depth > json::maximumDepth) return nullptr;
        ++p;
        if (p < end_ && *p == '}') return p + 1;
        std::string_view previous;
        bool previousEscaped = false;
        for (bool first = true;; first = false) {
            p = newline(p, indent + 2);
            if (!p || p == end_ || *p != '"') return nullptr;
            std::string_view key;
            bool escaped = false;
            p = string(p, key, escaped);
            if (!p || (!first && !ascending(previous, previousEscaped, key, escaped))) return nullptr;
            previous = key;
            previousEscaped = escaped;
            if (!has(p, 2) || p[0] != ':' || p[1] != ' ') return nullptr;
            const char* start = p + 2;
            p = value(start, indent + 2, depth);
            if (!p) return nullptr;
            if (fields && !escaped) fields->capture(key, start, p);
            if (p < end_ && *p == ',') {
                ++p;
                continue;
            }
            p = newline(p, indent);
            if (!p || p == end_ || *p != '}') return nullptr;
            return p + 1;
        }
    }

    const char* array(const char* p, int indent, int depth) {
        if (depth > json::maximumDepth) return nullptr;
        ++p;
        if (p < end_ && *p == ']') return p + 1;
        for (;;) {
            p = newline(p, indent + 2);
            if (!p) return nullptr;
            p = value(p, indent + 2, depth);
            if (!p) return nullptr;
            if (p < end_ && *p == ',') {
                ++p;
                continue;
            }
            p = newline(p, indent);
            if (!p || p == end_ || *p != ']') return nullptr;
            return p + 1;
        }
    }

    // From the opening quote; `raw` is the content between the quotes. Only the escapes
    // the writer makes: \" \\ \b \f \n \r \t, and \u00XX (lower-case) for the other
    // control characters. Everything else is UTF-8 as it stands.
    const char* string(const char* p, std::string_view& raw, bool& escaped) const {
        const char* q = p + 1;
        while (q < end_) {
            while (q < end_ && plain[static_cast<unsigned char>(*q)]) ++q;
            if (q == end_) break;
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') {
                raw = std::string_view(p + 1, static_cast<std::size_t>(q - p - 1));
                return q + 1;
            }
            if (c == '\\') {
                if (!has(q, 2)) return nullptr;
                escaped = true;
                switch (q[1]) {
                case '"':
                case '\\':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't': q += 2; continue;
                case 'u': {
                    if (!has(q, 6) || q[2] != '0' || q[3] != '0' || (q[4] != '0' && q[4] != '1') || lowerHex(q[5]) < 0)
                        return nullptr;
                    const int code = (q[4] - '0') * 16 + lowerHex(q[5]);
                    if (code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0C || code == 0x0D) return nullptr;
                    q += 6;
                    continue;
                }
                default: return nullptr;
                }
            }
            if (c < 0x20) return nullptr;
            if (c < 0x80) {
                ++q;
                continue;
            }
            const std::size_t length =
                text::utf8SequenceLength(std::string_view(q, static_cast<std::size_t>(end_ - q)), 0);
            if (length == 0) return nullptr;
            q += length;
        }
        return nullptr;
    }

    // Keys come out in byte order, each once.
    static bool ascending(std::string_view previous, bool previousEscaped, std::string_view key, bool escaped) {
        if (!previousEscaped && !escaped) return previous < key;
        return (previousEscaped ? unescaped(previous) : std::string(previous)) <
               (escaped ? unescaped(key) : std::string(key));
    }

    const char* word(const char* p, std::string_view expected) const {
        if (!has(p, expected.size()) || std::string_view(p, expected.size()) != expected) return nullptr;
        return p + expected.size();
    }

    // A JSON number token as the writer prints the value the reader takes from it: an
    // integer within 64 bits (no "-0"), or a finite double in the printer's own form.
    const char* number(const char* p) const {
        const char* start = p;
        if (p < end_ && *p == '-') ++p;
        if (p == end_ || !text::isAsciiDigit(*p)) return nullptr;
        if (*p == '0')
            ++p;
        else
            while (p < end_ && text::isAsciiDigit(*p)) ++p;
        bool fraction = false;
        if (p < end_ && *p == '.') {
            fraction = true;
            ++p;
            if (p == end_ || !text::isAsciiDigit(*p)) return nullptr;
            while (p < end_ && text::isAsciiDigit(*p)) ++p;
        }
        if (p < end_ && (*p == 'e' || *p == 'E')) {
            fraction = true;
            ++p;
            if (p < end_ && (*p == '+' || *p == '-')) ++p;
            if (p == end_ || !text::isAsciiDigit(*p)) return nullptr;
            while (p < end_ && text::isAsciiDigit(*p)) ++p;
        }
        const std::string_view token(start, static_cast<std::size_t>(p - start));
        if (!fraction) {
            if (token == "-0") return nullptr;
            std::from_chars_result read;
            if (*start == '-') {
                std::int64_t value;
                read = std::from_chars(start, p, value);
            } else {
                std::uint64_t value;
                read = std::from_chars(start, p, value);
            }
            return read.ec == std::errc() && read.ptr == p ? p : nullptr;
        }
        double value;
        const auto read = std::from_chars(start, p, value);
        if (read.ec != std::errc() || read.ptr != p || !std::isfinite(value)) return nullptr;
        char printed[64];
        const char* printedEnd = nlohmann::detail::to_chars(printed, printed + sizeof printed, value);
        return std::string_view(printed, static_cast<std::size_t>(printedEnd - printed)) == token ? p : nullptr;
    }

    const char* const end_;
};

// The end of the object or array at `p` (brackets inside strings not counted), or null
// when it does not close or nests deeper than the reader allows inside the log's array.
const char* skipValue(const char* p, const char* end) {
    int depth = 1;  // the log's array
    const char* closed = nullptr;
    json::walkStructure(std::string_view(p, static_cast<std::size_t>(end - p)), [&](std::size_t i, char c) {
        if (c == '[' || c == '{') return ++depth <= json::maximumDepth;
        if ((c == ']' || c == '}') && --depth == 1) {
            closed = p + i + 1;
            return false;
        }
        return true;
    });
    return closed;
}

// The events in the writer's form from `p` (an event's indentation) to exactly `end`, each
// but the last followed by ",\n", and what those that tell something tell; false at the
// first that is not in that form.
bool readRun(const char* p, const char* end, std::vector<std::string_view>& events, std::vector<HistoryFields>& told) {
    WrittenEvent written(end);
    for (;;) {
        Captured captured;
        const char* eventEnd = written.event(p, captured);
        if (!eventEnd) return false;
        events.emplace_back(p, static_cast<std::size_t>(eventEnd - p));
        if (auto fields = captured.fields(); fields && clickFacts(*fields).any()) told.push_back(std::move(*fields));
        if (eventEnd == end) return true;
        if (end - eventEnd < 2 || eventEnd[0] != ',' || eventEnd[1] != '\n') return false;
        p = eventEnd + 2;
    }
}

// A long log exactly as joinLog() writes it, cut into runs of whole events that are read side
// by side, one per CPU. What it gives is what reading the events one after another gives;
// nothing when the log is short, in any other form, or any event is not in the writer's form
// (the reading one after another then says what it is).
std::optional<WrittenLog> readJoined(std::string_view text) {
    constexpr std::size_t bytesPerRun = std::size_t(1) << 20;
    constexpr std::string_view open = "[\n", close = "\n]\n", cut = "\n  },\n  {";
    if (text.size() < 2 * bytesPerRun || !text.starts_with(open) || !text.ends_with(close)) return std::nullopt;
    const std::string_view body = text.substr(open.size(), text.size() - open.size() - close.size());
    const std::size_t wanted = std::min<std::size_t>(body.size() / bytesPerRun, parallel::usableCpus());
    if (wanted < 2) return std::nullopt;
    // In the writer's form a line break stands only between lines of the layout (a string
    // escapes it), and a line "  }," ends an event: the cuts fall between events.
    std::vector<std::size_t> starts{0}, ends;
    for (std::size_t i = 1; i < wanted; ++i) {
        const std::size_t at = body.find(cut, std::max(body.size() * i / wanted, starts.back()));
        if (at == std::string_view::npos) break;
        ends.push_back(at + 4);   // after the event's "}"
        starts.push_back(at + 6);  // the next event's indentation
    }
    ends.push_back(body.size());

    const std::size_t runs = starts.size();
    std::vector<std::vector<std::string_view>> events(runs);
    std::vector<std::vector<HistoryFields>> told(runs);
    std::vector<char> read(runs);
    parallel::forRanges(runs, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            read[i] = readRun(body.data() + starts[i], body.data() + ends[i], events[i], told[i]);
    });
    if (std::find(read.begin(), read.end(), 0) != read.end()) return std::nullopt;
    WrittenLog log;
    std::size_t total = 0;
    for (const auto& run : events) total += run.size();
    log.events.reserve(total);
    for (std::size_t i = 0; i < runs; ++i) {
        log.events.insert(log.events.end(), events[i].begin(), events[i].end());
        for (const HistoryFields& fields : told[i]) log.facts.add(fields);
    }
    return log;
}

}  // namespace

EventCost costOf(std::string_view event) {
    // An event in the log's array; its own indentation is printed too.
    const json::TextCost cost = json::countCost(event, 1);
    const std::uint64_t text = cost.printed + 2;
    // Serializing prints the text (into room grown by doubling) and then its indented copy,
    // which is kept.
    return {std::max(cost.parse(), cost.tree + 3 * text), json::heapBlock(text + 1) + sizeof(std::string)};
}

EventCost costOfLog(std::string_view log) {
    const json::TextCost cost = json::countCost(log, 0, 1);
    // Beside the document's tree, the list its events are moved into; each event's new text is kept.
    const std::uint64_t events = cost.records * sizeof(json::Json);
    const std::uint64_t kept = cost.printed + cost.records * (16 + sizeof(std::string));
    return {events + std::max(cost.parse(), cost.tree + 3 * cost.printed), kept};
}

void ReadingBudget::charge(std::uint64_t whileRead, std::uint64_t kept) {
    if (!left_) left_ = room_();
    if (whileRead > *left_) throw std::bad_alloc();
    *left_ -= std::min(kept, *left_);
}

std::optional<WrittenLog> readWrittenForm(std::string_view whole, Unread* unread, ReadingBudget* budget) {
    if (unread) *unread = {};
    if (auto joined = readJoined(whole)) return joined;
    std::string_view text = whole;
    // A byte-order mark before the text, which the strict reader skips too.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const auto skipSpace = [end](const char* p) {
        while (p < end && isSpace(*p)) ++p;
        return p;
    };
    const char* p = skipSpace(begin);
    if (unread) *unread = {};
    if (p == end || *p != '[') return std::nullopt;
    const char* spaceFrom = p + 1;
    bool afterElement = false;
    // Everything before `spaceFrom` is beyond doubt when the reading gives up.
    const auto giveUp = [&]() -> std::optional<WrittenLog> {
        if (unread) *unread = {static_cast<std::size_t>(spaceFrom - whole.data()), afterElement};
        return std::nullopt;
    };
    p = skipSpace(spaceFrom);
    WrittenLog log;
    // An event in the writer's form takes a few hundred bytes; room reserved beyond what is
    // used costs address space only.
    log.events.reserve(text.size() / 128);
    // Charged with the first value read, so that a log in the writer's form is never counted.
    std::uint64_t uncharged = log.events.capacity() * sizeof(std::string_view);
    if (p < end && *p == ']') {
        if (skipSpace(p + 1) != end) return giveUp();
        return log;
    }

    WrittenEvent written(end);
    for (;;) {
        if (p == end || *p != '{') return giveUp();
        Captured captured;
        const char* eventEnd = p - spaceFrom >= 2 ? written.event(p - 2, captured) : nullptr;
        if (eventEnd) {
            log.events.emplace_back(p - 2, static_cast<std::size_t>(eventEnd - p + 2));
            if (const auto fields = captured.fields()) log.facts.add(*fields);
            p = eventEnd;
        } else {
            const char* valueEnd = skipValue(p, end);
            if (!valueEnd) return giveUp();
            // Keys in the writer's form strictly ascend, so an object holding a key twice is
            // always read here, and refused: the strict reading then gives the verdict.
            const std::string_view eventText(p, static_cast<std::size_t>(valueEnd - p));
            json::Json event;
            const json::DismantleOnExit dismantled(event);
            try {
                if (budget) {
                    // Kept besides its text: its places in the lists of events, of new texts
                    // and of the log's runs (each grown by doubling), and where the log keeps it.
                    const EventCost cost = costOf(eventText);
                    const std::uint64_t places =
                        2 * (sizeof(std::string_view) + sizeof(std::string) + sizeof(std::string_view)) +
                        sizeof(std::string);
                    budget->charge(cost.whileRead + uncharged, cost.kept + places + uncharged);
                    uncharged = 0;
                }
                event = json::parse(eventText);
            } catch (const json::DecodeError&) {
                return giveUp();
            }
            log.facts.add(HistoryFields::of(event));
            log.serialized.push_back(serializeEvent(event));
            log.events.emplace_back();
            p = valueEnd;
        }
        p = skipSpace(p);
        if (p == end) return giveUp();
        if (*p == ',') {
            spaceFrom = p + 1;
            afterElement = true;
            p = skipSpace(spaceFrom);
            continue;
        }
        if (*p == ']' && skipSpace(p + 1) == end) return log;
        return giveUp();
    }
}

}  // namespace lotmark::audit
