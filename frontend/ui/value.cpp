/*
 * Gives Object its out-of-line members and implements lookups over its ordered member vector. It
 * also defines whole_number, which accepts a non-negative integral double up to 2^53 - 1, or a big
 * integer whose decimal text fits in 64 bits.
 */
#include "ui/value.hpp"

#include <cmath>

namespace ui {

Object::Object() = default;
Object::~Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;

Object::Object(std::initializer_list<Member> members) {
    for (const Member& m : members)
        set(m.key, m.value);
}

// The linear scan keeps insertion order, so a lookup costs time in proportion to the member count.
void Object::set(std::string key, Value value) {
    for (Member& m : members_) {
        if (m.key == key) {
            m.value = std::move(value);
            return;
        }
    }
    members_.push_back(Member{std::move(key), std::move(value)});
}

const Value* Object::find(std::string_view key) const {
    for (const Member& m : members_) {
        if (m.key == key)
            return &m.value;
    }
    return nullptr;
}

std::size_t Object::size() const {
    return members_.size();
}

// Vector equality compares in order, so the same members in another order are unequal.
bool Object::operator==(const Object& o) const {
    return members_ == o.members_;
}

const Value* Value::find(std::string_view key) const {
    if (!is_object())
        return nullptr;
    return as_object().find(key);
}

std::optional<std::uint64_t> whole_number(const Value& v) {
    constexpr double max_safe = 9007199254740991.0; // 2^53 - 1
    if (v.is_number()) {
        double n = v.as_number();
        if (!std::isfinite(n) || n < 0 || n > max_safe || std::floor(n) != n)
            return std::nullopt;
        return static_cast<std::uint64_t>(n);
    }
    if (v.is_bigint()) {
        const std::string& digits = v.as_bigint().decimal;
        // UINT64_MAX has 20 digits, so longer text is rejected up front, even zero-padded text of
        // a small value.
        if (digits.empty() || digits.size() > 20)
            return std::nullopt;
        std::uint64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt; // also a leading "-"
            std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // Rejects the digit if n * 10 + d would pass UINT64_MAX: with n = 1844674407370955161,
            // d = 5 still fits and gives UINT64_MAX, while d = 6 fails.
            if (n > (UINT64_MAX - d) / 10)
                return std::nullopt;
            n = n * 10 + d;
        }
        return n;
    }
    return std::nullopt;
}

} // namespace ui
