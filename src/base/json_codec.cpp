#include "base/json_codec.hpp"
#include "base/json_scan.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <utility>

namespace lotmark::json {

namespace {

// Also bounds the depth, so neither this walk nor the library's writer after it
// recurses further than maximumDepth.
template <typename Value>
void requireFinite(const Value& value, int depth = 1) {
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        if (!std::isfinite(value.template get<double>())) throw EncodeError("a number to be written is not finite");
        break;
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
        if (depth > maximumDepth) throw EncodeError("a value to be written is nested deeper than 256 levels");
        for (const auto& element : value) requireFinite(element, depth + 1);
        break;
    default: break;
    }
}

// Whether arrays and objects nest deeper than maximumDepth anywhere in `text`, brackets
// inside strings not counted. The library's reader is not recursive, but every walk of
// the value it builds would be.
bool nestedTooDeep(std::string_view text, int depth = 0) {
    return walkStructure(text, [&](std::size_t, char c) {
               if (c == '[' || c == '{') return ++depth <= maximumDepth;
               if (c == ']' || c == '}') --depth;
               return true;
           }) == Walk::stopped;
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// Compact by default; `indent` spaces per level otherwise.
template <typename Value>
std::string serialize(const Value& value, int indent = -1) {
    requireFinite(value);
    try {
        return value.dump(indent);
    } catch (const nlohmann::json::exception& error) {
        throw EncodeError(error.what());
    }
}

// What parse() refuses before the library reads the text; `depth`: the nesting the text
// starts in.
void checkBounds(std::string_view text, int depth = 0) {
    // The library's reader takes a NUL byte for the end of the text and would accept
    // whatever follows it.
    if (text.find('\0') != std::string_view::npos) throw DecodeError("a NUL byte is not allowed in JSON text");
    if (nestedTooDeep(text, depth)) throw DecodeError("JSON nested deeper than 256 levels");
}

// Two texts read as one, without joining them.
class Joined {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    static Joined begin(std::string_view head, std::string_view tail) {
        return head.empty() ? Joined(tail.data(), nullptr, nullptr)
                            : Joined(head.data(), head.data() + head.size(), tail.data());
    }
    static Joined end(std::string_view tail) { return Joined(tail.data() + tail.size(), nullptr, nullptr); }

    reference operator*() const { return *at_; }
    Joined& operator++() {
        if (++at_ == headEnd_) {
            at_ = tail_;
            headEnd_ = nullptr;
        }
        return *this;
    }
    Joined operator++(int) {
        Joined before = *this;
        ++*this;
        return before;
    }
    bool operator==(const Joined& other) const { return at_ == other.at_; }

private:
    Joined(const char* at, const char* headEnd, const char* tail) : at_(at), headEnd_(headEnd), tail_(tail) {}
    const char* at_;
    const char* headEnd_;  // null once in the tail
    const char* tail_;
};

// Where the library stopped reading the text `head` then `tail`: at its `read`th byte (one
// past the end at the end). A number too large for it is reported after its end: the break
// is put at its start. The column is that of the character itself, a line break included.
TextBreak breakAt(std::size_t read, const std::string& token, const nlohmann::detail::exception& error,
                  std::string_view head, std::string_view tail = {}) {
    const bool tooLarge = error.id == 406 && !token.empty() && token.size() <= read;
    const std::size_t at = tooLarge ? read - token.size() : read == 0 ? 0 : read - 1;  // the character's index
    const auto byte = [&](std::size_t i) { return i < head.size() ? head[i] : tail[i - head.size()]; };
    const std::size_t size = head.size() + tail.size();
    TextBreak place;
    place.line = 1;
    std::size_t lineStart = 0;
    // The line breaks before the character, in each part of the text.
    for (const auto& [part, offset] : {std::pair(head, std::size_t(0)), std::pair(tail, head.size())}) {
        const std::string_view before = part.substr(0, at > offset ? at - offset : 0);
        place.line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        if (const std::size_t last = before.rfind('\n'); last != std::string_view::npos) lineStart = offset + last + 1;
    }
    place.column = at - lineStart + 1;
    if (tooLarge) {
        place.found = token;
    } else if (at < size) {
        std::string window;
        for (std::size_t i = at; i < size && i < at + 4; ++i) window += byte(i);
        const std::size_t length = text::utf8SequenceLength(window, 0);
        place.found = length ? window.substr(0, length) : "\xEF\xBF\xBD";
    }
    return place;
}

std::string repeatedKey(const std::string& key) {
    return "the key " + Json(key).dump(-1, ' ', false, Json::error_handler_t::replace) + " appears twice in one object";
}

// The keys of each open object, without their values, so a scan can refuse a key written
// twice. An object's first keys sit side by side in one buffer and are compared in turn, by
// length and first bytes before their text; an object with more gets a set.
class OpenObjects {
public:
    void open() {
        if (depth_ == levels_.size()) levels_.emplace_back();
        ++depth_;
    }
    void close() { levels_[--depth_].clear(); }
    // Throws when the innermost open object has `key` already.
    void key(const std::string& key) {
        if (!levels_[depth_ - 1].insert(key)) throw DecodeError(repeatedKey(key));
    }

private:
    class Keys {
    public:
        bool insert(std::string_view key) {
            if (!many_.empty()) return many_.emplace(key).second;
            const Key added{firstBytes(key), key.size(), bytes_.size()};
            for (const Key& known : few_)
                if (known.head == added.head && known.size == added.size &&
                    std::string_view(bytes_).substr(known.at, known.size) == key)
                    return false;
            if (few_.size() == fewest) {
                for (const Key& known : few_) many_.emplace(std::string_view(bytes_).substr(known.at, known.size));
                many_.emplace(key);
                bytes_.clear();
                few_.clear();
                return true;
            }
            bytes_ += key;
            few_.push_back(added);
            return true;
        }
        void clear() {
            bytes_.clear();
            few_.clear();
            // Clearing an empty set would still wipe all its buckets.
            if (!many_.empty()) many_.clear();
        }

    private:
        static constexpr std::size_t fewest = 32;
        struct Key {
            std::uint64_t head;  // the first bytes, zero-padded
            std::size_t size;
            std::size_t at;  // in bytes_
        };
        static std::uint64_t firstBytes(std::string_view key) {
            std::uint64_t value = 0;
            std::memcpy(&value, key.data(), std::min(key.size(), sizeof value));
            return value;
        }
        std::string bytes_;
        std::vector<Key> few_;  // while many_ is empty
        std::unordered_set<std::string> many_;
    };
    std::vector<Keys> levels_;  // kept with their room for the next object at that depth
    std::size_t depth_ = 0;
};

// Hands every token on, refusing a key twice in one object; the library's error is thrown
// as parse() throws it.
class Forwarding final : public nlohmann::json_sax<Json> {
public:
    Forwarding(nlohmann::json_sax<Json>& to, std::string_view head, std::string_view tail = {})
        : to_(to), head_(head), tail_(tail) {}
    bool null() override { return to_.null(); }
    bool boolean(bool value) override { return to_.boolean(value); }
    bool number_integer(number_integer_t value) override { return to_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return to_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) override { return to_.number_float(value, text); }
    bool string(string_t& value) override { return to_.string(value); }
    bool binary(binary_t& value) override { return to_.binary(value); }
    bool start_object(std::size_t elements) override {
        objects_.open();
        return to_.start_object(elements);
    }
    bool key(string_t& value) override {
        objects_.key(value);
        return to_.key(value);
    }
    bool end_object() override {
        objects_.close();
        return to_.end_object();
    }
    bool start_array(std::size_t elements) override { return to_.start_array(elements); }
    bool end_array() override { return to_.end_array(); }
    bool parse_error(std::size_t read, const std::string& token, const nlohmann::detail::exception& error) override {
        throw DecodeError(error.what(), breakAt(read, token, error, head_, tail_));
    }

private:
    nlohmann::json_sax<Json>& to_;
    OpenObjects objects_;
    std::string_view head_, tail_;
};

// Builds the value parse() returns. The library's own builder keeps the last value of a key
// written twice; this one refuses it, at no cost: the object's map finds the key as it
// inserts it.
class Builder {
public:
    Builder(Json& root, std::string_view text) : root_(root), text_(text) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool string(Json::string_t& value) { return put(value); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) {
        open_.push_back({nullptr, &place(Json::value_t::object)->get_ref<Json::object_t&>()});
        return true;
    }
    bool key(Json::string_t& key) {
        const auto [at, added] = open_.back().object->try_emplace(key);
        if (!added) throw DecodeError(repeatedKey(key));
        member_ = &at->second;
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back({&place(Json::value_t::array)->get_ref<Json::array_t&>(), nullptr});
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t read, const std::string& token, const nlohmann::detail::exception& error) {
        throw DecodeError(error.what(), breakAt(read, token, error, text_));
    }

private:
    // One of an open array or object.
    struct Open {
        Json::array_t* array;
        Json::object_t* object;
    };

    // Where the value read next goes, with it put there.
    template <typename Value>
    Json* place(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        if (Json::array_t* array = open_.back().array) return &array->emplace_back(std::forward<Value>(value));
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }
    template <typename Value>
    bool put(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    Json& root_;
    std::string_view text_;
    std::vector<Open> open_;
    Json* member_ = nullptr;  // the value of the key read last
};

}  // namespace

void scan(std::string_view text, nlohmann::json_sax<Json>& handler) {
    checkBounds(text);
    Forwarding forwarding(handler, text);
    try {
        Json::sax_parse(text.begin(), text.end(), &forwarding);
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError(error.what());
    }
}

void scan(std::string_view opening, std::string_view rest, nlohmann::json_sax<Json>& handler) {
    int depth = 0;
    for (const char c : opening) depth += c == '[' || c == '{' ? 1 : c == ']' || c == '}' ? -1 : 0;
    checkBounds(rest, depth);
    Forwarding forwarding(handler, opening, rest);
    try {
        Json::sax_parse(Joined::begin(opening, rest), Joined::end(rest), &forwarding);
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError(error.what());
    }
}

Json parse(std::string_view text) {
    checkBounds(text);
    Json value;
    try {
        Builder builder(value, text);
        Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception& error) {
        dismantle(value);
        throw DecodeError(error.what());
    } catch (...) {
        // Out of memory, or the text's own error: the half-built tree goes without asking for more.
        dismantle(value);
        throw;
    }
    return value;
}

namespace {

template <typename Value>
void dismantleTree(Value& value) noexcept {
    // A container that holds a non-empty container last is entered; otherwise its last child
    // goes, which then frees nothing but itself.
    const auto nonEmptyContainer = [](const Value& child) {
        return (child.is_array() || child.is_object()) && !child.empty();
    };
    std::array<Value*, maximumDepth + 1> path;
    std::size_t depth = 0;
    path[depth++] = &value;
    while (depth > 0) {
        Value& top = *path[depth - 1];
        Value* next = nullptr;
        if (top.is_array()) {
            auto& elements = top.template get_ref<typename Value::array_t&>();
            while (!elements.empty() && !next) {
                if (nonEmptyContainer(elements.back()) && depth < path.size())
                    next = &elements.back();
                else
                    elements.pop_back();
            }
        } else if (top.is_object()) {
            auto& members = top.template get_ref<typename Value::object_t&>();
            while (!members.empty() && !next) {
                const auto last = std::prev(members.end());
                if (nonEmptyContainer(last->second) && depth < path.size())
                    next = &last->second;
                else
                    members.erase(last);
            }
        }
        if (next)
            path[depth++] = next;
        else
            --depth;
    }
}

// `from` in the form `To`, built member by member so that every half-built part is held where
// a dismantle reaches it. Bounded by maximumDepth, as every walk of a value is.
template <typename To, typename From>
void convertInto(To& to, const From& from, int depth) {
    if (!from.is_array() && !from.is_object()) {
        to = To(from);  // a scalar, a string or binary data: built whole or not at all
        return;
    }
    if (depth > maximumDepth) throw EncodeError("a value to be converted is nested deeper than 256 levels");
    if (from.is_array()) {
        to = To::array();
        auto& elements = to.template get_ref<typename To::array_t&>();
        elements.reserve(from.size());
        for (const auto& element : from) convertInto(elements.emplace_back(), element, depth + 1);
    } else {
        to = To::object();
        if constexpr (std::same_as<To, OrderedJson>) reserveMembers(to, from.size());
        for (auto it = from.begin(); it != from.end(); ++it) convertInto(to[it.key()], it.value(), depth + 1);
    }
}

template <typename To, typename From>
To converted(const From& from) {
    To to;
    DismantleOnExit guard(to);
    convertInto(to, from, 1);
    guard.keep();
    return to;
}

}  // namespace

void dismantle(Json& value) noexcept { dismantleTree(value); }
void dismantle(OrderedJson& value) noexcept { dismantleTree(value); }

Json unordered(const OrderedJson& value) { return converted<Json>(value); }

OrderedJson ordered(const Json& value) { return converted<OrderedJson>(value); }

std::string dump(const Json& value) { return serialize(value); }
std::string dump(const OrderedJson& value) { return serialize(value); }
std::string dump(Json&& value) {
    DismantleOnExit guard(value);
    return serialize(value);
}
std::string dump(OrderedJson&& value) {
    DismantleOnExit guard(value);
    return serialize(value);
}

// Json keeps object keys in a std::map, so they come out sorted at every level.
std::string dumpPrettySorted(const Json& value) { return serialize(value, 2); }

std::int64_t asInteger(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw DecodeError("integer out of range");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exactly representable; anything at or above it does not fit. -2^63 is
        // refused as a float because the library reads the integer tokens just below it
        // (down to -2^63 - 1024) as that double; the token -2^63 itself arrives as an integer.
        if (std::isfinite(d) && d == std::trunc(d) && d > -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    throw DecodeError("expected an integer");
}

std::uint64_t asUnsigned(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    throw DecodeError("expected a non-negative integer");
}

double asNumber(const Json& value) {
    if (!value.is_number()) throw DecodeError("expected a number");
    const double d = value.get<double>();
    if (!std::isfinite(d)) throw DecodeError("expected a finite number");
    return d;
}

bool asBoolean(const Json& value) {
    if (!value.is_boolean()) throw DecodeError("expected a Boolean");
    return value.get<bool>();
}

std::string asString(const Json& value) {
    if (!value.is_string()) throw DecodeError("expected a string");
    return value.get<std::string>();
}

Date asDate(const Json& value) { return Date(asNumber(value)); }

Uuid asUuid(const Json& value) {
    auto uuid = Uuid::parse(asString(value));
    if (!uuid) throw DecodeError("expected a UUID");
    return *uuid;
}

Reader::Reader(const Json& value) : json_(value) {
    if (!value.is_object()) throw DecodeError("expected an object");
}

const Json* Reader::find(std::string_view key) const {
    auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool Reader::has(std::string_view key) const { return find(key) != nullptr; }

const Json& Reader::value(std::string_view key) const {
    const Json* found = find(key);
    if (!found) throw DecodeError("missing key " + quoted(key));
    return *found;
}

namespace {

template <typename F>
auto field(std::string_view key, F&& convert) {
    try {
        return convert();
    } catch (const DecodeError& error) {
        throw DecodeError(std::string(error.what()) + " at key " + quoted(key));
    }
}

}  // namespace

std::int64_t Reader::integer(std::string_view key) const {
    return field(key, [&] { return asInteger(value(key)); });
}
std::uint64_t Reader::unsignedInteger(std::string_view key) const {
    return field(key, [&] { return asUnsigned(value(key)); });
}
double Reader::number(std::string_view key) const {
    return field(key, [&] { return asNumber(value(key)); });
}
bool Reader::boolean(std::string_view key) const {
    return field(key, [&] { return asBoolean(value(key)); });
}
std::string Reader::string(std::string_view key) const {
    return field(key, [&] { return asString(value(key)); });
}
Date Reader::date(std::string_view key) const {
    return field(key, [&] { return asDate(value(key)); });
}
Uuid Reader::uuid(std::string_view key) const {
    return field(key, [&] { return asUuid(value(key)); });
}
const Json& Reader::object(std::string_view key) const {
    const Json& found = value(key);
    if (!found.is_object()) throw DecodeError("expected an object at key " + quoted(key));
    return found;
}
const Json& Reader::array(std::string_view key) const {
    const Json& found = value(key);
    if (!found.is_array()) throw DecodeError("expected an array at key " + quoted(key));
    return found;
}
std::vector<std::string> Reader::stringArray(std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& element : array(key)) out.push_back(field(key, [&] { return asString(element); }));
    return out;
}

#define LOTMARK_OPTIONAL(name, type, required) \
    std::optional<type> Reader::name(std::string_view key) const { \
        if (!has(key)) return std::nullopt; \
        return required(key); \
    }
LOTMARK_OPTIONAL(optionalInteger, std::int64_t, integer)
LOTMARK_OPTIONAL(optionalUnsigned, std::uint64_t, unsignedInteger)
LOTMARK_OPTIONAL(optionalNumber, double, number)
LOTMARK_OPTIONAL(optionalBoolean, bool, boolean)
LOTMARK_OPTIONAL(optionalString, std::string, string)
LOTMARK_OPTIONAL(optionalDate, Date, date)
LOTMARK_OPTIONAL(optionalUuid, Uuid, uuid)
#undef LOTMARK_OPTIONAL

const Json* Reader::optionalObject(std::string_view key) const {
    if (!has(key)) return nullptr;
    return &object(key);
}

OrderedJson& Writer::slot(std::string_view key) {
    std::string name(key);
    auto& members = object_.get_ref<OrderedJson::object_t&>();
    for (auto& member : members)
        if (member.first == name) return member.second;
    if (members.size() == members.capacity()) reserveMembers(object_, std::max<std::size_t>(8, 2 * members.size()));
    return members.emplace_back(std::move(name), nullptr).second;
}

void reserveMembers(OrderedJson& object, std::size_t count) {
    auto& members = object.get_ref<OrderedJson::object_t&>();
    if (members.capacity() >= count) return;
    OrderedJson::object_t grown;
    grown.reserve(count);
    try {
        for (auto& member : members) grown.emplace_back(member.first, std::move(member.second));
    } catch (...) {
        // A key's copy ran out of memory: the values go back where they were.
        for (std::size_t i = 0; i < grown.size(); ++i) (members.begin() + static_cast<std::ptrdiff_t>(i))->second = std::move((grown.begin() + static_cast<std::ptrdiff_t>(i))->second);
        throw;
    }
    members.swap(grown);  // what remains in `grown` holds no values
}

Writer& Writer::put(std::string_view key, std::uint64_t value) {
    slot(key) = value;
    return *this;
}
Writer& Writer::put(std::string_view key, bool value) {
    slot(key) = value;
    return *this;
}
Writer& Writer::put(std::string_view key, double value) {
    if (!std::isfinite(value)) throw EncodeError("a number to be written is not finite at key " + quoted(key));
    slot(key) = value;
    return *this;
}
Writer& Writer::put(std::string_view key, std::string_view value) {
    slot(key) = std::string(value);
    return *this;
}
Writer& Writer::put(std::string_view key, Date value) { return put(key, value.secondsSinceReference); }
Writer& Writer::put(std::string_view key, const Uuid& value) { return put(key, value.string()); }
Writer& Writer::put(std::string_view key, const std::vector<std::string>& value) {
    OrderedJson array = OrderedJson::array();
    DismantleOnExit guard(array);
    for (const auto& s : value) array.push_back(s);
    slot(key) = std::move(array);
    return *this;
}
Writer& Writer::put(std::string_view key, OrderedJson value) {
    DismantleOnExit guard(value);  // not yet put when the key's room runs out
    slot(key) = std::move(value);
    return *this;
}
Writer& Writer::put(std::string_view key, const Json& value) { return put(key, ordered(value)); }

}  // namespace lotmark::json
