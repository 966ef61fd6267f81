#pragma once
// The built-in catalog of the two companions. Constant data: nothing here is read at run time.
#include "errors.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace kestrix::apps {

struct AppRecord {
    std::string_view id;
    std::string_view name;
    std::string_view game;
    std::string_view exe;
    std::span<const std::string_view> folder; // under the install root
    std::string_view site;
    std::string_view discord;
    std::optional<std::string_view> api; // usage-report server; absent: no notes
};

extern const std::array<AppRecord, 2> CATALOG;

// Exact byte comparison of the id; no trimming or case folding.
Release<AppRecord> find_companion(std::string_view id);

} // namespace kestrix::apps
