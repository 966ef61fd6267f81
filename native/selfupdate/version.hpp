#pragma once
// The launcher's own version order: dotted pieces, numbers by value, other pieces by their
// bytes, a number below any text. Companions do not use it; for them only equal texts count.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrix::selfupdate {

struct Num {
    std::uint64_t value;
    bool operator==(const Num&) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};

// One piece of a dotted version text.
using VersionPart = std::variant<Num, Text>;

// A piece of ASCII digits only whose value fits in 64 bits is Num (the empty piece is Num 0);
// anything else is Text.
VersionPart next_version_part(std::string_view piece);

// Split at every "."; every piece counts, empty ones included.
std::vector<VersionPart> version_parts(std::string_view version);

std::strong_ordering compare_parts(const VersionPart& a, const VersionPart& b);
std::strong_ordering compare_versions(const std::vector<VersionPart>& a,
                                      const std::vector<VersionPart>& b);

} // namespace kestrix::selfupdate
