/*
 * Converts a page value to a script value by testing its kind in a fixed order and recursing into
 * arrays and object members. A value of no known kind becomes undefined.
 */
#include "js_value.hpp"

#include <string>

namespace web {

using emscripten::val;

val to_js(const ui::Value& v) {
    if (v.is_null())
        return val::null();
    if (v.is_bool())
        return val(v.as_bool());
    if (v.is_number())
        return val(v.as_number());
    if (v.is_bigint())
        return val::global("BigInt")(v.as_bigint().decimal);
    if (v.is_text())
        return val(v.as_text());
    if (v.is_array()) {
        val out = val::array();
        for (const ui::Value& item : v.as_array())
            out.call<void>("push", to_js(item));
        return out;
    }
    if (v.is_object()) {
        val out = val::object();
        for (const ui::Member& m : v.as_object().members())
            out.set(m.key, to_js(m.value));
        return out;
    }
    return val::undefined();
}

} // namespace web
