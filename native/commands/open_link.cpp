// The page's Website and Discord buttons. The address always comes from the catalog; the page
// only names the companion and which of its pages it wants.
#include "base/log.hpp"
#include "bodies.hpp"
#include "native/net/blocking.hpp"

#include <gio/gio.h>

#include <exception>

namespace kestrix::commands {

namespace {

// Hands the address to the user's default handler and returns once GIO has started it.
// Blocking: runs on the blocking pool.
Expected<void, std::string> open_with_default_handler(const std::string& address) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        return {};
    }
    std::string text = error ? error->message : "the address has no handler";
    g_clear_error(&error);
    return unexpected(std::move(text));
}

} // namespace

asio::awaitable<Reply> open_link(Context& ctx, std::string companion, PageLink link) {
    auto app = lookup_companion(companion);
    if (!app) {
        co_return unexpected(std::move(app).error());
    }
    const std::string address(link == PageLink::Site ? app->site : app->discord);

    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto opening = [&address] { return open_with_default_handler(address); };
    Expected<void, std::string> opened;
    try {
        opened = co_await net::run_blocking(ctx.app.blocking_pool(), opening);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        log::warn("kestrix::commands", "the page's opener was lost",
                  {{"app", std::string(app->id)}, {"address", address}, {"error", text}});
        co_return unexpected(Fail::open(text));
    }
    if (!opened) {
        log::warn("kestrix::commands", "the page would not open",
                  {{"app", std::string(app->id)}, {"address", address}, {"error", opened.error()}});
        co_return unexpected(Fail::open(std::move(opened).error()));
    }
    co_return std::string("null");
}

} // namespace kestrix::commands
