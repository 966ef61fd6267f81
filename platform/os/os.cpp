#include "os.hpp"

#include "fd.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        FileMode mode) {
    const mode_t create_mode = mode == FileMode::Executable ? 0755 : 0666;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode));
    if (fd.get() < 0) {
        return last_error();
    }
    if (mode == FileMode::Executable && ::fchmod(fd.get(), 0755) != 0) {
        return last_error();
    }
    if (int code = write_all(fd.get(), bytes); code != 0) {
        return unexpected(error_from_errno(code));
    }
    if (fd.close() != 0) {
        return last_error();
    }
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view text, FileMode mode) {
    return write_file(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return last_error();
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
