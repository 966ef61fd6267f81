#pragma once
// Start-up adjustments of the process environment, made while the main thread is the only one.

namespace kestrix {

// Under WSL (WSL_DISTRO_NAME present, even empty) the web view's DMA-BUF renderer cannot use
// the virtual GPU, so it is turned off before any web view exists.
void prepare_web_environment();

} // namespace kestrix
