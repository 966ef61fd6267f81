#pragma once
// The page's entry. `launcher::main` runs once when the module starts: it creates the page's
// root owner and the four signals, registers the event handlers, queues the three page tasks
// (the registration waiter, the start-up flow, the footer's version call) and mounts the screen
// with `launcher::mount`. The queued tasks run only after it returns.
#include "lanes/lanes.hpp"
#include "ui/task.hpp"

namespace launcher {

void main();
// Disposes the page (its owner and what it drew); for tests that mount the page repeatedly.
void unmount();

// Sets `version_text` to "v" and the launcher's version once the host answers with text.
ui::Task fetch_version(ui::Cell<std::string> version_text);

// Builds the screen from the signals and appends it to the document body.
void mount(const lanes::Signals& signals);

} // namespace launcher
