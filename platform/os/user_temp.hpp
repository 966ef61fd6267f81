#pragma once
// The user's own temporary folder, one that no other user can write to or swap files in, and
// the files in it, reached only through the folder as it was checked.
#include "base/expected.hpp"
#include "fd.hpp"
#include "os.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::os {

struct UserTemp {
    std::filesystem::path path;
    // The folder the checks were made on: what goes into it goes there, whatever later
    // happens to the path.
    Fd folder;
};

// How what is put in the folder is reached again. Through a descriptor, what the folder's
// own checks guard cannot be swapped. By its path again, anyone who may rename a folder above
// it could put another in its place, so every folder from the base up to / must then be
// root's or ours and closed to others unless sticky, none of them a link, or the base is
// passed over.
enum class Reach { Descriptor, Path };

// XDG_RUNTIME_DIR when it is an absolute folder of ours that only we may enter. Otherwise a
// folder "corvane-launcher-<uid>-XXXXXX" of mode 0700 under the system temporary folder, with
// a random tail: the one an earlier run made when it is still ours alone, else a fresh one.
// A name that another user took first, a link, or a folder others may enter is passed over.
// The system temporary folder is the first absolute one of TMPDIR, TMP, TEMP, TEMPDIR and
// /tmp that is a real folder owned by root or by us which no one else can write to, unless
// it is sticky: in any other, another user could move our folder aside and put theirs in
// its place.
Expected<UserTemp, std::string> user_temp_folder(Reach reach = Reach::Descriptor);

struct FileStamp {
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point changed; // when its content was last changed
};

// The file `name` in `folder`; a link at the name is an error, never followed.
Result<Fd> open_file_at(const Fd& folder, std::string_view name);
Result<FileStamp> stamp_file_at(const Fd& folder, std::string_view name);
Result<std::string> read_file_at(const Fd& folder, std::string_view name);
// Dates the file's content `when`, or now when empty.
Result<void> date_file_at(const Fd& folder, std::string_view name,
                          std::optional<std::chrono::system_clock::time_point> when);

} // namespace kestrix::os
