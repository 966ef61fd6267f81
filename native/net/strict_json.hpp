#pragma once
// A strict reader of one JSON record given as an object of named fields or as an array of
// its fields in order: duplicate fields, missing fields, wrong types and trailing data are
// errors, unknown object keys are skipped (their values must still be well-formed), nesting is
// limited to 128 levels. The record's own code turns each top-level value into its field.
#include "base/expected.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kestrix::net {

inline constexpr std::size_t JSON_DEPTH_LIMIT = 128;

// One field's value as the reader met it: a scalar, or the note that an object or array
// stood there (which no record field accepts).
struct Nested {
    bool array;
};
using JsonScalar =
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Nested>;

// "string \"x\"", "integer `5`", "boolean `true`", "null", "map", "sequence", ...
std::string describe_scalar(const JsonScalar& value);

struct RecordShape {
    std::string_view name;                  // e.g. "struct ReleaseManifest"
    std::span<const std::string_view> keys; // field names in declaration order
    std::span<const bool> required;         // per field
    std::size_t array_length;               // elements of the array form
};

// Reads `text` as one record. `take(index, value)` stores a field or returns the error that
// ends the reading. The reader's message is the error.
Expected<void, std::string>
read_record(std::string_view text, const RecordShape& shape,
            const std::function<std::optional<std::string>(std::size_t, JsonScalar&&)>& take);

// Field conversions with the reader's wording; an error names what was expected.
Expected<bool, std::string> as_bool(const JsonScalar& value);
Expected<std::int64_t, std::string> as_integer(const JsonScalar& value, std::int64_t min,
                                               std::int64_t max, std::string_view expected);
Expected<std::string, std::string> as_string(JsonScalar&& value);

} // namespace kestrix::net
