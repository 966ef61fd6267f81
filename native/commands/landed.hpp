#pragma once
// The success answer of the two install commands.
#include <string>
#include <string_view>

namespace kestrix::commands {

// {"outcome":"ready","version":"<version>"}
std::string ready_result(std::string_view version);

} // namespace kestrix::commands
