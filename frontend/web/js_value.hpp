#pragma once
// Page values as script values, for the arguments of host calls (browser build only). Values
// coming back are packed in script and read by ui/packed.hpp.
#include "ui/value.hpp"

#include <emscripten/val.h>

namespace web {

emscripten::val to_js(const ui::Value& v);

} // namespace web
