#pragma once

#include "base/date.hpp"
#include "base/uuid.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The strict JSON codec every stored file goes through.
//
// nlohmann/json alone is too forgiving for stored money and dates: it reads 1.5 or
// true as an integer, writes NaN as null (a file that no longer decodes) and throws
// deep inside dump() on invalid UTF-8. Reader and Writer refuse all of that up front.
namespace lotmark::json {

// Values read from stored or fetched text, and values passed around. Objects keep their
// keys in a map: an insertion-ordered object searches all its keys at every insert, so
// reading a text with many keys would take time quadratic in their number.
using Json = nlohmann::json;
// Objects written with their keys in the order they were put (the stored files' form).
// Only writers build these; a reader takes a Json.
using OrderedJson = nlohmann::ordered_json;

// Where a text stops being JSON: the line and the column (in bytes), both counted from 1, of
// what the reader stopped at, and that character itself as valid UTF-8 (a number too large
// for it: the whole number, where it starts), or nothing at the end of the text.
struct TextBreak {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string found;
    bool operator==(const TextBreak&) const = default;
};

// A file or value that does not decode: wrong type, missing key, a key twice, bad UUID, not
// JSON. what() is the reader's own text.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
    DecodeError(const std::string& what, TextBreak at) : std::runtime_error(what), breaksAt(std::move(at)) {}
    // Set when the text is not JSON; empty when it is but breaks a rule (a NUL byte, nesting
    // too deep, a key twice, a wrong type), which what() names in plain words.
    std::optional<TextBreak> breaksAt;
};

// A stored file that does not decode. what() names the file and gives the reader's own
// text; the start-up alert shows a plain sentence first.
struct FileDecodeError : DecodeError {
    FileDecodeError(std::string file, std::string detail)
        : DecodeError("cannot decode " + file + ": " + detail), file(std::move(file)), detail(std::move(detail)) {}
    // Keeps where the text breaks.
    FileDecodeError(std::string file, const DecodeError& error) : FileDecodeError(std::move(file), error.what()) {
        breaksAt = error.breaksAt;
    }
    std::string file;
    std::string detail;  // what the reader said
};

// A value that cannot be written: a non-finite number or a string that is not UTF-8.
struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays and objects the codec reads or writes.
inline constexpr int maximumDepth = 256;

// Parses a whole text; anything else than one JSON value throws DecodeError, and so does a
// raw NUL byte anywhere (JSON carries NUL only escaped inside a string), nesting deeper than
// maximumDepth, wherever it is (an ignored key included), and an object that holds a key
// twice (the same key once unescaped), which would otherwise read with one value dropped.
Json parse(std::string_view text);
// Empties `value` without allocating, leaving an empty array or object or the scalar it was.
// The library's own destruction of an array or object first moves its children onto a stack
// on the heap, so a tree destroyed while memory runs out would throw from a destructor and end
// the app; this takes it apart from its deepest last child instead. `value` nests no deeper
// than maximumDepth (parse() and the writers see to that), so a path of fixed size suffices.
void dismantle(Json& value) noexcept;
void dismantle(OrderedJson& value) noexcept;
// The one way a tree the app builds or reads goes: it is dismantled when its scope ends,
// whichever way it ends, so memory that runs out while one is alive unwinds to the operation
// that asked. Hold one beside every tree that is not handed on; keep() when the tree is
// returned or moved away whole.
template <typename Value>
class DismantleOnExit {
public:
    explicit DismantleOnExit(Value& value) noexcept : value_(&value) {}
    ~DismantleOnExit() {
        if (value_) dismantle(*value_);
    }
    DismantleOnExit(const DismantleOnExit&) = delete;
    DismantleOnExit& operator=(const DismantleOnExit&) = delete;
    void keep() noexcept { value_ = nullptr; }

private:
    Value* value_;
};
// The same tree in the other object form (Json for OrderedJson or the reverse). Unlike the
// library's conversion, one that runs out of memory takes apart what it had built without
// allocating, and leaves `value` whole.
Json unordered(const OrderedJson& value);
OrderedJson ordered(const Json& value);
// Compact text. Throws EncodeError for a non-finite number, invalid UTF-8 or nesting deeper
// than maximumDepth.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);
// A tree made only to be written (an encoder's result) is dismantled once written.
std::string dump(Json&& value);
std::string dump(OrderedJson&& value);
// Pretty-printed with keys sorted at every level (the audit log's form).
std::string dumpPrettySorted(const Json& value);

// Value-level conversions, each throwing DecodeError on the wrong type.
// Integers come from JSON integers or whole floats within int64; never from true or 1.5.
// A float at -2^63 is refused too: an integer token below -2^63 reads as that float.
std::int64_t asInteger(const Json& value);
// Non-negative JSON integers only (raw clock counters).
std::uint64_t asUnsigned(const Json& value);
// Any finite number.
double asNumber(const Json& value);
bool asBoolean(const Json& value);
std::string asString(const Json& value);
Date asDate(const Json& value);
Uuid asUuid(const Json& value);

// Reads the typed fields of one JSON object. A missing or null required key throws;
// a missing or null optional key is absent. Unknown keys are ignored.
class Reader {
public:
    // Throws DecodeError when `value` is not an object.
    explicit Reader(const Json& value);
    // The reader keeps a reference: a converted temporary would not outlive it.
    explicit Reader(const OrderedJson&) = delete;

    bool has(std::string_view key) const;  // present and not null

    std::int64_t integer(std::string_view key) const;
    std::uint64_t unsignedInteger(std::string_view key) const;
    double number(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::string string(std::string_view key) const;
    Date date(std::string_view key) const;
    Uuid uuid(std::string_view key) const;
    const Json& object(std::string_view key) const;
    const Json& array(std::string_view key) const;
    std::vector<std::string> stringArray(std::string_view key) const;

    std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    std::optional<std::uint64_t> optionalUnsigned(std::string_view key) const;
    std::optional<double> optionalNumber(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<Date> optionalDate(std::string_view key) const;
    std::optional<Uuid> optionalUuid(std::string_view key) const;
    const Json* optionalObject(std::string_view key) const;

    // The value of a required key, of any type.
    const Json& value(std::string_view key) const;

private:
    const Json* find(std::string_view key) const;
    const Json& json_;
};

// Builds one JSON object in the order its keys are put. Optional values that are
// absent are left out, never written as null.
class Writer {
public:
    template <std::integral T>
    requires(!std::same_as<T, bool>) Writer& put(std::string_view key, T value) {
        slot(key) = static_cast<std::int64_t>(value);
        return *this;
    }
    Writer& put(std::string_view key, std::uint64_t value);
    Writer& put(std::string_view key, bool value);
    Writer& put(std::string_view key, double value);
    Writer& put(std::string_view key, std::string_view value);
    Writer& put(std::string_view key, const char* value) { return put(key, std::string_view(value)); }
    Writer& put(std::string_view key, const std::string& value) { return put(key, std::string_view(value)); }
    Writer& put(std::string_view key, Date value);
    Writer& put(std::string_view key, const Uuid& value);
    Writer& put(std::string_view key, const std::vector<std::string>& value);
    Writer& put(std::string_view key, OrderedJson value);
    Writer& put(std::string_view key, const Json& value);

    template <typename T>
    Writer& putOptional(std::string_view key, const std::optional<T>& value) {
        if (value) put(key, *value);
        return *this;
    }

    OrderedJson take() { return std::move(object_); }

    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // What was put and not taken, as a half-built object when a put ran out of memory.
    ~Writer() { dismantle(object_); }

private:
    // The value under `key`, added as null when new, with room taken first.
    OrderedJson& slot(std::string_view key);
    OrderedJson object_ = OrderedJson::object();
};

// Room for at least `count` members in `object`. Its members are moved, not copied: the
// library's own growth copies them (their keys are const) and destroys the originals, which
// allocates for every member that holds an array or object.
void reserveMembers(OrderedJson& object, std::size_t count);

}  // namespace lotmark::json
