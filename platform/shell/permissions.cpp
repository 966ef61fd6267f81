/*
 * Grants each plugin command by looking it up in the context's denied and allowed tables.
 */
#include "permissions.hpp"

namespace kestrix::shell {

bool is_local_origin(std::string_view origin) {
    return origin == LOCAL_ORIGIN;
}

bool Permissions::allowed(std::string_view command, std::string_view origin,
                          std::string_view window) const {
    const std::string key(command);
    // A denial wins over any grant, and a command in neither table is refused.
    if (context_.denied.count(key) != 0) {
        return false;
    }
    auto it = context_.allowed.find(key);
    if (it == context_.allowed.end()) {
        return false;
    }
    const Grant& grant = it->second;
    if (grant.local_pages_only && !is_local_origin(origin)) {
        return false;
    }
    // The grant's window label must match exactly.
    return window == grant.window;
}

} // namespace kestrix::shell
