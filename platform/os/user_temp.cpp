#include "user_temp.hpp"

#include "fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace kestrix::os {

namespace {

constexpr std::string_view RANDOM_TAIL = "XXXXXX";

std::string error_text(int error) {
    return std::system_category().message(error);
}

int open_folder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder is ours alone: a real folder (the open refused a link), owned by us, closed to
// everyone else.
bool private_folder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool private_folder(const std::filesystem::path& folder) {
    Fd fd(open_folder(folder));
    return fd.get() >= 0 && private_folder(fd.get());
}

// The folder an earlier run made, so that what it left there is found again. Of several, the
// first by name, so that every run agrees.
std::optional<std::filesystem::path> earlier_folder(const std::filesystem::path& base,
                                                    const std::string& prefix) {
    std::optional<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + RANDOM_TAIL.size() || !name.starts_with(prefix) ||
            (found && found->filename().string() < name) || !private_folder(it->path())) {
            continue;
        }
        found = it->path();
    }
    return found;
}

} // namespace

Expected<std::filesystem::path, std::string> user_temp_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        if (private_folder(std::filesystem::path(runtime))) {
            return std::filesystem::path(runtime);
        }
    }
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return unexpected(ec.message());
    }
    // A fixed name could be taken first by another user of the machine; a random one cannot.
    const std::string prefix = "corvane-launcher-" + std::to_string(::geteuid()) + "-";
    if (auto earlier = earlier_folder(base, prefix)) {
        return *earlier;
    }
    std::string made = (base / prefix).string();
    made.append(RANDOM_TAIL);
    if (::mkdtemp(made.data()) == nullptr) {
        return unexpected(error_text(errno));
    }
    Fd fd(open_folder(made));
    if (fd.get() < 0) {
        return unexpected(error_text(errno));
    }
    if (!private_folder(fd.get())) {
        return unexpected(std::string("the temporary folder belongs to another user"));
    }
    return std::filesystem::path(made);
}

} // namespace kestrix::os
