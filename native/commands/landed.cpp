/*
 * Builds the ready answer. ordered_json keeps outcome before version, and invalid UTF-8 is
 * replaced rather than thrown.
 */
#include "landed.hpp"

#include <nlohmann/json.hpp>

namespace kestrix::commands {

std::string ready_result(std::string_view version) {
    nlohmann::ordered_json answer{{"outcome", "ready"}, {"version", version}};
    return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace kestrix::commands
