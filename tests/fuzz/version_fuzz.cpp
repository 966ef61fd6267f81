// Two version texts, as any bytes split at the first NUL: splitting never fails and the order is
// a real order (antisymmetric, and equal exactly when the parts are equal).
#include "native/selfupdate/version.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    auto cut = all.find('\0');
    std::string_view a = all.substr(0, cut);
    std::string_view b = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    using namespace kestrix::selfupdate;
    auto pa = version_parts(a);
    auto pb = version_parts(b);
    auto ab = compare_versions(pa, pb);
    auto ba = compare_versions(pb, pa);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0) || (ab == 0) != (pa == pb)) {
        std::abort();
    }
    return 0;
}
