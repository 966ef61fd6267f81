#!/bin/sh
# Installs everything the build, the tests and the demo need on a fresh Debian 12 machine.
# Safe to run again: a stamp keyed on this file's contents skips the work once it is done.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
stamp_dir="$here/build"
stamp="$stamp_dir/.setup-$(sha256sum "$0" | cut -c1-16)"
[ -f "$stamp" ] && exit 0

packages="
  build-essential cmake ninja-build pkg-config ccache git ca-certificates curl
  clang clang-format libclang-rt-14-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libasio-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libfmt-dev libspdlog-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  emscripten
  xvfb xauth xdotool x11-utils x11-apps imagemagick librsvg2-bin webkit2gtk-driver
  libglib2.0-bin desktop-file-utils dbus-x11 at-spi2-core
  binutils-mingw-w64-x86-64 tinyproxy openssl
"
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # A machine may already carry a newer Node.js with its own npm; Debian's npm conflicts with it.
  command -v npm >/dev/null 2>&1 || packages="$packages nodejs npm"
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $packages
else
  echo "setup: not root; assuming the packages are installed" >&2
fi

# Fonts and the WebDriver client come from the npm registry, pinned in package-lock.json.
if [ -f "$here/package.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
mkdir -p "$stamp_dir"
touch "$stamp"
