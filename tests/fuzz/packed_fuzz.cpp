// Any text where the page expects a packed value: it must read or come out undefined.
#include "ui/packed.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)ui::unpack(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
