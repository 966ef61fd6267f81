#pragma once
// The one permission lookup for the page's plugin commands. GTK-free.
#include "platform/shell/context.hpp"

#include <string_view>

namespace kestrix::shell {

// The origin of the application's own pages, as WebKit reports it.
inline constexpr std::string_view LOCAL_SCHEME = "app";
inline constexpr std::string_view LOCAL_ORIGIN = "app://localhost";

class Permissions {
public:
    explicit Permissions(const AppContext& context) : context_(context) {}

    // True when `command` is granted to a page of `origin` in the window labelled `window`.
    bool allowed(std::string_view command, std::string_view origin, std::string_view window) const;

private:
    const AppContext& context_;
};

bool is_local_origin(std::string_view origin);

} // namespace kestrix::shell
