// Tells the page what to offer for one companion: start, update or install. Only equality of
// the installed and the published version counts; a failed query with a version installed
// offers that version offline.
#include "base/log.hpp"
#include "bodies.hpp"
#include "native/apps.hpp"
#include "native/install/store.hpp"
#include "native/net/manifest.hpp"

#include <nlohmann/json.hpp>

namespace kestrix::commands {

namespace {

using Ordered = nlohmann::ordered_json;

std::string compact(const Ordered& value) {
    return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::string launch_decision(const std::string& version, bool offline) {
    return compact(Ordered{{"state", "launch"}, {"version", version}, {"offline", offline}});
}

} // namespace

asio::awaitable<Reply> check_app(Context& ctx, std::string companion) {
    auto found = lookup_companion(companion);
    if (!found) {
        co_return unexpected(std::move(found).error());
    }
    const apps::AppRecord record = *found;
    // Before any traffic, so that an unreadable pointer never reaches the release server.
    auto installed = install::read_pointer(record.folder, "current.txt");
    if (!installed) {
        co_return unexpected(Fail::check(installed.error().message()));
    }
    auto manifest = co_await net::fetch_manifest(ctx, std::string(record.id));
    if (!manifest) {
        if (!*installed) {
            co_return unexpected(Fail::check(manifest.error().message()));
        }
        log::warn("kestrix::commands", "manifest unreachable; offering the held version",
                  {{"app", std::string(record.id)},
                   {"error", manifest.error().message()},
                   {"version", **installed}});
        co_return launch_decision(**installed, true);
    }
    if (!*installed) {
        co_return compact(Ordered{{"state", "install"}, {"version", manifest->version}});
    }
    if (manifest->version == **installed) {
        co_return launch_decision(**installed, false);
    }
    co_return compact(
        Ordered{{"state", "update"}, {"from", **installed}, {"to", manifest->version}});
}

} // namespace kestrix::commands
