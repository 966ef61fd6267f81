#pragma once
// The user's own temporary folder, one that no other user can write to or swap files in.
#include "native/expected.hpp"

#include <filesystem>
#include <string>

namespace kestrix::os {

// XDG_RUNTIME_DIR when it is an absolute folder of ours that only we may enter. Otherwise a
// folder "corvane-launcher-<uid>-XXXXXX" of mode 0700 under the system temporary folder, with
// a random tail: the one an earlier run made when it is still ours alone, else a fresh one.
// A name that another user took first, a link, or a folder others may enter is passed over.
Expected<std::filesystem::path, std::string> user_temp_folder();

} // namespace kestrix::os
