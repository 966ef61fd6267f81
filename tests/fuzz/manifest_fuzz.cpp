// The release server's answer, as any bytes: decoding must refuse or accept, never crash, and an
// accepted manifest must hold only checked fields.
#include "native/net/manifest.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = kestrix::net::decode_manifest(body);
    if (manifest) {
        // Only JSON white space may surround the value: never a NUL byte or a byte-order mark.
        if (body.find('\0') != std::string_view::npos || body.starts_with("\xEF\xBB\xBF")) {
            std::abort();
        }
        if (manifest->version.empty() || manifest->version.size() > 64 * 4 ||
            manifest->sha256.empty() || manifest->signature.empty() ||
            manifest->artifact_url.empty()) {
            std::abort();
        }
    }
    return 0;
}
