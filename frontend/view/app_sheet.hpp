#pragma once
// The app style sheet as text; the page's entry puts it into a style element ahead of the frame.
#include <string_view>

namespace view {

std::string_view app_sheet();

} // namespace view
