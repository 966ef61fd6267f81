#pragma once
// The screen: the rail (masthead, library, footer), the stage with the launcher's own page or the
// selected companion's hero, and the chrome strip with its close button.
//
//   view::mount(signals, ui::doc().body());   // once, from the page's entry (launcher::mount)
//
// Every view reads only the cells it shows, so a progress event (a lane's `stage` set) changes
// the text and width of the lane's progress pill in place, and its entry's state text, and
// nothing else.
#include "lanes/lanes.hpp"
#include "ui/dom.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace view {

// The whole tree: the `style` element with the app sheet, then `div` "frame". Appended to `parent`.
void mount(const lanes::Signals& signals, ui::Node parent);

ui::Node frame(const lanes::Signals& signals);
ui::Node library(const lanes::Signals& signals);
ui::Node entry(const lanes::Lane& lane, const ui::Cell<std::string>& selected_id);
ui::Node stage(const lanes::Signals& signals);
ui::Node own_page(const lanes::Own& own);
// The lane's action area, redrawn when its stage changes; appended to `parent`.
void page(ui::Node parent, const lanes::Lane& lane);
void action(const lanes::Lane& lane, bool not_installed, bool watch);
ui::Node applying(std::string_view text, std::uint32_t pct);
ui::Node failed(std::string_view text);
ui::Node links(const std::string& id);

// The entry's state text and the texts of the action area for one stage.
std::string entry_state_text(const lanes::Stage& stage);

} // namespace view
