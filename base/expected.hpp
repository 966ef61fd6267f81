/*
 * Holds either a value or an error in one variant, with Unexpected as the tag that sends
 * construction to the error side. A bare value converts implicitly to the value alternative, while
 * wrapping with unexpected() selects the error alternative. Accessors assert the matching side, so
 * reading the wrong one is caught by the assert only in debug builds. The void specialisation
 * keeps just an optional error, and an empty optional means success.
 */
#pragma once
// A small result type in the shape of std::expected, which this toolchain's C++20 lacks.
// Swap for std::expected once the project moves to C++23.
#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrix {

template <class E> struct Unexpected { E error; };

// Decays the argument, so a string literal or a reference yields an Unexpected holding a plain
// value rather than an array or reference.
template <class E> Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E> class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    // The constraint keeps this constructor out of overload resolution for any U that T cannot be
    // built from.
    template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&>>>
    Expected(U&& v) : state_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class G>
    Expected(Unexpected<G> u) : state_(std::in_place_index<1>, std::move(u.error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // The comma operator runs the assert first and then returns the element; with NDEBUG, std::get
    // still throws std::bad_variant_access on the wrong side.
    T& value() & { return assert(has_value()), std::get<0>(state_); }
    const T& value() const& { return assert(has_value()), std::get<0>(state_); }
    // The rvalue overloads move out of the variant, leaving this object holding a moved-from
    // value.
    T&& value() && { return assert(has_value()), std::get<0>(std::move(state_)); }
    E& error() & { return assert(!has_value()), std::get<1>(state_); }
    const E& error() const& { return assert(!has_value()), std::get<1>(state_); }
    E&& error() && { return assert(!has_value()), std::get<1>(std::move(state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> state_;
};

template <class E> class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G> Expected(Unexpected<G> u) : error_(std::in_place, std::move(u.error)) {}

    // A default-constructed Expected<void, E> has no error and so counts as success.
    bool has_value() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const { assert(has_value()); }
    E& error() & { return assert(error_), *error_; }
    const E& error() const& { return assert(error_), *error_; }
    E&& error() && { return assert(error_), std::move(*error_); }

private:
    // Optional so that error types without a default value (ReleaseError) can be used.
    std::optional<E> error_;
};

} // namespace kestrix
