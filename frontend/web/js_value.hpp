#pragma once
// Page values to and from script values (browser build only).
#include "ui/value.hpp"

#include <emscripten/val.h>

namespace web {

// `v` must be a plain copy (Module.plainValue), so that nothing here can throw.
ui::Value from_js(const emscripten::val& v);
emscripten::val to_js(const ui::Value& v);

} // namespace web
