// Placeholder entry until the shell lands.
#include "log.hpp"

int main() {
    kestrix::log::install_from_env();
    kestrix::log::info("kestrix", "the launcher has no window in this build yet");
    return 0;
}
