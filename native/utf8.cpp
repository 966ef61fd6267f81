/*
 * Checks that bytes are well-formed UTF-8 and trims Unicode white space from both ends of text.
 * sequence_length classifies a lead byte. valid adds checks on the continuation bytes and on
 * second-byte ranges. decode and trim read sequences without checking them, so trim expects text
 * that valid accepts.
 */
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
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms. Values
    // 0x80 to 0xBF are continuation bytes, never leads.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // A lead from 0xF5 up would encode values above U+10FFFF.
        return 4;
    }
    return 0;
}

// Decodes the valid sequence at `at`; returns the code point and its length.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t len = sequence_length(lead);
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9, 0xC3 & 0x1F = 3, and (3 << 6) | 0x29 = U+00E9.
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
    // A linear search over the 25 fixed entries.
    return std::find(table.begin(), table.end(), cp) != table.end();
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

bool valid(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t len = sequence_length(lead);
        // The length is checked before any continuation byte is read, so a sequence cut off at the
        // end fails instead of reading past the view.
        if (len == 0 || text.size() - at < len) {
            return false;
        }
        for (std::size_t i = 1; i < len; ++i) {
            if (!is_continuation(static_cast<unsigned char>(text[at + i]))) {
                return false;
            }
        }
        // Two-byte leads already exclude overlong forms, so only longer sequences need the
        // second-byte checks.
        if (len >= 3) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            // Overlong three- and four-byte forms, surrogates, and beyond U+10FFFF.
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
                return false;
            }
        }
        at += len;
    }
    return true;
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
        // The walk stops at begin, so it never steps into text the front loop already passed.
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        if (!is_white_space(decode(text, start).first)) {
            break;
        }
        end = start;
    }
    // When the text is all white space, begin reaches the end, and an empty view at the end is
    // returned.
    return text.substr(begin, end - begin);
}

} // namespace kestrix::utf8
