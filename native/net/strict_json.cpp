/*
 * Reads one JSON record through nlohmann's SAX interface without building a document tree. Reader
 * tracks the nesting depth, matches each top-level object key to a field of the shape or counts
 * array elements, and hands each top-level value to the caller's take callback with its field
 * index. read_record screens the raw text, runs a strict parse and returns the first recorded
 * message as the error. describe_scalar and the as_ converters word the type and range errors that
 * those callbacks return.
 */
#include "strict_json.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace kestrix::net {

namespace {

using nlohmann::json;

// Depth 0 is outside the record, and depth 1 is directly inside it. Anything deeper belongs to a
// skipped value and is only checked for well-formedness. Every failure goes through fail or
// parse_error, which keep the first message and return false so that the parse stops there.
class Reader : public nlohmann::json_sax<json> {
public:
    using Take = std::function<std::optional<std::string>(std::size_t, JsonScalar&&)>;
    Reader(const RecordShape& shape, const Take& take)
        : shape_(shape), take_(take), seen_(shape.keys.size(), false) {}

    // Set once, by the first failure; read_record also writes the text of a caught exception here.
    std::optional<std::string> error;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(std::int64_t v) override { return value(v); }
    bool number_unsigned(std::uint64_t v) override { return value(v); }
    bool number_float(double v, const std::string&) override { return value(v); }
    bool string(std::string& v) override { return value(std::move(v)); }
    bool binary(json::binary_t&) override { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Keys count only at depth 1, because deeper keys sit inside a skipped value. A known key
    // records its index for the value that follows, and a second occurrence of it is an error. An
    // unknown key marks the value that follows for skipping.
    bool key(std::string& k) override {
        if (depth_ != 1) {
            return true;
        }
        for (std::size_t i = 0; i < shape_.keys.size(); ++i) {
            if (shape_.keys[i] == k) {
                if (seen_[i]) {
                    return fail(fmt::format("duplicate field `{}`", k));
                }
                seen_[i] = true;
                pending_ = i;
                return true;
            }
        }
        skip_ = true;
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        if (!error) {
            error = e.what();
        }
        return false;
    }

private:
    bool fail(std::string message) {
        if (!error) {
            error = std::move(message);
        }
        return false;
    }

    // At depth 0 the whole text is a bare scalar, which no record is: the text 5 gives "invalid
    // type: integer `5`, expected " followed by the shape's name.
    bool value(JsonScalar v) {
        if (depth_ == 0) {
            return fail(
                fmt::format("invalid type: {}, expected {}", describe_scalar(v), shape_.name));
        }
        if (depth_ > 1) {
            return true; // inside a skipped value
        }
        std::size_t index = 0;
        if (array_) {
            // Elements are numbered in order. With array_length 3, a fourth element has index 3,
            // and the message reports count_ already raised to 4.
            index = count_++;
            if (index >= shape_.array_length) {
                return fail(fmt::format("invalid length {}, expected {} with {} elements", count_,
                                        shape_.name, shape_.array_length));
            }
        } else if (skip_) {
            skip_ = false;
            return true;
        } else {
            index = pending_;
        }
        if (auto problem = take_(index, std::move(v))) {
            return fail(std::move(*problem));
        }
        return true;
    }

    // The outermost container decides between the object form and the array form. At depth 1, a
    // container under an unknown key is entered so that it can be skipped. Any other container
    // there is handed to take as Nested, which is described as a map or a sequence.
    bool open(bool array) {
        if (depth_ == 0) {
            array_ = array;
        } else if (depth_ == 1) {
            if (!array_ && skip_) {
                skip_ = false; // the skipped value is this container
            } else {
                return value(Nested{array});
            }
        }
        // The outermost container counts as depth 1, so at most JSON_DEPTH_LIMIT levels may be
        // open at once; opening the 129th level fails.
        if (++depth_ > JSON_DEPTH_LIMIT) {
            return fail("recursion limit exceeded");
        }
        return true;
    }

    // Only the close of the outermost container checks the whole record. The array form must hold
    // exactly array_length elements, and the object form must have seen every required field.
    bool close() {
        if (--depth_ != 0) {
            return true;
        }
        if (array_) {
            if (count_ != shape_.array_length) {
                return fail(fmt::format("invalid length {}, expected {} with {} elements", count_,
                                        shape_.name, shape_.array_length));
            }
            return true;
        }
        for (std::size_t i = 0; i < shape_.keys.size(); ++i) {
            if (shape_.required[i] && !seen_[i]) {
                return fail(fmt::format("missing field `{}`", shape_.keys[i]));
            }
        }
        return true;
    }

    const RecordShape& shape_;
    const Take& take_;
    std::vector<bool> seen_;
    std::size_t depth_ = 0;
    bool array_ = false;
    bool skip_ = false;
    std::size_t pending_ = 0;
    std::size_t count_ = 0;
};

} // namespace

// Strings are re-encoded as JSON with the replace handler, so invalid UTF-8 in a value yields
// replacement characters in the message instead of an exception.
std::string describe_scalar(const JsonScalar& value) {
    struct {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
        std::string operator()(std::int64_t i) const { return fmt::format("integer `{}`", i); }
        std::string operator()(std::uint64_t u) const { return fmt::format("integer `{}`", u); }
        std::string operator()(double d) const { return fmt::format("floating point `{}`", d); }
        std::string operator()(const std::string& s) const {
            return fmt::format("string {}",
                               json(s).dump(-1, ' ', false, json::error_handler_t::replace));
        }
        std::string operator()(Nested n) const { return n.array ? "sequence" : "map"; }
    } visitor;
    return std::visit(visitor, value);
}

Expected<void, std::string>
read_record(std::string_view text, const RecordShape& shape,
            const std::function<std::optional<std::string>(std::size_t, JsonScalar&&)>& take) {
    // The library skips a leading byte-order mark and takes a NUL byte for the end of the text;
    // JSON allows neither around the value, and a raw NUL nowhere.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return unexpected(std::string("a byte-order mark before the value"));
    }
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return unexpected(fmt::format("a NUL byte at offset {}", nul));
    }
    Reader reader(shape, take);
    bool ok = false;
    try {
        // The final true makes the parse strict, so anything other than whitespace after the value
        // is an error. An exception thrown by the library or by take is kept as the message.
        ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
    } catch (const std::exception& e) {
        reader.error = e.what();
    }
    // A false result with no recorded message still fails, using the generic text.
    if (!ok || reader.error) {
        return unexpected(reader.error.value_or("the JSON text would not read"));
    }
    return {};
}

Expected<bool, std::string> as_bool(const JsonScalar& value) {
    if (const bool* b = std::get_if<bool>(&value)) {
        return *b;
    }
    return unexpected(fmt::format("invalid type: {}, expected a boolean", describe_scalar(value)));
}

Expected<std::int64_t, std::string> as_integer(const JsonScalar& value, std::int64_t min,
                                               std::int64_t max, std::string_view expected) {
    std::optional<std::int64_t> got;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        got = *i;
    } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
        if (*u <= static_cast<std::uint64_t>(INT64_MAX)) {
            got = static_cast<std::int64_t>(*u);
        } else {
            return unexpected(
                fmt::format("invalid value: integer `{}`, expected {}", *u, expected));
        }
    } else {
        return unexpected(
            fmt::format("invalid type: {}, expected {}", describe_scalar(value), expected));
    }
    if (*got < min || *got > max) {
        return unexpected(fmt::format("invalid value: integer `{}`, expected {}", *got, expected));
    }
    return *got;
}

// The string is moved out of the variant, which is why the value is taken by rvalue.
Expected<std::string, std::string> as_string(JsonScalar&& value) {
    if (auto* s = std::get_if<std::string>(&value)) {
        return std::move(*s);
    }
    return unexpected(fmt::format("invalid type: {}, expected a string", describe_scalar(value)));
}

} // namespace kestrix::net
