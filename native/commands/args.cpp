/*
 * Turns command arguments from JSON into typed values, or into the error text the shell quotes
 * when it refuses a call. Each decoder checks the JSON type first. Its "invalid type" message is
 * built from describe_json, so a refusal names both what it found and what it expected.
 */
#include "args.hpp"

#include <fmt/format.h>

namespace kestrix::commands {

using nlohmann::json;

std::string describe_json(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
        // Signed and unsigned integers are kept apart, so a value above the int64 range, such as
        // 18446744073709551615, still prints exactly.
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
        // The float is printed with dump, so the text matches its JSON form, for example floating
        // point `1.5`.
        return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
        // dump keeps the quotes and escapes, so the string x appears as string "x".
        return fmt::format("string {}", value.dump());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

namespace {
std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}
} // namespace

Expected<std::string, std::string> decode_text(const json& value) {
    if (!value.is_string()) {
        return unexpected(invalid_type(value, "a string"));
    }
    return value.get<std::string>();
}

Expected<LaunchAsk, std::string> decode_launch_ask(const json& value) {
    if (value.is_object()) {
        auto it = value.find("watch");
        if (it == value.end()) {
            return unexpected(std::string("missing field `watch`"));
        }
        if (!it->is_boolean()) {
            return unexpected(invalid_type(*it, "a boolean"));
        }
        return LaunchAsk{it->get<bool>()};
    }
    if (value.is_array()) {
        // The array form is positional: [true] decodes as watch true, while [] or [true, false] is
        // refused by its length.
        if (value.size() != 1) {
            return unexpected(fmt::format(
                "invalid length {}, expected struct LaunchAsk with 1 element", value.size()));
        }
        if (!value[0].is_boolean()) {
            return unexpected(invalid_type(value[0], "a boolean"));
        }
        return LaunchAsk{value[0].get<bool>()};
    }
    return unexpected(invalid_type(value, "struct LaunchAsk"));
}

namespace {
Expected<PageLink, std::string> link_variant(const std::string& name) {
    if (name == "site") {
        return PageLink::Site;
    }
    if (name == "discord") {
        return PageLink::Discord;
    }
    return unexpected(fmt::format("unknown variant `{}`, expected `site` or `discord`", name));
}
} // namespace

Expected<PageLink, std::string> decode_page_link(const json& value) {
    if (value.is_string()) {
        return link_variant(value.get<std::string>());
    }
    if (value.is_object()) {
        // {"site": null} is accepted. {"site": 1} fails on its value, and {} or an object with two
        // keys fails on the count.
        if (value.size() != 1) {
            return unexpected(
                std::string("expected an object with exactly one key, `site` or `discord`"));
        }
        auto it = value.begin();
        // The key is checked before its value, so {"other": 1} reports the unknown variant rather
        // than the type.
        auto link = link_variant(it.key());
        if (!link) {
            return link;
        }
        if (!it->is_null()) {
            return unexpected(invalid_type(*it, "unit variant"));
        }
        return link;
    }
    return unexpected(invalid_type(value, "enum PageLink"));
}

} // namespace kestrix::commands
