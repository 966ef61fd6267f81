#include "os.hpp"

#include "fd.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrix::os {

namespace {

Unexpected<Error> last_error() {
    return unexpected(error_from_errno(errno));
}

bool is_dir(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int open_folder_fd(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

mode_t create_mode(FileMode mode) {
    return mode == FileMode::Executable ? 0755 : 0666;
}

// Gives an open file its mode and every byte, flushes them to the disk and closes it, so that
// a late write error counts too. 0, or the errno of the failure.
int fill(Fd& file, std::span<const std::uint8_t> bytes, FileMode mode) {
    if (mode == FileMode::Executable && ::fchmod(file.get(), 0755) != 0) {
        return errno;
    }
    if (int code = write_all(file.get(), bytes); code != 0) {
        return code;
    }
    if (::fsync(file.get()) != 0 || file.close() != 0) {
        return errno;
    }
    return 0;
}

// Flushes a folder's entries, so that a rename in it outlives a crash. A file system that
// cannot flush a folder at all (EINVAL) keeps the rename as well as it keeps anything.
int sync_folder(int folder) {
    if (::fsync(folder) != 0 && errno != EINVAL) {
        return errno;
    }
    return 0;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Appended piece by piece: g++ 12 at -O3 reports a false overlap in a chain of `+`.
std::string part_prefix(std::string_view name) {
    std::string prefix = ".";
    prefix.append(name).append(".");
    return prefix;
}

// The writer of a part named ".<name>.<pid>.<n>.part", or 0 for any other name.
pid_t part_writer(std::string_view entry, std::string_view prefix) {
    constexpr std::string_view suffix = ".part";
    if (!entry.starts_with(prefix) || !entry.ends_with(suffix)) {
        return 0;
    }
    entry = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    const auto dot = entry.find('.');
    if (dot == std::string_view::npos) {
        return 0;
    }
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 10 &&
               text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const auto pid = entry.substr(0, dot);
    if (!digits(pid) || !digits(entry.substr(dot + 1))) {
        return 0;
    }
    const auto value = std::stoull(std::string(pid));
    return value > 0 && value <= static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())
               ? static_cast<pid_t>(value)
               : 0;
}

// Parts of `name` whose writer has ended were cut off part-way and nobody will finish them. A
// part whose writer still runs, or may (one we may not signal), is left alone. Best effort: a
// folder that cannot be read only keeps its leftovers.
void remove_abandoned_parts(int folder, std::string_view name) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return;
    }
    const std::string prefix = part_prefix(name);
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t writer = part_writer(entry->d_name, prefix);
        if (writer != 0 && ::kill(writer, 0) != 0 && errno == ESRCH) {
            abandoned.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const auto& part : abandoned) {
        ::unlinkat(folder, part.c_str(), 0);
    }
}

} // namespace

bool Error::not_found() const {
    return code == ENOENT;
}

Error error_from_errno(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return Error{code, text};
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

Result<void> set_env(const char* name, const char* value) {
    if (::setenv(name, value, 1) != 0) {
        return last_error();
    }
    return {};
}

Result<void> unset_env(const char* name) {
    if (::unsetenv(name) != 0) {
        return last_error();
    }
    return {};
}

std::filesystem::path join(const std::filesystem::path& base, std::string_view component) {
    return base / component;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return last_error();
    }
    std::string out;
    if (int code = read_all(fd.get(), out); code != 0) {
        return unexpected(error_from_errno(code));
    }
    return out;
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        FileMode mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode(mode)));
    if (fd.get() < 0) {
        return last_error();
    }
    if (int code = fill(fd, bytes, mode); code != 0) {
        return unexpected(error_from_errno(code));
    }
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view text, FileMode mode) {
    return write_file(path, as_bytes(text), mode);
}

Result<Fd> open_folder(const std::filesystem::path& folder) {
    Fd dir(open_folder_fd(folder));
    if (dir.get() < 0) {
        return last_error();
    }
    return dir;
}

Result<std::string> write_part_at(const Fd& folder, std::string_view name,
                                  std::span<const std::uint8_t> bytes, FileMode mode) {
    remove_abandoned_parts(folder.get(), name);
    static std::atomic<unsigned> serial{0};
    std::string part;
    int opened = -1;
    // A sibling of the same name, left by an earlier process of this pid, is passed over.
    for (int tries = 0; opened < 0; ++tries) {
        part = part_prefix(name);
        part.append(std::to_string(::getpid())).append(".");
        part.append(std::to_string(serial++)).append(".part");
        opened = ::openat(folder.get(), part.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode(mode));
        if (opened < 0 && (errno != EEXIST || tries == 99)) {
            return last_error();
        }
    }
    Fd file(opened);
    if (int code = fill(file, bytes, mode); code != 0) {
        ::unlinkat(folder.get(), part.c_str(), 0);
        return unexpected(error_from_errno(code));
    }
    return part;
}

Result<void> land_part_at(const Fd& folder, const std::string& part, std::string_view name) {
    if (::renameat(folder.get(), part.c_str(), folder.get(), std::string(name).c_str()) != 0) {
        const int code = errno;
        ::unlinkat(folder.get(), part.c_str(), 0);
        return unexpected(error_from_errno(code));
    }
    if (int code = sync_folder(folder.get()); code != 0) {
        return unexpected(error_from_errno(code));
    }
    return {};
}

Result<void> replace_file_at(const Fd& folder, std::string_view name,
                             std::span<const std::uint8_t> bytes, FileMode mode) {
    auto part = write_part_at(folder, name, bytes, mode);
    if (!part) {
        return unexpected(std::move(part).error());
    }
    return land_part_at(folder, *part, name);
}

Result<void> replace_file(const std::filesystem::path& folder, std::string_view name,
                          std::span<const std::uint8_t> bytes, FileMode mode) {
    auto dir = open_folder(folder);
    if (!dir) {
        return unexpected(std::move(dir).error());
    }
    return replace_file_at(*dir, name, bytes, mode);
}

Result<void> replace_file(const std::filesystem::path& folder, std::string_view name,
                          std::string_view text, FileMode mode) {
    return replace_file(folder, name, as_bytes(text), mode);
}

Result<void> create_dirs(const std::filesystem::path& path) {
    if (path.empty()) {
        return {};
    }
    // The folder above a level just made holds its new entry only in memory until flushed.
    const auto made = [&]() -> Result<void> {
        const auto level = path.has_filename() ? path : path.parent_path();
        auto dir =
            open_folder(level.has_parent_path() ? level.parent_path() : std::filesystem::path("."));
        if (!dir) {
            return unexpected(std::move(dir).error());
        }
        if (int code = sync_folder(dir->get()); code != 0) {
            return unexpected(error_from_errno(code));
        }
        return {};
    };
    if (::mkdir(path.c_str(), 0777) == 0) {
        return made();
    }
    int code = errno;
    if (code == ENOENT && path.has_relative_path() && path.parent_path() != path) {
        // A level above is missing: make it, then try this one again.
        if (auto parent = create_dirs(path.parent_path()); !parent) {
            return parent;
        }
        if (::mkdir(path.c_str(), 0777) == 0) {
            return made();
        }
        code = errno;
    }
    // An existing folder is fine (also one another process has just made); nothing else is.
    if (is_dir(path)) {
        return {};
    }
    return unexpected(error_from_errno(code));
}

void prefault(void* data, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end > start) {
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}

} // namespace kestrix::os
