#pragma once
// Page values: the values of the page's script world as plain C++, so that everything that reads
// host answers and events runs natively in tests.
//
//   ui::Value v = ui::Object{{"app", "companion"}, {"got", 512.0}};
//   if (const ui::Value* got = v.find("got"); got && got->is_number()) ...
//
// The browser build reads script values into these at the boundary (ui/packed.hpp) and turns
// argument objects back (web/js_value.cpp); an object keeps its own enumerable keys in their order.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ui {

struct Undefined {
    bool operator==(const Undefined&) const = default;
};
struct Null {
    bool operator==(const Null&) const = default;
};
// A big integer as its decimal text (with a leading "-" when negative), which keeps any
// magnitude the script world can hold.
struct BigInt {
    std::string decimal;
    bool operator==(const BigInt&) const = default;
};

class Value;
struct Member;
using Array = std::vector<Value>;

class Object {
public:
    // The special members are defined where Member is complete, which clang requires of a
    // vector's element type.
    Object();
    ~Object();
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    Object(std::initializer_list<Member> members);
    // Adds a key, or replaces the value of a key already present (keeping its place).
    void set(std::string key, Value value);
    const Value* find(std::string_view key) const;
    const std::vector<Member>& members() const { return members_; }
    std::size_t size() const;
    bool operator==(const Object&) const;

private:
    std::vector<Member> members_;
};

class Value {
public:
    using Variant = std::variant<Undefined, Null, bool, double, BigInt, std::string, Array, Object>;

    Value() = default;
    Value(Undefined) {}
    Value(Null v) : v_(v) {}
    Value(bool v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(int v) : v_(static_cast<double>(v)) {}
    Value(BigInt v) : v_(std::move(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(Array v) : v_(std::move(v)) {}
    Value(Object v) : v_(std::move(v)) {}

    bool is_undefined() const { return std::holds_alternative<Undefined>(v_); }
    bool is_null() const { return std::holds_alternative<Null>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_number() const { return std::holds_alternative<double>(v_); }
    bool is_bigint() const { return std::holds_alternative<BigInt>(v_); }
    bool is_text() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_object() const { return std::holds_alternative<Object>(v_); }

    // Each accessor is valid only for its own kind; test with is_*() first.
    bool as_bool() const { return std::get<bool>(v_); }
    double as_number() const { return std::get<double>(v_); }
    const BigInt& as_bigint() const { return std::get<BigInt>(v_); }
    const std::string& as_text() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }

    // The value under `key` of an object; null for a missing key or a value that is no object.
    const Value* find(std::string_view key) const;

    const Variant& variant() const { return v_; }
    bool operator==(const Value& o) const { return v_ == o.v_; }

private:
    Variant v_;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

// A whole number as the page's readers take it: a non-negative safe integer, or a big integer
// from 0 to 2^64 - 1. Anything else gives none.
std::optional<std::uint64_t> whole_number(const Value& v);

} // namespace ui
