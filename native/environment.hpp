#pragma once
// Start-up steps over the process environment (the web view's settings, the log's writer),
// made while the main thread is the only one.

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

namespace kestrix::log {

// The standard-output writer: filter directives from KESTRIX_LOG, colour unless NO_COLOR is
// non-empty. Notes on skipped directives go to standard error.
void install_from_env();

} // namespace kestrix::log
