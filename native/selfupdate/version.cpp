/*
 * Splits a dotted version text into pieces and orders two such piece lists. Each piece is a Num
 * when it is all digits and fits in 64 bits, otherwise a Text. Lists are compared piece by piece,
 * and on a tie the shorter list is lower. For example, "1.10" is above "1.9" because 10 > 9, and
 * "1.2" is below "1.2.0".
 */
#include "version.hpp"

#include <algorithm>
#include <limits>

namespace kestrix::selfupdate {

VersionPart next_version_part(std::string_view piece) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') {
            return Text{std::string(piece)};
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This is value * 10 + digit > MAX rearranged so that it cannot wrap.
        // "18446744073709551616" (2^64) fails here and stays Text.
        if (value > (MAX - digit) / 10) {
            return Text{std::string(piece)};
        }
        value = value * 10 + digit;
    }
    return Num{value};
}

std::vector<VersionPart> version_parts(std::string_view version) {
    std::vector<VersionPart> parts;
    for (;;) {
        const auto dot = version.find('.');
        // substr(0, npos) takes the rest of the text. An empty piece never enters the digit loop,
        // so "1..2" gives 1, 0, 2.
        parts.push_back(next_version_part(version.substr(0, dot)));
        if (dot == std::string_view::npos) {
            return parts;
        }
        version.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_parts(const VersionPart& a, const VersionPart& b) {
    const auto* na = std::get_if<Num>(&a);
    const auto* nb = std::get_if<Num>(&b);
    if (na && nb) {
        return na->value <=> nb->value;
    }
    if (na || nb) {
        // With "1.0" against "1.rc", the second pieces are Num 0 and Text, so the first version is
        // less.
        return na ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Bytes compared as unsigned values; a prefix is lower.
    const std::string& ta = std::get<Text>(a).text;
    const std::string& tb = std::get<Text>(b).text;
    const int c = ta.compare(tb);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::strong_ordering compare_versions(const std::vector<VersionPart>& a,
                                      const std::vector<VersionPart>& b) {
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (auto order = compare_parts(a[i], b[i]); order != 0) {
            return order;
        }
    }
    // All shared pieces are equal, so the list with more pieces is greater.
    return a.size() <=> b.size();
}

} // namespace kestrix::selfupdate
