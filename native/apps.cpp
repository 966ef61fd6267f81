/*
 * Holds the fixed catalog of the two companion records, and a lookup that walks the catalog in
 * order and compares ids exactly.
 */
#include "apps.hpp"

#include "settings.hpp"

namespace kestrix::apps {

namespace {
// These arrays sit at namespace scope, so the records' folder spans point at storage that lasts as
// long as the program.
constexpr std::array<std::string_view, 1> SKARNET_FOLDER{"Skarnet"};
constexpr std::array<std::string_view, 3> ORLUNE_FOLDER{"Corvane", "Apps", "Orlune"};
} // namespace

const std::array<AppRecord, 2> CATALOG{{
    {
        .id = "companion",
        .name = "Skarnet",
        .game = "BRAKKON",
        .exe = "Skarnet.exe",
        .folder = SKARNET_FOLDER,
        .site = "https://skarnet.corvane.example",
        .discord = "https://community.corvane.example/invite/skarnet",
        .api = settings::COMPANION_API,
    },
    {
        .id = "orlune",
        .name = "Orlune",
        .game = "DUNMERE",
        .exe = "orlune.exe",
        .folder = ORLUNE_FOLDER,
        .site = "https://orlune.corvane.example",
        .discord = "https://community.corvane.example/invite/orlune",
        .api = std::nullopt,
    },
}};

Release<AppRecord> find_companion(std::string_view id) {
    for (const auto& record : CATALOG) {
        if (record.id == id) {
            return record;
        }
    }
    // An id that matches no record becomes an UnknownCompanion error holding its own copy of the
    // id, not a view into the caller's text.
    return unexpected(ReleaseError::UnknownCompanion{std::string(id)});
}

} // namespace kestrix::apps
