#pragma once
// Strict UTF-8 checks and Unicode white-space trimming for the small text files of the store,
// and the repair of text bound for the page, which must be valid UTF-8 whatever it holds.
#include <string>
#include <string_view>

namespace kestrix::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid(std::string_view text);

// Removes the characters of the Unicode White_Space property at both ends. The text must be
// valid UTF-8. U+FEFF is not white space and stays.
std::string_view trim(std::string_view text);

// The text with each ill-formed sequence replaced by U+FFFD: a byte that cannot start a
// sequence, or the longest start of a sequence that breaks off, counts as one. Valid text comes
// back unchanged.
std::string repair(std::string_view text);

} // namespace kestrix::utf8
