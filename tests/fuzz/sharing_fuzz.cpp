// A companion server's sharing answer, as any bytes.
#include "native/report/notes.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kestrix::report::decode_install_sharing(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
