#pragma once
// Process, file, environment and path operations of the host system. Each returns the
// system's own error text on failure.
#include "base/expected.hpp"
#include "platform/os/fd.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::os {

// A failed system call: the errno value and its text (strerror).
struct Error {
    int code = 0;
    std::string text;

    // The file, or a folder above it, does not exist.
    bool not_found() const;
};

template <class T> using Result = Expected<T, Error>;

Error error_from_errno(int code);

// Unset and set-but-empty are told apart: unset is an empty optional.
std::optional<std::string> env(const char* name);
// Replaces any value already there.
Result<void> set_env(const char* name, const char* value);
Result<void> unset_env(const char* name);

// The platform's path join, one component at a time.
std::filesystem::path join(const std::filesystem::path& base, std::string_view component);

// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

enum class FileMode { Regular, Executable };
// Creates or truncates the file, writes every byte and flushes them to the disk before it
// closes. An executable gets mode 0755 whatever the umask or an earlier file of that name had.
Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        FileMode mode = FileMode::Regular);
Result<void> write_file(const std::filesystem::path& path, std::string_view text,
                        FileMode mode = FileMode::Regular);

// Writes `bytes` as the whole content of `name` inside `folder`, creating or replacing it. The
// bytes go to a fresh sibling first, flushed to the disk, which then takes the name in one
// rename, and the folder is flushed after it: a reader, or the disk after a crash, finds the
// old file or the new one whole, never a torn one. A link at the name is replaced, not
// followed, and a hard link to the old file keeps the old bytes. On failure the sibling is
// removed and the old file stays as it was.
Result<void> replace_file(const std::filesystem::path& folder, std::string_view name,
                          std::span<const std::uint8_t> bytes, FileMode mode = FileMode::Regular);
Result<void> replace_file(const std::filesystem::path& folder, std::string_view name,
                          std::string_view text, FileMode mode = FileMode::Regular);
// The same inside a folder already open, so that a folder checked once cannot be swapped for
// another between the check and the write.
Result<void> replace_file_at(const Fd& folder, std::string_view name,
                             std::span<const std::uint8_t> bytes,
                             FileMode mode = FileMode::Regular);

// The two steps of replace_file_at, for a caller that tells their failures apart.
// A fresh sibling of `name` in `folder` that only this process writes,
// ".<name>.<pid>.<n>.part", holding every byte, flushed to the disk; its name. The siblings of
// `name` that processes now gone left half-written are removed first. On failure nothing of
// it stays.
Result<std::string> write_part_at(const Fd& folder, std::string_view name,
                                  std::span<const std::uint8_t> bytes,
                                  FileMode mode = FileMode::Regular);
// Renames the part over `name`, replacing what is there, and flushes the folder. On a failed
// rename the part is removed.
Result<void> land_part_at(const Fd& folder, const std::string& part, std::string_view name);

// The folder, opened for the calls above.
Result<Fd> open_folder(const std::filesystem::path& folder);

// Creates the folder and every missing level above it; an existing folder is fine. The folder
// above each level made is flushed, so that a file later named in it outlives a crash too.
Result<void> create_dirs(const std::filesystem::path& path);

// Asks the system to back the whole pages of a fresh buffer with memory at once, rather than a
// page fault at a time as they are first written. Only a hint: nothing changes when refused.
void prefault(void* data, std::size_t size);

} // namespace kestrix::os
