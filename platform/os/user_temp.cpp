#include "user_temp.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace kestrix::os {

namespace {

constexpr std::size_t RANDOM_TAIL = 6;

std::string error_text(int error) {
    return std::system_category().message(error);
}

int open_folder_at(int base, const char* name) {
    return ::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder is ours alone: a real folder (the open refused a link), owned by us, closed to
// everyone else.
bool private_folder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Why the folder cannot hold ours, or nothing when it can: a real folder (the open refused a
// link) of root or of us, which no one else can write to unless it is sticky, so that only we
// can rename or remove what we put there.
std::optional<std::string> unfit_base(int fd, std::string_view which = "the temporary folder") {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return error_text(errno);
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        return std::string(which) + " belongs to another user";
    }
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
        return std::string(which) + " can be changed by another user";
    }
    return std::nullopt;
}

// The folder at the absolute `path`, opened one level at a time from /, so that what was
// checked is what is opened. For Reach::Path every level above it must hold ours as a base
// would, none of them a link.
Expected<Fd, std::string> open_base(const std::filesystem::path& path, Reach reach) {
    if (reach == Reach::Descriptor) {
        Fd fd(open_folder_at(AT_FDCWD, path.c_str()));
        if (fd.get() < 0) {
            return unexpected(error_text(errno));
        }
        return fd;
    }
    std::optional<Fd> at;
    at.emplace(open_folder_at(AT_FDCWD, "/"));
    if (at->get() < 0) {
        return unexpected(error_text(errno));
    }
    for (const auto& level : path.lexically_normal().relative_path()) {
        if (level.empty()) {
            continue; // a trailing slash
        }
        if (auto unfit = unfit_base(at->get(), "a folder above the temporary folder")) {
            return unexpected(std::move(*unfit));
        }
        Fd next(open_folder_at(at->get(), level.c_str()));
        if (next.get() < 0) {
            return unexpected(error_text(errno));
        }
        at.emplace(std::move(next));
    }
    return std::move(*at);
}

// The folder an earlier run made, so that what it left there is found again. Of several, the
// first by name, so that every run agrees.
std::optional<UserTemp> earlier_folder(const UserTemp& base, const std::string& prefix) {
    std::optional<UserTemp> found;
    // The listing takes a descriptor of its own, which closedir closes.
    DIR* dir = ::fdopendir(::fcntl(base.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr) {
        return found;
    }
    ::rewinddir(dir); // the copy shares the offset of the original
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + RANDOM_TAIL || !name.starts_with(prefix) ||
            (found && found->path.filename().string() < name)) {
            continue;
        }
        Fd fd(open_folder_at(base.folder.get(), name.c_str()));
        if (fd.get() >= 0 && private_folder(fd.get())) {
            found.emplace(UserTemp{base.path / name, std::move(fd)});
        }
    }
    ::closedir(dir);
    return found;
}

// A fresh folder of mode 0700 with a random tail, as mkdtemp makes one, but made in the base
// already checked rather than wherever its path leads by now.
Expected<UserTemp, std::string> fresh_folder(const UserTemp& base, const std::string& prefix) {
    static constexpr std::string_view LETTERS =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0;; ++tries) {
        std::array<unsigned char, RANDOM_TAIL> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
            return unexpected(error_text(errno));
        }
        std::string name = prefix;
        for (unsigned char r : random) {
            name += LETTERS[r % LETTERS.size()];
        }
        if (::mkdirat(base.folder.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST && tries < 99) {
                continue;
            }
            return unexpected(error_text(errno));
        }
        Fd fd(open_folder_at(base.folder.get(), name.c_str()));
        if (fd.get() < 0) {
            return unexpected(error_text(errno));
        }
        if (!private_folder(fd.get())) {
            return unexpected(std::string("the temporary folder belongs to another user"));
        }
        return UserTemp{base.path / name, std::move(fd)};
    }
}

// Our folder in one candidate for the system temporary folder.
Expected<UserTemp, std::string> folder_in(const std::filesystem::path& path, Reach reach) {
    auto opened = open_base(path, reach);
    if (!opened) {
        return unexpected(std::move(opened).error());
    }
    UserTemp base{path, std::move(*opened)};
    if (auto unfit = unfit_base(base.folder.get())) {
        return unexpected(std::move(*unfit));
    }
    // A fixed name could be taken first by another user of the machine; a random one cannot.
    const std::string prefix = "corvane-launcher-" + std::to_string(::geteuid()) + "-";
    if (auto earlier = earlier_folder(base, prefix)) {
        return std::move(*earlier);
    }
    return fresh_folder(base, prefix);
}

} // namespace

Expected<UserTemp, std::string> user_temp_folder(Reach reach) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        auto fd = open_base(runtime, reach);
        if (fd && private_folder(fd->get())) {
            return UserTemp{runtime, std::move(*fd)};
        }
    }
    // The places the C++ library looks for the system temporary folder, in its order; where
    // one will not do, the next may.
    std::vector<std::string> bases;
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* path = std::getenv(name); path && path[0] == '/') {
            bases.emplace_back(path);
        }
    }
    bases.emplace_back("/tmp");
    std::string why;
    for (const auto& base : bases) {
        auto found = folder_in(base, reach);
        if (found) {
            return found;
        }
        why = std::move(found).error();
    }
    return unexpected(std::move(why));
}

Result<Fd> open_file_at(const Fd& folder, std::string_view name) {
    Fd fd(::openat(folder.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return unexpected(error_from_errno(errno));
    }
    return fd;
}

Result<FileStamp> stamp_file_at(const Fd& folder, std::string_view name) {
    auto fd = open_file_at(folder, name);
    if (!fd) {
        return unexpected(std::move(fd).error());
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) {
        return unexpected(error_from_errno(errno));
    }
    const auto since_epoch =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return FileStamp{
        static_cast<std::uint64_t>(st.st_size),
        std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch))};
}

Result<std::string> read_file_at(const Fd& folder, std::string_view name) {
    auto fd = open_file_at(folder, name);
    if (!fd) {
        return unexpected(std::move(fd).error());
    }
    std::string out;
    if (int code = read_all(fd->get(), out); code != 0) {
        return unexpected(error_from_errno(code));
    }
    return out;
}

Result<void> date_file_at(const Fd& folder, std::string_view name,
                          std::optional<std::chrono::system_clock::time_point> when) {
    std::array<timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT; // the time it was last read stays
    if (when) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count();
        times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
    } else {
        times[1].tv_nsec = UTIME_NOW;
    }
    if (::utimensat(folder.get(), std::string(name).c_str(), times.data(), AT_SYMLINK_NOFOLLOW) !=
        0) {
        return unexpected(error_from_errno(errno));
    }
    return {};
}

} // namespace kestrix::os
