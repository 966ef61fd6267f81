/*
 * Resolves paths under an install root taken from the environment, and keeps small text pointer
 * files and version folders there. Every read goes through read_small_file, which refuses anything
 * but a regular file of at most POINTER_MOST bytes; load_pointer then checks UTF-8 and trims, and
 * read_pointer_at turns a missing file into an absent value. Writes add a newline and go through
 * os::replace_file once the parent folders exist. set_current and roll_back move version names
 * between current.txt and previous.txt, and stage_and_land writes an executable under
 * versions/<version>/ through a staged file it then lands.
 */
#include "store.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kestrix::install {

namespace {

constexpr std::string_view TARGET = "kestrix::install";

// The one text a plain folder name may not hold on either system: separators, the
// characters Windows refuses in a name, and control characters.
bool plain_folder_name(std::string_view version) {
    // An empty name would make the version folder the versions folder itself, and "." or ".."
    // would name that folder or its parent.
    if (version.empty() || version == "." || version == "..") {
        return false;
    }
    for (char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab, newline, every other byte below 0x20 and DEL are refused, while bytes from 0x80 up
        // pass, so UTF-8 names are kept; "1.4.2" passes and "../1.4.2" stops at the '/'.
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
        switch (c) {
        case '/':
        case '\\':
        case '<':
        case '>':
        case ':': // also every drive prefix such as "C:"
        case '"':
        case '|':
        case '?':
        case '*':
            return false;
        default:
            break;
        }
    }
    return true;
}

// Far above any value a pointer holds (at most 64 characters), far below what would hold the
// window or fill the memory.
constexpr std::size_t POINTER_MOST = 4096;

// The bytes of a small regular file. Opened without blocking, so that a FIFO planted at the
// name is refused at once instead of waiting for a writer; a device or a folder is never
// read, and a file past the bound is not read to its end.
os::Result<std::string> read_small_file(const std::filesystem::path& path) {
    os::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return unexpected(os::error_from_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return unexpected(os::error_from_errno(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return unexpected(os::error_from_errno(EISDIR));
    }
    // Devices, FIFOs and sockets end here with EINVAL; a folder has already been given EISDIR.
    if (!S_ISREG(st.st_mode)) {
        return unexpected(os::Error{EINVAL, "not a regular file"});
    }
    // One byte past the bound, so a longer file shows itself by filling that byte: a file of 4097
    // bytes gives held = 4097 and EFBIG, while one of exactly 4096 reads 4096 bytes, then 0 at its
    // end.
    std::string out(POINTER_MOST + 1, '\0');
    std::size_t held = 0;
    while (held < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + held, out.size() - held);
        // A read cut short by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return unexpected(os::error_from_errno(errno));
        }
        // End of file before the buffer is full: the whole file is held.
        if (n == 0) {
            break;
        }
        held += static_cast<std::size_t>(n);
    }
    if (held > POINTER_MOST) {
        return unexpected(os::Error{EFBIG, fmt::format("longer than {} bytes", POINTER_MOST)});
    }
    // Drops the unused zero padding, leaving only the bytes read.
    out.resize(held);
    return out;
}

std::string display(const std::filesystem::path& path) {
    return path.string();
}

// An install root that cannot be found is passed on unchanged, and nothing is written.
Release<void> write_pointer_in(Folder folder, std::string_view file, std::string_view value) {
    auto path = local_path(folder, file);
    if (!path) {
        return unexpected(std::move(path).error());
    }
    return write_pointer(*path, value);
}

} // namespace

Release<std::filesystem::path> install_root() {
    // Any value os::env yields for LOCALAPPDATA wins, with no check for emptiness or for a
    // relative path.
    if (auto local = os::env("LOCALAPPDATA")) {
        return std::filesystem::path(*local);
    }
    // The XDG rules: an empty or relative XDG_DATA_HOME is ignored.
    if (auto data = os::env("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/') {
        return std::filesystem::path(*data);
    }
    // With no usable XDG_DATA_HOME, HOME=/home/u gives the root /home/u joined with ".local" and
    // then "share".
    if (auto home = os::env("HOME"); home && !home->empty()) {
        return os::join(os::join(*home, ".local"), "share");
    }
    return unexpected(ReleaseError(ConfigError{ConfigError::NoInstallRoot{}}));
}

Release<std::filesystem::path> local_path(Folder folder, std::string_view file) {
    auto root = install_root();
    if (!root) {
        return root;
    }
    std::filesystem::path path = std::move(*root);
    // Components are joined in order, then the file: LAUNCHER_FOLDER with "current.txt" gives
    // root, Corvane, Launcher, current.txt.
    for (std::string_view component : folder) {
        path = os::join(path, component);
    }
    return os::join(path, file);
}

os::Result<std::string> load_pointer(const std::filesystem::path& path) {
    auto text = read_small_file(path);
    if (!text) {
        return text;
    }
    // UTF-8 is checked on the raw bytes before trimming, so an invalid byte fails even at the very
    // start or end of the file.
    if (!utf8::valid(*text)) {
        return unexpected(os::Error{EILSEQ, "stream did not contain valid UTF-8"});
    }
    // The trimmed view is copied into a string of its own; this drops the trailing newline that
    // write_pointer adds.
    return std::string(utf8::trim(*text));
}

Release<std::optional<std::string>> read_pointer_at(const std::filesystem::path& path,
                                                    std::string_view pointer) {
    auto value = load_pointer(path);
    if (value) {
        return std::optional<std::string>(std::move(*value));
    }
    // Only a missing file counts as absent; a folder, a FIFO, an oversized file or invalid UTF-8
    // at the path becomes an install failure naming the path.
    if (value.error().not_found()) {
        log::warn(TARGET, "nothing written yet; treating as absent",
                  {{"pointer", std::string(pointer)}, {"error", value.error().text}});
        return std::optional<std::string>();
    }
    return install_failed(fmt::format("cannot read {}: {}", display(path), value.error().text));
}

Release<std::optional<std::string>> read_pointer(Folder folder, std::string_view file) {
    auto path = local_path(folder, file);
    if (!path) {
        return unexpected(std::move(path).error());
    }
    // The file name doubles as the pointer label in the warning.
    return read_pointer_at(*path, file);
}

Release<void> write_pointer(const std::filesystem::path& path, std::string_view value) {
    // The parent is needed both for the folders to create and for the replacement file, so it is
    // checked before anything is created.
    if (!path.has_parent_path()) {
        return install_failed(fmt::format("{} has no parent directory", display(path)));
    }
    const auto parent = path.parent_path();
    if (auto made = os::create_dirs(parent); !made) {
        return install_failed(
            fmt::format("cannot create {}: {}", display(parent), made.error().text));
    }
    std::string bytes;
    bytes.reserve(value.size() + 1);
    bytes.append(value);
    // The newline ends the file and load_pointer trims it off again, so writing 1.4.2 stores 1.4.2
    // followed by a newline and reads back as 1.4.2.
    bytes.push_back('\n');
    if (auto written = os::replace_file(parent, path.filename().string(), bytes); !written) {
        return install_failed(
            fmt::format("cannot write {}: {}", display(path), written.error().text));
    }
    return {};
}

Release<std::filesystem::path> version_exe(const apps::AppRecord& app, std::string_view version) {
    // The version is checked before the root is looked up, so a name such as "../x" or "C:x" fails
    // even where no root can be found, and never reaches a path join.
    if (!plain_folder_name(version)) {
        return install_failed(fmt::format("the version `{}` is not a plain folder name", version));
    }
    auto root = install_root();
    if (!root) {
        return root;
    }
    std::filesystem::path path = std::move(*root);
    for (std::string_view component : app.folder) {
        path = os::join(path, component);
    }
    // The result is the root, then the app's folder components, then versions, the version and the
    // app's executable name.
    return os::join(os::join(os::join(path, "versions"), version), app.exe);
}

Release<void> stage_and_land(const apps::AppRecord& app, std::string_view version,
                             std::span<const std::uint8_t> payload) {
    auto exe = version_exe(app, version);
    if (!exe) {
        return unexpected(std::move(exe).error());
    }
    if (!exe->has_parent_path()) {
        return install_failed(fmt::format("{} has no parent directory", display(*exe)));
    }
    // The version folder is created first, because the staged file is written inside it.
    const auto folder = exe->parent_path();
    if (auto made = os::create_dirs(folder); !made) {
        return install_failed(
            fmt::format("cannot create {}: {}", display(folder), made.error().text));
    }
    auto staged = *exe;
    // The executable's extension is replaced, or added when it has none: "app.exe" and "app" both
    // give "app.staged".
    staged.replace_extension("staged");
    const auto cannot_stage = [&](const os::Error& error) {
        return install_failed(fmt::format("cannot stage {}: {}", display(staged), error.text));
    };
    auto dir = os::open_folder(folder);
    if (!dir) {
        return cannot_stage(dir.error());
    }
    // Staged under a name of this process's own, so that a second launcher on the same root
    // stages beside it rather than into the same file.
    auto part =
        os::write_part_at(*dir, staged.filename().string(), payload, os::FileMode::Executable);
    if (!part) {
        return cannot_stage(part.error());
    }
    // Nothing before this line writes under the executable's name; landing is the step that puts
    // the payload there.
    if (auto landed = os::land_part_at(*dir, *part, exe->filename().string()); !landed) {
        return install_failed(
            fmt::format("cannot land {}: {}", display(*exe), landed.error().text));
    }
    return {};
}

Release<void> set_current(Folder folder, std::string_view version) {
    auto current = read_pointer(folder, "current.txt");
    if (!current) {
        return unexpected(std::move(current).error());
    }
    // The old value is saved only when one exists and it differs: going from current 1.3 to 1.4
    // writes previous.txt = 1.3 and then current.txt = 1.4. Setting 1.4 again leaves previous.txt
    // as it is, so it is not overwritten with the version that is current. A failed save returns
    // before current.txt is touched.
    if (*current && **current != version) {
        if (auto kept = write_pointer_in(folder, "previous.txt", **current); !kept) {
            return kept;
        }
    }
    return write_pointer_in(folder, "current.txt", version);
}

Release<std::string> roll_back(Folder folder) {
    auto previous = read_pointer(folder, "previous.txt");
    if (!previous) {
        return unexpected(std::move(previous).error());
    }
    // With no previous.txt there is nothing to fall back to, and current.txt is not touched.
    if (!*previous) {
        return unexpected(
            ReleaseError(ReleaseError::NoFallback{"the fresh version failed its first run"}));
    }
    // previous.txt is left as it is, so after a roll-back both files name the same version.
    if (auto restored = write_pointer_in(folder, "current.txt", **previous); !restored) {
        return unexpected(std::move(restored).error());
    }
    // The restored version is moved out for the caller only after it has been written.
    return std::move(**previous);
}

} // namespace kestrix::install
