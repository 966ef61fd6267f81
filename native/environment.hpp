#pragma once
// Start-up steps over the process environment (the web view's settings, the log's writer),
// made while the main thread is the only one.

namespace kestrix {

// Under WSL (WSL_DISTRO_NAME present, even empty) the web view's DMA-BUF renderer cannot use
// the virtual GPU, so it is turned off before any web view exists.
void prepare_web_environment();

} // namespace kestrix

namespace kestrix::log {

// The standard-output writer: filter directives from KESTRIX_LOG, colour unless NO_COLOR is
// non-empty. Notes on skipped directives go to standard error.
void install_from_env();

} // namespace kestrix::log
