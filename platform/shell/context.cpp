/*
 * Formats a Version as text: 1, 2, 3 with pre "rc.1" and build "b7" gives "1.2.3-rc.1+b7".
 */
#include "context.hpp"

#include <fmt/format.h>

namespace kestrix::shell {

std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) {
        out += '-';
        out += pre;
    }
    if (!build.empty()) {
        out += '+';
        out += build;
    }
    return out;
}

} // namespace kestrix::shell
