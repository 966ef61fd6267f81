#include "utf8.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrix::utf8 {

namespace {

// Length of the sequence starting with this byte, 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Decodes the valid sequence at `at`; returns the code point and its length.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t len = sequence_length(lead);
    char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return {cp, len};
}

bool is_white_space(char32_t cp) {
    static constexpr std::array<char32_t, 25> table{
        0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return std::find(table.begin(), table.end(), cp) != table.end();
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The bytes allowed second after `lead` (the first of several bytes): the ranges that rule out
// overlong forms, surrogates and code points beyond U+10FFFF.
std::pair<unsigned char, unsigned char> second_range(unsigned char lead) {
    switch (lead) {
    case 0xE0:
        return {0xA0, 0xBF};
    case 0xED:
        return {0x80, 0x9F};
    case 0xF0:
        return {0x90, 0xBF};
    case 0xF4:
        return {0x80, 0x8F};
    default:
        return {0x80, 0xBF};
    }
}

// How many bytes of a well-formed sequence start at `at`; as many as the broken start counts
// when the sequence is ill-formed there (at least one), with `whole` false.
std::size_t well_formed_prefix(std::string_view text, std::size_t at, bool& whole) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t len = sequence_length(lead);
    whole = false;
    if (len == 0) {
        return 1;
    }
    const auto [low, high] = second_range(lead);
    std::size_t taken = 1;
    for (; taken < len && at + taken < text.size(); ++taken) {
        const auto byte = static_cast<unsigned char>(text[at + taken]);
        const bool fits = taken == 1 ? byte >= low && byte <= high : is_continuation(byte);
        if (!fits) {
            return taken;
        }
    }
    whole = taken == len;
    return taken;
}

} // namespace

bool valid(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        bool whole = false;
        at += well_formed_prefix(text, at, whole);
        if (!whole) {
            return false;
        }
    }
    return true;
}

std::string repair(std::string_view text) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool whole = false;
        const std::size_t taken = well_formed_prefix(text, at, whole);
        if (whole) {
            out.append(text.substr(at, taken));
        } else {
            out.append(REPLACEMENT);
        }
        at += taken;
    }
    return out;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, len] = decode(text, begin);
        if (!is_white_space(cp)) {
            break;
        }
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        if (!is_white_space(decode(text, start).first)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace kestrix::utf8
