#include "user_temp.hpp"

#include "fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace kestrix::os {

namespace {

std::string error_text(int error) {
    return std::system_category().message(error);
}

int open_folder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder is ours alone: a real folder (the open refused a link), owned by us, closed to
// everyone else.
bool private_folder(int fd, bool repair) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    if ((st.st_mode & 077) == 0) {
        return true;
    }
    return repair && ::fchmod(fd, 0700) == 0;
}

} // namespace

Expected<std::filesystem::path, std::string> user_temp_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        Fd fd(open_folder(runtime));
        if (fd.get() >= 0 && private_folder(fd.get(), false)) {
            return std::filesystem::path(runtime);
        }
    }
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return unexpected(ec.message());
    }
    auto folder = base / ("corvane-launcher-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return unexpected(error_text(errno));
    }
    Fd fd(open_folder(folder));
    if (fd.get() < 0) {
        return unexpected(error_text(errno));
    }
    if (!private_folder(fd.get(), true)) {
        return unexpected(std::string("the temporary folder belongs to another user"));
    }
    return folder;
}

Expected<void, std::string> write_whole_file(const std::filesystem::path& folder,
                                             std::string_view name,
                                             std::span<const std::uint8_t> bytes, unsigned mode) {
    Fd dir(open_folder(folder));
    if (dir.get() < 0) {
        return unexpected(error_text(errno));
    }
    static std::atomic<unsigned> serial{0};
    // Appended piece by piece: g++ 12 at -O3 reports a false overlap in a chain of `+`.
    std::string part = ".";
    part.append(name).append(".").append(std::to_string(::getpid())).append(".");
    part.append(std::to_string(serial++)).append(".part");
    Fd file(::openat(dir.get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600));
    if (file.get() < 0) {
        return unexpected(error_text(errno));
    }
    auto fail = [&](int error) -> Expected<void, std::string> {
        ::unlinkat(dir.get(), part.c_str(), 0);
        return unexpected(error_text(error));
    };
    if (int code = write_all(file.get(), bytes); code != 0) {
        return fail(code);
    }
    if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0) {
        return fail(errno);
    }
    if (::close(file.release()) != 0) {
        return fail(errno);
    }
    if (::renameat(dir.get(), part.c_str(), dir.get(), std::string(name).c_str()) != 0) {
        return fail(errno);
    }
    return {};
}

} // namespace kestrix::os
