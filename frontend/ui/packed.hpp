#pragma once
// Page values from the one text the browser build packs them into (web/pre.js, packValue), so
// that a value crosses from the script world in one step rather than one per member.
//
//   u undefined   n null   T true   F false
//   d<number>;    b<decimal>;       s<text>\0
//   a<count>;<items>                o<count>;(<key>\0 <value>)*
//
// In a text or key, "\\" stands for a backslash and "\0" (backslash, digit zero) for U+0000.
// A text that does not follow this form reads as undefined; reading never throws.
#include "ui/value.hpp"

#include <string_view>

namespace ui {

Value unpack(std::string_view packed);

} // namespace ui
