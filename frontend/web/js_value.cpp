#include "js_value.hpp"

#include <string>

namespace web {

using emscripten::val;

ui::Value from_js(const val& v) {
    std::string type = v.typeOf().as<std::string>();
    if (type == "string")
        return v.as<std::string>();
    if (type == "boolean")
        return v.as<bool>();
    if (type == "number")
        return v.as<double>();
    if (type == "bigint")
        return ui::BigInt{v.call<std::string>("toString")};
    if (type != "object" || v.isNull())
        return v.isNull() ? ui::Value(ui::Null{}) : ui::Value();
    if (val::global("Array").call<bool>("isArray", v)) {
        ui::Array out;
        unsigned n = v["length"].as<unsigned>();
        out.reserve(n);
        for (unsigned i = 0; i < n; ++i)
            out.push_back(from_js(v[i]));
        return out;
    }
    ui::Object out;
    val keys = val::global("Object").call<val>("keys", v);
    unsigned n = keys["length"].as<unsigned>();
    for (unsigned i = 0; i < n; ++i) {
        std::string key = keys[i].as<std::string>();
        out.set(key, from_js(v[key]));
    }
    return out;
}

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
