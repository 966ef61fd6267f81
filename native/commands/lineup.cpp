// The companions to list and the one to pre-select: the one launched last while it is still
// known, otherwise the first installed, otherwise the first of the catalog.
#include "base/log.hpp"
#include "bodies.hpp"
#include "native/apps.hpp"
#include "native/install/store.hpp"

#include <vector>

namespace kestrix::commands {

namespace {

// Quotes and escapes the text as a JSON string with nlohmann's default handler.
void append_json_string(std::string& out, std::string_view text) {
    out.append(nlohmann::json(text).dump());
}

// A missing install root, an unreadable file and an absent file all mean no pick. Only the first
// two are logged.
std::optional<std::string> read_picked() {
    auto path = install::local_path(install::LAUNCHER_FOLDER, "picked.txt");
    auto picked = path ? install::read_pointer_at(*path, "picked.txt")
                       : Release<std::optional<std::string>>(unexpected(path.error()));
    if (!picked) {
        log::warn("kestrix::commands", "the companion used last would not be read",
                  {{"error", picked.error().message()}});
        return std::nullopt;
    }
    return std::move(*picked);
}

} // namespace

Reply lineup() {
    const auto picked_text = read_picked();

    std::vector<std::string_view> installed;
    // One unreadable current.txt aborts the whole reply with a check failure. A present pointer
    // marks the app as installed.
    for (const auto& app : apps::CATALOG) {
        auto current = install::read_pointer(app.folder, "current.txt");
        if (!current) {
            return unexpected(Fail::check(current.error().message()));
        }
        if (current->has_value()) {
            installed.push_back(app.id);
        }
    }

    std::string_view picked;
    if (picked_text) {
        auto found = apps::find_companion(*picked_text);
        if (found) {
            picked = found->id;
        } else {
            log::warn("kestrix::apps", "the companion used last is not one this launcher knows",
                      {{"error", found.error().message()}});
        }
    }
    // Example: with no known pick and installed apps {b, c}, the pick is b. With none installed it
    // is CATALOG[0], which assumes the catalog is non-empty.
    if (picked.empty()) {
        picked = installed.empty() ? apps::CATALOG[0].id : installed.front();
    }

    std::string out;
    out.reserve(128);
    out.append(R"({"apps":[)");
    // Every catalog entry is listed, installed or not; the installed list only feeds the pick. The
    // shape is {"apps":[{"id":…,"name":…,"game":…},…],"picked":…}.
    for (std::size_t i = 0; i < apps::CATALOG.size(); ++i) {
        const auto& app = apps::CATALOG[i];
        out.append(i == 0 ? R"({"id":)" : R"(,{"id":)");
        append_json_string(out, app.id);
        out.append(R"(,"name":)");
        append_json_string(out, app.name);
        out.append(R"(,"game":)");
        append_json_string(out, app.game);
        out.push_back('}');
    }
    out.append(R"(],"picked":)");
    append_json_string(out, picked);
    out.push_back('}');
    return out;
}

} // namespace kestrix::commands
