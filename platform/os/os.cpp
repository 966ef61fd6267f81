#include "os.hpp"

#include "fd.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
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

int open_folder(const std::filesystem::path& folder) {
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

Result<void> replace_file(const std::filesystem::path& folder, std::string_view name,
                          std::span<const std::uint8_t> bytes, FileMode mode) {
    Fd dir(open_folder(folder));
    if (dir.get() < 0) {
        return last_error();
    }
    static std::atomic<unsigned> serial{0};
    std::string part;
    int opened = -1;
    // A sibling of the same name, left by a process that ended half-way, is passed over.
    for (int tries = 0; opened < 0; ++tries) {
        // Appended piece by piece: g++ 12 at -O3 reports a false overlap in a chain of `+`.
        part = ".";
        part.append(name).append(".").append(std::to_string(::getpid())).append(".");
        part.append(std::to_string(serial++)).append(".part");
        opened = ::openat(dir.get(), part.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode(mode));
        if (opened < 0 && (errno != EEXIST || tries == 99)) {
            return last_error();
        }
    }
    Fd file(opened);
    auto fail = [&](int code) -> Result<void> {
        ::unlinkat(dir.get(), part.c_str(), 0);
        return unexpected(error_from_errno(code));
    };
    if (int code = fill(file, bytes, mode); code != 0) {
        return fail(code);
    }
    if (::renameat(dir.get(), part.c_str(), dir.get(), std::string(name).c_str()) != 0) {
        return fail(errno);
    }
    if (int code = sync_folder(dir.get()); code != 0) {
        return unexpected(error_from_errno(code));
    }
    return {};
}

Result<void> replace_file(const std::filesystem::path& folder, std::string_view name,
                          std::string_view text, FileMode mode) {
    return replace_file(folder, name, as_bytes(text), mode);
}

Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return last_error();
    }
    Fd dir(open_folder(to.has_parent_path() ? to.parent_path() : std::filesystem::path(".")));
    if (dir.get() < 0) {
        return last_error();
    }
    if (int code = sync_folder(dir.get()); code != 0) {
        return unexpected(error_from_errno(code));
    }
    return {};
}

Result<void> create_dirs(const std::filesystem::path& path) {
    if (path.empty()) {
        return {};
    }
    if (::mkdir(path.c_str(), 0777) == 0) {
        return {};
    }
    int code = errno;
    if (code == ENOENT && path.has_relative_path() && path.parent_path() != path) {
        // A level above is missing: make it, then try this one again.
        if (auto parent = create_dirs(path.parent_path()); !parent) {
            return parent;
        }
        if (::mkdir(path.c_str(), 0777) == 0) {
            return {};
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
