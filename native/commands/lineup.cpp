// Placeholder until the install store lands: lists the catalog and picks the first.
#include "bodies.hpp"
#include "native/apps.hpp"

namespace kestrix::commands {

Reply lineup() {
    nlohmann::ordered_json apps = nlohmann::ordered_json::array();
    for (const auto& app : apps::CATALOG) {
        apps.push_back({{"id", app.id}, {"name", app.name}, {"game", app.game}});
    }
    nlohmann::ordered_json out;
    out["apps"] = apps;
    out["picked"] = apps::CATALOG[0].id;
    return out.dump();
}

} // namespace kestrix::commands
