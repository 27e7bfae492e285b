#pragma once

#include "base/json_codec.hpp"

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One list of fields per JSON object type, read by both its encoder and its decoder, so
// that a key cannot be written under one name and read under another, or be forgotten
// on one side. The Reader and Writer rules apply unchanged.
namespace lotmark::json {

// How a value of type V is read from and put under one key: the codec's own value types
// directly, a type with toJson/fromJson as a nested object, std::optional of either as a
// key that may be missing. A field with a value of its own form names its own codec.
template <typename V>
struct ValueCodec {
    static V read(const Reader& reader, std::string_view key) {
        if constexpr (std::same_as<V, std::string>)
            return reader.string(key);
        else if constexpr (std::same_as<V, std::int64_t>)
            return reader.integer(key);
        else if constexpr (std::same_as<V, double>)
            return reader.number(key);
        else if constexpr (std::same_as<V, bool>)
            return reader.boolean(key);
        else if constexpr (std::same_as<V, Date>)
            return reader.date(key);
        else if constexpr (std::same_as<V, Uuid>)
            return reader.uuid(key);
        else if constexpr (std::same_as<V, std::vector<std::string>>)
            return reader.stringArray(key);
        else
            return V::fromJson(reader.object(key));
    }
    static void write(Writer& writer, std::string_view key, const V& value) {
        if constexpr (requires { value.toJson(); })
            writer.put(key, value.toJson());
        else
            writer.put(key, value);
    }
};

// `Inner`'s value under a key that may be missing or null.
template <typename Inner>
struct OptionalCodec {
    template <typename V>
    static void write(Writer& writer, std::string_view key, const std::optional<V>& value) {
        if (value) Inner::write(writer, key, *value);
    }
    static auto read(const Reader& reader, std::string_view key) -> std::optional<decltype(Inner::read(reader, key))> {
        if (!reader.has(key)) return std::nullopt;
        return Inner::read(reader, key);
    }
};

template <typename V>
struct ValueCodec<std::optional<V>> : OptionalCodec<ValueCodec<V>> {};

// An enumeration stored by name.
template <typename E, std::string_view (*name)(E), E (*named)(std::string_view)>
struct NameCodec {
    static E read(const Reader& reader, std::string_view key) { return named(reader.string(key)); }
    static void write(Writer& writer, std::string_view key, E value) { writer.put(key, name(value)); }
};

// A nested object whose own decoding errors also say which key held it.
template <typename V>
struct NestedCodec : ValueCodec<V> {
    static V read(const Reader& reader, std::string_view key) {
        const Json& inner = reader.object(key);
        try {
            return V::fromJson(inner);
        } catch (const DecodeError& error) {
            throw DecodeError(std::string(error.what()) + " in \"" + std::string(key) + "\"");
        }
    }
};

// One key of T. `write` is empty for a type that is only ever read.
template <typename T>
struct Field {
    std::string_view key;
    void (*write)(Writer& writer, std::string_view key, const T& object);
    void (*read)(const Reader& reader, std::string_view key, T& object);
};

namespace detail {
template <typename M>
struct MemberOf;
template <typename C, typename V>
struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
};
}  // namespace detail

// The field `key` held in `member`, converted by `Codec`.
template <auto member, typename Codec = ValueCodec<typename detail::MemberOf<decltype(member)>::Value>>
constexpr Field<typename detail::MemberOf<decltype(member)>::Class> field(std::string_view key) {
    using T = typename detail::MemberOf<decltype(member)>::Class;
    Field<T> result{key, nullptr, [](const Reader& reader, std::string_view at, T& object) {
                        object.*member = Codec::read(reader, at);
                    }};
    if constexpr (requires(Writer & writer, const T& object) { Codec::write(writer, key, object.*member); })
        result.write = [](Writer& writer, std::string_view at, const T& object) {
            Codec::write(writer, at, object.*member);
        };
    return result;
}

// `object`'s fields in list order; absent optionals left out.
template <typename T>
OrderedJson encodeFields(const T& object, std::span<const Field<T>> fields) {
    Writer writer;
    for (const Field<T>& f : fields) f.write(writer, f.key, object);
    return writer.take();
}

// Reads the fields into `object` in list order: the first key that fails throws its
// DecodeError. Throws DecodeError when `value` is not an object.
template <typename T>
T decodeFields(const Json& value, T object, std::span<const Field<T>> fields) {
    const Reader reader(value);
    for (const Field<T>& f : fields) f.read(reader, f.key, object);
    return object;
}

}  // namespace lotmark::json
