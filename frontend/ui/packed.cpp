/*
 * Turns the packed text form into a Value tree with a recursive-descent Reader. Each call to value
 * reads one tag byte and dispatches to a field reader, and array and object call back into value
 * for their items with the depth one higher. All readers advance one shared cursor over the input,
 * and any malformed piece makes the whole chain return empty. unpack then requires the cursor to
 * sit exactly at the end, so both bad input and trailing bytes give undefined.
 */
#include "ui/packed.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace ui {

namespace {

// The packer stops copying below this depth; anything deeper is not its output.
constexpr int MAX_DEPTH = 130;

// Holds a view of the input, not a copy, so the text passed in must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    // Depth 0 is the outermost value; a value nested 131 levels deep fails, so the recursion stays
    // bounded for any input.
    std::optional<Value> value(int depth) {
        if (at_ >= in_.size() || depth > MAX_DEPTH)
            return std::nullopt;
        switch (in_[at_++]) {
        case 'u':
            return Value();
        case 'n':
            return Value(Null{});
        case 'T':
            return Value(true);
        case 'F':
            return Value(false);
        case 'd':
            return number();
        case 'b':
            return big();
        case 's':
            if (auto t = text())
                return Value(std::move(*t));
            return std::nullopt;
        case 'a':
            return array(depth);
        case 'o':
            return object(depth);
        default:
            return std::nullopt;
        }
    }

    bool done() const { return at_ == in_.size(); }

private:
    // Returns the text up to the next ';' and moves past it; without a ';' the field is
    // unterminated and reading fails.
    std::optional<std::string_view> until_semicolon() {
        auto end = in_.find(';', at_);
        if (end == std::string_view::npos)
            return std::nullopt;
        auto field = in_.substr(at_, end - at_);
        at_ = end + 1;
        return field;
    }

    std::optional<Value> number() {
        auto field = until_semicolon();
        // The empty check matters: strtod on an empty string consumes nothing, which would still
        // pass the end test below and yield 0.
        if (!field || field->empty())
            return std::nullopt;
        std::string digits(*field);
        char* end = nullptr;
        double v = std::strtod(digits.c_str(), &end);
        if (end != digits.c_str() + digits.size())
            return std::nullopt;
        return Value(v);
    }

    std::optional<Value> big() {
        auto field = until_semicolon();
        if (!field)
            return std::nullopt;
        std::string_view digits = *field;
        if (!digits.empty() && digits.front() == '-')
            digits.remove_prefix(1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        // Keeps the sign: for "b-12;" the stored decimal is "-12", while a lone "-" fails above.
        return Value(BigInt{std::string(*field)});
    }

    std::optional<std::size_t> count() {
        auto field = until_semicolon();
        // At most nine digits, so stoul never exceeds 999999999 and can neither throw nor
        // overflow.
        if (!field || field->empty() || field->size() > 9 ||
            field->find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        return std::stoul(std::string(*field));
    }

    // Reads up to an unescaped NUL byte; a backslash must be followed by a backslash or '0', and
    // anything else, or a missing terminator, fails.
    std::optional<std::string> text() {
        std::string out;
        while (at_ < in_.size()) {
            char c = in_[at_++];
            if (c == '\0')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= in_.size())
                return std::nullopt;
            char escaped = in_[at_++];
            if (escaped == '\\')
                out += '\\';
            else if (escaped == '0')
                out += '\0';
            else
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<Value> array(int depth) {
        auto n = count();
        if (!n)
            return std::nullopt;
        Array out;
        for (std::size_t i = 0; i < *n; ++i) {
            auto item = value(depth + 1);
            if (!item)
                return std::nullopt;
            out.push_back(std::move(*item));
        }
        return Value(std::move(out));
    }

    std::optional<Value> object(int depth) {
        auto n = count();
        if (!n)
            return std::nullopt;
        Object out;
        for (std::size_t i = 0; i < *n; ++i) {
            auto key = text();
            if (!key)
                return std::nullopt;
            auto member = value(depth + 1);
            if (!member)
                return std::nullopt;
            // A repeated key replaces the earlier value in its original place.
            out.set(std::move(*key), std::move(*member));
        }
        return Value(std::move(out));
    }

    std::string_view in_;
    std::size_t at_ = 0;
};

} // namespace

Value unpack(std::string_view packed) {
    Reader reader(packed);
    auto v = reader.value(0);
    // A lone 'u' and a failed read both give undefined, so callers cannot tell them apart.
    if (!v || !reader.done())
        return Value();
    return std::move(*v);
}

} // namespace ui
