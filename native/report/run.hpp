#pragma once
// The run identifier: a random version-4 UUID made once per process, held as shared state.
#include <string>

namespace kestrix::report {

struct Run {
    std::string value;
};

// 16 bytes from the system's random source, as a lower-case hyphenated version-4 UUID.
std::string random_uuid_v4();

} // namespace kestrix::report
