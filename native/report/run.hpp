#pragma once
// The run identifier: a random version-4 UUID made once per process, held as shared state.
#include "native/uuid.hpp"

#include <string>

namespace kestrix::report {

struct Run {
    std::string value;
};

using kestrix::random_uuid_v4;

} // namespace kestrix::report
