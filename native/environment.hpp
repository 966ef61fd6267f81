#pragma once
// Start-up adjustments of the process environment, made while the main thread is the only one.

namespace kestrix {

// Under WSL (WSL_DISTRO_NAME present, even empty) the web view's DMA-BUF renderer cannot use
// the virtual GPU, so it is turned off before any web view exists.
void prepare_web_environment();

// Removes every WEBKIT_INSPECTOR_* variable. WebKit opens an unauthenticated inspector on the
// address one names, from which any local program could run script in the page and so reach
// every command; only a build made for automation keeps them. Called before any web context
// exists, since WebKit reads them when the first one is made and its web processes inherit them.
void drop_inspector_environment();

} // namespace kestrix
