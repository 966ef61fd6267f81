#pragma once
// Random identifiers: the shape of a minted client id and of the run id.
#include <string>

namespace kestrix {

// 16 bytes from the system's random source, as a lower-case hyphenated version-4 UUID.
std::string random_uuid_v4();

} // namespace kestrix
