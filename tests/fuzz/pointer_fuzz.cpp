// A pointer file's content, as any bytes: the UTF-8 check and the trimming that the store's
// reader applies. A trimmed value is a valid piece of the text it came from.
#include "base/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!kestrix::utf8::valid(text)) {
        return 0;
    }
    std::string_view trimmed = kestrix::utf8::trim(text);
    if (trimmed.size() > text.size() || trimmed.data() < text.data() ||
        trimmed.data() + trimmed.size() > text.data() + text.size() ||
        !kestrix::utf8::valid(trimmed) || kestrix::utf8::trim(trimmed) != trimmed) {
        std::abort();
    }
    return 0;
}
