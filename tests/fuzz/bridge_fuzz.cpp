// A message from the page, as any bytes: the envelope parser must refuse or accept, never
// crash, and must never accept a message that does not carry the process's key.
#include "platform/shell/bridge.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
const std::string KEY(64, 'a');
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto envelope = kestrix::shell::parse_envelope(text, KEY);
    if (envelope && text.find(KEY) == std::string_view::npos) {
        std::abort();
    }
    return 0;
}
